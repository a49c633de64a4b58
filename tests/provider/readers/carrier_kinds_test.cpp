// Containers on carriers that are unlike the keys directory.

#include <gmock/gmock.h>

#include "provider/carriers/modules/module_kit.h"
#include "tests/provider/readers/intercepted_reader.h"
#include "tests/support/key_container.h"

namespace krsdk::test {
namespace {

using namespace csp;

constexpr std::uint32_t kCreate = CRYPT_NEWKEYSET | CRYPT_SILENT;

struct CarrierKinds : testing::Test {
  InterceptedReader module;
};

TEST_F(CarrierKinds, OneThatWasFullStillGetsTheKeyUnderTheChosenPin) {
  Bytes key;
  {
    const Context context = newContainer("abc", "1234");
    module.once(READER_FUN_FILE_CHSIZE, SCARD_E_READER_UNAVAILABLE);
    Key refused;
    EXPECT_FALSE(CryptGenKey(context, AT_SIGNATURE, 0, refused.out()));
    key = generateSignatureKey(context);
  }
  EXPECT_EQ(signingError(openContainer("abc"), key), NTE_SILENT_CONTEXT);
  EXPECT_TRUE(signsUnder(openContainer("abc", "1234"), key));
}

// Keys that an encryption carrier protects take the signed header, unless their carrier can be taken out of its reader.
TEST_F(CarrierKinds, ThatNeedsAnEncryptionCarrierTakesTheOlderHeaderOnlyIfRemovable) {
  const Context protector = newContainer("protector", "2");
  generateKey(protector, AT_KEYEXCHANGE);
  ASSERT_EQ(setParameter(protector, PP_ENCRYPTION_CARRIER), ERROR_SUCCESS);
  constexpr std::uint8_t kNeedsEncryptionCarrier = 0x20;
  constexpr std::uint8_t kRemovable = 0x80;
  for (const auto& [features, answer] : {std::pair<std::uint8_t, CspError>{kNeedsEncryptionCarrier, NTE_BAD_DATA},
                                         {kNeedsEncryptionCarrier | kRemovable, ERROR_SUCCESS}}) {
    module.on<FlagsRequest>(SUPSYS_FUN_FLAGS, [features](FlagsRequest& request) {
      return answer_flags(request, 4, request.group == FlagGroup::ReaderFeatures ? features : 0).code();
    });
    const Context context = newContainer("abc", "1234");
    constexpr std::uint32_t kOlderHeader = 2;
    EXPECT_EQ(setParameter(context, PP_CONTAINER_VERSION, &kOlderHeader), answer) << int{features};
  }
}

TEST_F(CarrierKinds, OneWithoutFoldersHoldsOneContainer) {
  module.on<ParameterQuery>(READER_FUN_GET_PARAM, [](const ParameterQuery& query) {
    return query.parameter == ReaderParameter::UniversalFlags ? InterceptedReader::Answer{ERROR_SUCCESS} : std::nullopt;
  });
  const Bytes key = createContainer("abc", "1234");
  EXPECT_TRUE(exists(keysDirectory() / "header.key"));
  EXPECT_TRUE(signsUnder(openContainer("abc", "1234"), key));
  EXPECT_EQ(getText(openContainer(""), PP_UNIQUE_CONTAINER), R"(DUZUREV\\abc)");
  EXPECT_EQ(acquireError("xyz"), NTE_BAD_KEYSET);
  EXPECT_EQ(acquireError("abc", kCreate), NTE_EXISTS);
  EXPECT_EQ(acquireError("xyz", kCreate), NTE_TOKEN_KEYSET_STORAGE_FULL);

  EXPECT_EQ(acquireError("abc", CRYPT_DELETEKEYSET | CRYPT_SILENT), ERROR_SUCCESS);
  const Bytes successor = createContainer("xyz");
  EXPECT_TRUE(signsUnder(openContainer("xyz"), successor));
}

TEST_F(CarrierKinds, OfSeveralAppletsTheOneThatFitsIsUsed) {
  std::uint32_t selected = 0;
  std::optional<std::uint32_t> full;
  module.on<ConnectCarrierRequest>(READER_FUN_CONNECT_CARRIER, [](ConnectCarrierRequest& request) {
    request.applet_count = 3;
    return ERROR_SUCCESS;
  });
  module.on<std::uint32_t>(READER_FUN_SELECT_APPLET, [&](std::uint32_t applet) {
    selected = applet;
    return applet == 0 ? SCARD_W_UNSUPPORTED_CARD : ERROR_SUCCESS;
  });
  module.on<std::uint64_t>(READER_FUN_FREE_SPACE, [&](std::uint64_t& space) {
    space = selected == full ? 4095 : 4096;
    return ERROR_SUCCESS;
  });
  EXPECT_EQ(acquireError("abc", kCreate), NTE_SILENT_CONTEXT);

  full = 2;
  const Bytes key = createContainer("abc", "1234");
  EXPECT_EQ(selected, 1U);
  EXPECT_TRUE(signsUnder(openContainer("abc", "1234"), key));
}

}  // namespace
}  // namespace krsdk::test
