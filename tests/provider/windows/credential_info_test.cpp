#include "tests/provider/cards/card_test.h"
#include "tests/support/bytes.h"

// What a caller learns of a container's protection without presenting anything.

namespace krsdk::test {
namespace {

using namespace csp;
using card::kPin;

std::uint32_t parameterError(HCRYPTPROV context, std::uint32_t parameter, std::uint32_t& length,
                             std::uint32_t flags = 0) {
  Bytes buffer(length);
  return errorOf(CryptGetProvParam(context, parameter, buffer.data(), &length, flags));
}

TEST(CredentialInfo, OfASoftwareContainerTellsWhetherItHasAPin) {
  createContainer("with", "1234");
  createContainer("without");
  EXPECT_EQ(getParameter(openContainer("with"), PP_PIN_INFO), hex("0000000000000000a000000030000000"));
  EXPECT_EQ(getParameter(openContainer("without"), PP_PIN_INFO), hex("0500000000000000a000000030000000"));

  const Context context = openContainer("with");
  std::uint32_t length = 15;
  EXPECT_EQ(parameterError(context, PP_PIN_INFO, length), ERROR_MORE_DATA);
  EXPECT_EQ(length, 16U);
  EXPECT_EQ(getParameter(context, PP_AUTH_INFO), hex("01000000000000000300000000000000a0000000"));
  EXPECT_EQ(getText(context, PP_PASSWORD_TERM), "password");
  EXPECT_EQ(parameterError(context, PP_PASSWORD_TERM, length, 2), NTE_BAD_FLAGS);
  EXPECT_EQ(parameterError(acquire(), PP_AUTH_INFO, length), NTE_BAD_FLAGS);
}

TEST_F(CardTest, ListsTheCredentialsOfTheCardAndWhatItCallsThem) {
  createContainer("abc", kPin);
  const Context context = openContainer("abc");
  const Bytes info = getParameter(context, PP_AUTH_INFO);
  ASSERT_GE(info.size(), 8U);
  const std::uint32_t count = loadLittleEndian<std::uint32_t>(ByteView{info});
  ASSERT_EQ(info.size(), std::max<std::size_t>(8 + 12 * count, 20));
  std::vector<std::uint8_t> kinds;
  for (std::size_t entry = 0; entry < count; ++entry) {
    kinds.push_back(info[8 + 12 * entry]);
  }
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{2, 1}));  // The PIN, then the PUK.
  EXPECT_EQ(getText(context, PP_PASSWORD_TERM), "carrier PIN");
  EXPECT_EQ(getParameter(context, PP_PIN_INFO)[0], 0);
}

}  // namespace
}  // namespace krsdk::test
