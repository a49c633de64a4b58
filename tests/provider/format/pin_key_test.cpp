#include "provider/containers/format/pin_key.h"

#include "provider/algorithms/kdf.h"
#include "tests/support/bytes.h"
#include "tests/support/provider_test.h"

namespace krsdk::test {
namespace {

using namespace csp;
using enum PasswordEncoding;
using algorithms::DigestAlgorithm;

std::string hexOf(const Expected<CRYPT_KEY_MATERIAL>& key) {
  return hexString(valueOf(DemaskKeyMaterial(valueOf(key))).view());
}

/// The classic derivation, written for clarity and not for speed.
std::string modelKey(DigestAlgorithm algorithm, ByteView units, ByteView salt) {
  const auto hash = [&](algorithms::Pieces pieces) { return toBytes(algorithms::digest(algorithm, pieces).view()); };
  const auto pad = [](Bytes key, std::size_t size, std::uint8_t with) {
    key.resize(size);
    algorithms::xor_into(key, Bytes(size, with));
    return key;
  };
  const std::size_t size = algorithm == DigestAlgorithm::Streebog256 ? 64 : 32;
  const Bytes salted = hash({salt, units});
  Bytes key = countingBytes(32);
  for (int pass = 0; pass < (units.empty() ? 2 : 2000); ++pass) {
    key = hash({pad(key, size, 0x36), salted, pad(key, size, 0x5C), salted});
  }
  return hexString(hash({hash({pad(key, 32, 0x36), salt, pad(key, 32, 0x5C), units})}));
}

struct PinKey : ProviderTest {
  const Bytes salt = countingBytes(8, 1);
  const Bytes units1234 = hex("31000000320000003300000034000000");

  Expected<CRYPT_KEY_MATERIAL> classic(std::string_view pin, PasswordEncoding encoding = Narrow,
                                       std::string_view hashSet = id_tc26_gost3411_2012_256) {
    return EvaluateTxtPassWord(call, container.generator(), asBytes(pin), encoding, salt, *FindeOIDPointer(hashSet),
                               CALG_G28147);
  }

  Expected<CRYPT_KEY_MATERIAL> pbkdf2(std::string_view pin, ALG_ID cipher, std::size_t saltSize = 8) {
    return EvaluatePBKDF2TxtPassWord(call, container.generator(), asBytes(pin), Narrow, ByteView{salt}.first(saltSize),
                                     cipher);
  }
};

TEST_F(PinKey, ClassicDerivationIsFrozen) {
  constexpr std::string_view kKey = "0f33cfed2e937008f35d43f70d8e708941988be9c966ef1fe6b8df57b0eb3371";
  for (const PasswordEncoding encoding : {Wide, Narrow, AnsiNarrow, AnsiWide, Utf8Narrow, Utf8Wide}) {
    EXPECT_EQ(hexOf(classic("1234", encoding)), kKey);
  }
  EXPECT_EQ(hexOf(classic("1234", Narrow, id_tc26_gost3411_2012_512)), kKey);

  EXPECT_EQ(hexOf(classic("", Unsettled)), modelKey(DigestAlgorithm::Streebog256, {}, salt));
  EXPECT_EQ(hexOf(classic("1234", Narrow, id_GostR3411_94_RaredeRurParamSet)),
            modelKey(DigestAlgorithm::Gost94, units1234, salt));
}

TEST_F(PinKey, EncodingsDifferBeyondAscii) {
  const std::pair<PasswordEncoding, std::string_view> unitsOfZhe[] = {
      {Narrow, "d0000000b6000000"},   {AnsiNarrow, "d0000000b6000000"}, {Wide, "20040000b6000000"},
      {AnsiWide, "20040000b6000000"}, {Utf8Narrow, "e6000000"},         {Utf8Wide, "36040000"},
  };
  for (const auto& [encoding, units] : unitsOfZhe) {
    EXPECT_EQ(hexOf(classic("ж", encoding)), modelKey(DigestAlgorithm::Streebog256, hex(units), salt));
  }
}

TEST_F(PinKey, APinIsNeverCutShort) {
  EXPECT_STATUS(classic("1234中", Utf8Narrow), SCARD_W_WRONG_CHV);
  EXPECT_STATUS(classic("1234中", Utf8Wide), SCARD_W_WRONG_CHV);
  for (const PasswordEncoding encoding : {Wide, AnsiNarrow, AnsiWide, Utf8Narrow, Utf8Wide}) {
    EXPECT_OK(classic(std::string(160, 'x'), encoding));
    EXPECT_STATUS(classic(std::string(161, 'x'), encoding), SCARD_W_WRONG_CHV);
  }
  EXPECT_OK(classic(std::string(161, 'x'), Narrow));
  EXPECT_STATUS(classic("1234", Unsettled), NTE_FAIL);
}

TEST_F(PinKey, Pbkdf2FollowsTheCipher) {
  EXPECT_EQ(hexOf(pbkdf2("1234", CALG_AES_256)), "c98258dd1b541e43e010b9100d93bdcc105e4c0e907833523d1d2f6108e0a24a");
  EXPECT_EQ(hexOf(pbkdf2("", CALG_AES_256)), "2e0da2bc9b50b5883ac3309b600a89b4d88c57dedf94ba150b6184a2784ec320");
  EXPECT_EQ(hexOf(pbkdf2("1234", CALG_GR3412_2015_K)),
            hexString(algorithms::pbkdf2(DigestAlgorithm::Streebog256, units1234, salt, 2000, 32).view()));
  EXPECT_EQ(hexOf(pbkdf2("1234", CALG_SYMMETRIC_512)),
            hexString(algorithms::pbkdf2(DigestAlgorithm::Streebog512, units1234, salt, 2000, 64).view()));
  EXPECT_STATUS(pbkdf2("1234", CALG_AES_256, 7), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace krsdk::test
