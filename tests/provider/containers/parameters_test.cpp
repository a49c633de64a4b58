#include <gmock/gmock.h>

#include "provider/carriers/parameters/session_settings.h"
#include "tests/support/bytes.h"
#include "tests/support/key_container.h"

namespace krsdk::test {
namespace {

std::uint32_t getError(HCRYPTPROV context, std::uint32_t parameter, std::uint32_t flags = 0) {
  std::array<std::uint8_t, 512> buffer{};
  std::uint32_t length = buffer.size();
  return errorOf(CryptGetProvParam(context, parameter, buffer.data(), &length, flags));
}

Bytes words(std::initializer_list<std::uint32_t> values) {
  Bytes bytes;
  for (const std::uint32_t value : values) {
    append(bytes, littleEndianBytes(value));
  }
  return bytes;
}

TEST(ContainerParameters, DescribeTheKeysAndTheCarrierWithoutThePin) {
  createContainer("vault", "1234");
  EXPECT_EQ(getParameter(openContainer("vault"), PP_CONTAINER_STATUS, CRYPT_LIST_KEYS),
            words({1, AT_SIGNATURE, CALG_GR3410_12_256, 0, 0}));
  generateKey(openContainer("vault", "1234"), AT_KEYEXCHANGE);

  const Context context = openContainer("vault");
  EXPECT_EQ(getParameter(context, PP_CONTAINER_STATUS, CRYPT_LIST_KEYS),
            words({2, AT_KEYEXCHANGE, CALG_DH_GR3410_12_256_SF, AT_SIGNATURE, CALG_GR3410_12_256}));
  EXPECT_EQ(getText(context, PP_SMARTCARD_READER), "DUZUREV");
  EXPECT_EQ(getParameter(context, PP_FREE_SPACE), words({0xFFFFFFFF}));
  EXPECT_EQ(getError(context, PP_HARDWARE_STORE_FLAGS), NTE_NOT_SUPPORTED);
  EXPECT_EQ(getError(context, PP_ENUM_SIGNATURE_CURVES, CRYPT_FIRST | 0x20), SCARD_E_UNSUPPORTED_FEATURE);
  EXPECT_EQ(getError(acquire(), PP_CARRIER_FLAGS), NTE_BAD_KEY_STATE);

  Key key;
  check(CryptGetUserKey(context, AT_SIGNATURE, key.out()));
  const Bytes fingerprint =
      fetch([&](auto output, auto length) { return CryptGetKeyParam(key, KP_FINGERPRINT, output, length, 0); });
  const Bytes info = publicKeyInfo(openContainer("vault", "1234"));
  EXPECT_EQ(fingerprint, toBytes(ByteView{info}.last(64).first(8)));
}

TEST(ContainerParameters, NoticeThatTheMediumHasGone) {
  addDirectoryReaders({"stick"});
  configure(R"(KeyDevices\DIR\PNP DIR\Default\CheckMode)", 1);
  const Context context = newContainer(R"(\\.\Directory stick\vault)", "1234");
  generateSignatureKey(context);
  EXPECT_EQ(getParameter(context, PP_CARRIER_FLAGS), Bytes{0x03});
  EXPECT_EQ(getError(context, PP_SAME_MEDIA), ERROR_SUCCESS);

  addDirectoryReaders({"another"});
  EXPECT_EQ(getError(context, PP_SAME_MEDIA), SCARD_W_REMOVED_CARD);
}

TEST(ContainerParameters, MakeAWrittenContainerTheDefault) {
  EXPECT_EQ(setParameter(newContainer("first"), PP_DEFAULT_CONTAINER), NTE_KEYSET_NOT_DEF);
  createContainer("first");
  createContainer("second");
  for (const char* name : {"first", "second"}) {
    ASSERT_EQ(setParameter(openContainer(name), PP_DEFAULT_CONTAINER), ERROR_SUCCESS);
    EXPECT_EQ(getText(acquire(nullptr, CRYPT_SILENT), PP_CONTAINER), name);
  }
}

TEST(ContainerParameters, OfTheWrongFormNeverReachTheCarrier) {
  createContainer("vault");
  const Context context = openContainer("vault");
  const std::pair<std::uint32_t, const char*> malformed[] = {
      {0, "3000"}, {1, "61"}, {2, "610000"}, {8, "010203"}, {11, "01"}};
  for (const auto& [type, value] : malformed) {
    const Bytes parameter = concat(words({type, static_cast<std::uint32_t>(hex(value).size())}), hex(value));
    EXPECT_EQ(setParameter(context, PP_CONTAINER_PARAMETER, parameter.data()), NTE_BAD_KEYSET_PARAM) << type;
  }
}

// Only generations that this provider writes may be asked for, and asking for the present one must not rewrite the
// keys.
TEST(ContainerParameters, SetAVersionThatCanBeWrittenAndRewriteOnlyForAnother) {
  createContainer("vault", "1234");
  const Context context = openContainer("vault", "1234");
  const auto setVersion = [&](std::uint32_t version) { return setParameter(context, PP_CONTAINER_VERSION, &version); };
  const auto before = filesIn();
  for (const std::uint32_t version : {1, 3, 5}) {
    EXPECT_EQ(setVersion(version), NTE_BAD_DATA) << version;
  }
  EXPECT_EQ(setVersion(2), ERROR_SUCCESS);
  EXPECT_EQ(filesIn(), before);
}

TEST(CarrierParameters, CacheSizeIsBoundedAndStoredUnlessToldNotTo) {
  const Context context = acquire();
  const auto setSize = [&](std::uint32_t size, std::uint32_t flags = 0) {
    return setParameter(context, PP_CARRIER_CACHE_SIZE, &size, flags);
  };
  EXPECT_EQ(setSize(257), NTE_BAD_DATA);
  EXPECT_EQ(setSize(256), ERROR_SUCCESS);
  EXPECT_EQ(setSize(3, 0x2000), ERROR_SUCCESS);
  EXPECT_EQ(getParameter(context, PP_CARRIER_CACHE_SIZE), words({256, 256, 1}));
}

TEST(SessionSettings, BelongToOneSessionUnlessTheyAreConfigured) {
  configure(R"(parameters\EnabledCarrierTypes)", 1);
  csp::SessionSettings settings;
  ASSERT_OK(settings.load());
  EXPECT_STATUS(settings.kcar_set_carrier_types(7, {}), NTE_PERM);
  EXPECT_EQ(settings.kcar_get_carrier_types(7).enabled, csp::CarrierType::Classic);

  EXPECT_STATUS(settings.kcar_set_unique_filter(7, std::string(256, 'a')), ERROR_INVALID_PARAMETER);
  ASSERT_OK(settings.kcar_set_unique_filter(7, "id-.*"));
  EXPECT_EQ(valueOf(settings.kcar_get_unique_filter(7)), "id-.*");
  EXPECT_STATUS(settings.kcar_get_unique_filter(8), NTE_NOT_FOUND);
  settings.kcar_remote_session_cleanup(7);
  EXPECT_STATUS(settings.kcar_get_unique_filter(7), NTE_NOT_FOUND);
  EXPECT_STATUS(settings.kcar_set_prov_media_type(7, "no such provider", "DIR"), NTE_NOT_FOUND);
}

}  // namespace
}  // namespace krsdk::test
