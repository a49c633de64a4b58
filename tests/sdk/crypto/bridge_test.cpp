#include <fmt/format.h>
#include <gmock/gmock.h>

#include <krsdk/crypto_bridge.h>
#include <krsdk/cryptoapi.h>

#include "platform/base/byte_order.h"
#include "tests/support/bytes.h"
#include "tests/support/server/crypto.h"

// None of these tests starts the SDK: the bridge must work without it.

namespace krsdk::test {
namespace {

using server::Family;
using testing::Each;

constexpr std::uint8_t kUntouched = 0xEE;

Bytes area(std::size_t size) { return Bytes(size, kUntouched); }
const std::uint8_t* bytesOf(const char* text) { return asBytes(text).data(); }

template <typename Action>
std::string printedBy(Action action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

TEST(Bridge, HashesInOneGoAndInPieces) {
  Bytes output = area(32);
  ASSERT_EQ(::hashData(nullptr, 0, output.data()), 0U);
  EXPECT_EQ(hexString(output), "3f539a213e97c802cc229d474c6aa32a825a360b2a933a949fd925208d9ce1bb");

  HCRYPTHASH hash = 0;
  HCRYPTPROV context = 0;
  ASSERT_EQ(::createHash(&hash, &context), 0U);
  EXPECT_EQ(::updateHash(&hash, bytesOf("ab"), 2), 0U);
  EXPECT_EQ(::updateHash(&hash, bytesOf("c"), 1), 0U);
  EXPECT_EQ(::completeHash(&hash, nullptr, output.data()), 0U);
  EXPECT_EQ(asText(output), server::hash(Family::Gost, "abc"));
  EXPECT_TRUE(CryptReleaseContext(context, 0)) << "a context that was not handed over stays the caller's";
  EXPECT_EQ(printedBy([&] { EXPECT_NE(::updateHash(&hash, bytesOf("d"), 1), 0U); }),
            "Error in 'updateHash' (line: 191): 0x57\n");
}

TEST(Bridge, HmacMatchesRfc7836) {
  const Bytes key = countingBytes(32);
  const Bytes message = hex("0126bdb87800af214341456563780100");
  const Bytes expected = concat(hex("a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9"), area(32));

  Bytes output = area(64);
  EXPECT_EQ(::hmac(message.data(), 16, key.data(), 32, output.data()), 0U);
  EXPECT_EQ(output, expected);

  HCRYPTHASH hash = 0;
  HCRYPTPROV context = 0;
  HCRYPTKEY keyHandle = 0;
  ASSERT_EQ(::createHmac(&hash, &context, &keyHandle, key.data(), 32), 0U);
  const HCRYPTPROV acquired = context;
  EXPECT_EQ(::updateHmac(&hash, message.data(), 5), 0U);
  EXPECT_EQ(::updateHmac(&hash, message.data() + 5, 11), 0U);
  output = area(64);
  EXPECT_EQ(::completeHmac(&hash, &context, &keyHandle, output.data()), 0U);
  EXPECT_EQ(output, expected);
  EXPECT_FALSE(CryptReleaseContext(acquired, 0));
}

TEST(Bridge, RefusesAnHmacKeyOfAnotherLength) {
  for (const std::uint32_t length : {0, 16, 33}) {
    const Bytes key = countingBytes(length);
    Bytes output = area(64);
    std::uintptr_t cells[3] = {};
    EXPECT_EQ(printedBy([&] {
                EXPECT_EQ(::hmac(bytesOf("m"), 1, key.data(), length, output.data()), NTE_BAD_LEN);
                EXPECT_EQ(::createHmac(&cells[0], &cells[1], &cells[2], key.data(), length), NTE_BAD_LEN);
              }),
              "Error in 'hmac' (line: 110): 0x80090004\nError in 'createHmac' (line: 264): 0x80090004\n");
    EXPECT_THAT(output, Each(kUntouched));
    EXPECT_THAT(cells, Each(0U));
  }
}

TEST(Bridge, DecryptsUnderAPassword) {
  const Bytes ciphertext = hex("4b186e06f1063c4414123e03e547e5ee");
  std::uint32_t length = 0;
  const auto decrypt = [&](const char* password, std::uint8_t* output) {
    return ::decryptCBC(ciphertext.data(), 16, bytesOf(password), 8, bytesOf("salt"), 4, countingBytes(8).data(),
                        output, &length);
  };
  ASSERT_EQ(decrypt("password", nullptr), 0U);
  ASSERT_EQ(length, 10U);
  Bytes output = area(length);
  EXPECT_NE(decrypt("passw0rd", output.data()), 0U);
  EXPECT_THAT(output, Each(kUntouched));
  EXPECT_EQ(decrypt("password", output.data()), 0U);
  EXPECT_EQ(asText(output), "0123456789");
}

TEST(Bridge, HandsOutADerivedKeyThatWorksUntilItIsDestroyed) {
  HCRYPTKEY key = 0;
  ASSERT_EQ(::pbkdf2(bytesOf("password"), 8, bytesOf("salt"), 4, &key), 0U);
  ASSERT_TRUE(CryptSetKeyParam(key, KP_MODE, &CRYPT_MODE_CBC, 0));
  ASSERT_TRUE(CryptSetKeyParam(key, KP_CIPHEROID, "1.2.643.2.2.31.1", 0));
  ASSERT_TRUE(CryptSetKeyParam(key, KP_IV, countingBytes(8).data(), 0));
  Bytes data = hex("4b186e06f1063c4414123e03e547e5ee");
  std::uint32_t length = 16;
  ASSERT_TRUE(CryptDecrypt(key, 0, true, 0, data.data(), &length));
  EXPECT_EQ(asText(data).substr(0, length), "0123456789");

  ::destroyKey(key);
  EXPECT_FALSE(CryptDestroyKey(key));
  ::destroyKey(0);
}

TEST(Bridge, EncryptsUnderTheSecretsHashFromAZeroIv) {
  // A key derived from a hash keeps the defaults of its context: the S-box 1.2.643.7.1.2.5.1.1 and CFB, meshed every
  // 1024 bytes.
  for (const std::size_t length : {1, 9, 2100}) {
    const std::string plaintext{asText(countingBytes(length))};
    Bytes ciphertext = area(length);
    ASSERT_EQ(::encryptData(bytesOf("secret"), 6, asBytes(plaintext).data(), length, ciphertext.data()), 0U);
    EXPECT_EQ(asText(ciphertext), server::encryptMeshedCFB("1.2.643.7.1.2.5.1.1", server::hash(Family::Gost, "secret"),
                                                           std::string(8, '\0'), plaintext));
  }
}

TEST(Bridge, TextComesBackWholeAndTerminated) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"longer than one block\0"sv, "longer than one block\0#"sv},
      {"no terminator"sv, "no terminator\0"sv},
      {"a\0bc"sv, "a\0###"sv},
  };
  for (const auto& [plaintext, expected] : cases) {
    const auto length = static_cast<std::uint32_t>(plaintext.size());
    Bytes ciphertext = area(length);
    ASSERT_EQ(::encryptData(bytesOf("secret"), 6, asBytes(plaintext).data(), length, ciphertext.data()), 0U);
    EXPECT_NE(asText(ciphertext), plaintext);
    std::string output(length + 1, '#');
    EXPECT_EQ(::decryptData(bytesOf("secret"), 6, ciphertext.data(), length, output.data()), 0U);
    EXPECT_EQ(output, expected);
  }
}

TEST(Bridge, Prints) {
  EXPECT_EQ(printedBy([] { ::printHex(hex("0aff").data(), 2); }), "0a ff\n");
  EXPECT_EQ(printedBy([] { ::printHex(nullptr, 0); }), "\n");
  // The whole list in its order, the identifiers written as hosts look them up.
  const std::pair<std::string_view, std::uint32_t> algorithms[] = {
      {"CALG_MDC2", 0x811E},
      {"CALG_SHA_224", 0x811D},
      {"CALG_SHA_256", 0x800C},
      {"CALG_SHA_384", 0x800D},
      {"CALG_SHA_512", 0x800E},
      {"CALG_SHA3_224", 0x804D},
      {"CALG_SHA3_256", 0x804E},
      {"CALG_SHA3_384", 0x804F},
      {"CALG_SHA3_512", 0x8050},
      {"CALG_GR3411", 0x801E},
      {"CALG_GR3411_2012_256", 0x8021},
      {"CALG_GR3411_2012_512", 0x8022},
      {"CALG_GR3411_HMAC", 0x8027},
      {"CALG_GR3411_HMAC34", 0x8028},
      {"CALG_UECMASTER_DIVERS", 0x802F},
      {"CALG_GR3411_HMAC_FIXEDKEY", 0x8037},
      {"CALG_GR3411_2012_256_HMAC", 0x8034},
      {"CALG_GR3411_2012_512_HMAC", 0x8035},
      {"CALG_GR3411_2012_256_HMAC_FIXEDKEY", 0x8038},
      {"CALG_GR3411_2012_512_HMAC_FIXEDKEY", 0x8039},
      {"CALG_GR3411_PRFKEYMAT", 0x804A},
      {"CALG_GR3411_2012_256_PRFKEYMAT", 0x804B},
      {"CALG_GR3411_2012_512_PRFKEYMAT", 0x804C},
      {"CALG_FOREIGN_PRFKEYMAT", 0x8053},
      {"CALG_G28147_MAC", 0x801F},
      {"CALG_GR3413_2015_M_IMIT", 0x803C},
      {"CALG_GR3413_2015_K_IMIT", 0x803D},
      {"CALG_CMAC", 0x803E},
      {"CALG_MGM_AUTH", 0x8041},
      {"CALG_ANSI_X9_19_MAC", 0x8042},
      {"CALG_HASH_TO_CURVE", 0x8055},
      {"CALG_HASH_TO_FIELD", 0x8056},
      {"CALG_G28147_CHV", 0x601F},
      {"CALG_GR3410EL", 0x2E23},
      {"CALG_GR3410_12_256", 0x2E49},
      {"CALG_GR3410_12_512", 0x2E3D},
      {"CALG_G28147", 0x661E},
      {"CALG_SYMMETRIC_512", 0x6622},
      {"CALG_GR3412_2015_M", 0x6630},
      {"CALG_GR3412_2015_K", 0x6631},
      {"CALG_DH_EL_EPHEM", 0xAA25},
      {"CALG_DH_GR3410_12_256_SF", 0xAA46},
      {"CALG_DH_GR3410_12_256_EPHEM", 0xAA47},
      {"CALG_DH_GR3410_12_512_SF", 0xAA42},
      {"CALG_DH_GR3410_12_512_EPHEM", 0xAA43},
      {"CALG_UECSYMMETRIC", 0xC62E},
      {"CALG_UECSYMMETRIC_EPHEM", 0xC62F},
      {"CALG_GR3410_94_ESDH", 0xAA27},
      {"CALG_GR3410_01_ESDH", 0xAA28},
      {"CALG_GR3410_12_256_ESDH", 0xAA48},
      {"CALG_GR3410_12_512_ESDH", 0xAA3F},
      {"CALG_RUR_AGREEDKEY_DH", 0xA621},
      {"CALG_RUR12_EXPORT", 0x6621},
      {"CALG_RUR_EXPORT", 0x661F},
      {"CALG_SIMPLE_EXPORT", 0x6620},
      {"CALG_KEXP_2015_M", 0x6624},
      {"CALG_KEXP_2015_K", 0x6625},
      {"CALG_MGM_EXPORT_M", 0x6629},
      {"CALG_MGM_EXPORT_K", 0x662A},
      {"CALG_TLS1PRF_2012_256", 0x8031},
      {"CALG_TLS1_MASTER_HASH", 0x8020},
      {"CALG_TLS1_MASTER_HASH_2012_256", 0x8036},
      {"CALG_TLS1_MD5_XOR_SHA1", 0x800F},
      {"CALG_TLS1_MAC_KEY", 0x6C03},
      {"CALG_TLS1_ENC_KEY", 0x6C07},
      {"CALG_PBKDF2_2012_512", 0x803A},
      {"CALG_PBKDF2_2012_256", 0x803B},
      {"CALG_PBKDF2_94_256", 0x8040},
      {"CALG_PBKDF2", 0x803F},
      {"CALG_HASH_VALUE_STORAGE", 0x8051},
      {"CALG_NO_HASH", 0x8054},
      {"CALG_SHAREDKEY_HASH", 0x9032},
      {"CALG_FITTINGKEY_HASH", 0x9033},
      {"CALG_GENERIC_SECRET", 0x6615},
      {"CALG_GOST_GENERIC_SECRET", 0x6616},
      {"CALG_HYBRID_SECRET", 0x6617},
      {"CALG_RUR_DIVERS", 0x6626},
      {"CALG_RIC_DIVERS", 0x6628},
      {"CALG_RUR12_DIVERS", 0x662D},
      {"CALG_KDF_TREE_GOSTR3411_2012_256", 0x6623},
      {"CALG_KDF_TREE_HMAC_SHA_256", 0x6643},
      {"CALG_ANSI_X963_KDF", 0x8052},
      {"CALG_ECDSA", 0x2203},
      {"CALG_ED25519", 0x2220},
      {"CALG_X25519", 0xAA20},
      {"CALG_X25519_EPHEM", 0xAA21},
      {"CALG_ECDH", 0xAA05},
      {"CALG_ECDH_EPHEM", 0xAE06},
  };
  std::string expected;
  for (const auto& [name, identifier] : algorithms) {
    expected += fmt::format("{}: {}\n", name, identifier);
  }
  EXPECT_EQ(printedBy(::listAlgs), expected);
}

class BridgeContainer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::createKeypair("label", "pin"), 0U); }

  static Bytes publicKey() {
    Bytes info = area(200);
    std::uint32_t length = 0;
    EXPECT_EQ(::getPublicKey("label", "pin", info.data(), &length), 0U);
    info.resize(length);
    return info;
  }

  std::uint32_t sign(const char* pin, ByteView signedDigest) {
    signature = area(256);
    std::uint32_t length = 256;
    const std::uint32_t result =
        ::signDigest("label", pin, signedDigest.data(), signedDigest.size(), signature.data(), &length);
    signature.resize(length);
    return result;
  }

  std::uint32_t verify(ByteView signedDigest, ByteView key) const {
    return ::verifySignature(signature.data(), signature.size(), signedDigest.data(), signedDigest.size(), key.data(),
                             key.size());
  }

  const Bytes digest = countingBytes(32, 1);
  Bytes signature;
};

TEST_F(BridgeContainer, SignsWhatAnIndependentVerifierAccepts) {
  const Bytes key = publicKey();
  ASSERT_EQ(sign("pin", digest), 0U);
  EXPECT_TRUE(server::verifyDigest(Family::Gost, asText(key), asText(digest), asText(reversed(signature))));
  EXPECT_EQ(verify(digest, key), 0U);
  EXPECT_EQ(verify(countingBytes(32, 2), key), NTE_BAD_SIGNATURE);
  EXPECT_EQ(verify(countingBytes(31, 1), key), NTE_BAD_LEN);
  EXPECT_NE(verify(digest, ByteView{key}.first(20)), 0U);

  for (const std::size_t length : {31, 65}) {
    EXPECT_EQ(sign("pin", countingBytes(length)), NTE_BAD_LEN);
    EXPECT_EQ(signature, area(256));
  }
}

TEST_F(BridgeContainer, OnlyTheCurrentPinSigns) {
  const Bytes key = publicKey();
  EXPECT_NE(::changePin("label", "wrong", "new"), 0U);
  ASSERT_EQ(::changePin("label", "pin", "new"), 0U);
  ASSERT_EQ(sign("new", digest), 0U);
  EXPECT_EQ(verify(digest, key), 0U);
  EXPECT_NE(sign("pin", digest), 0U);
}

TEST_F(BridgeContainer, IsGivenANewKeyAndDeleted) {
  const Bytes first = publicKey();
  ASSERT_EQ(::createKeypair("label", "pin"), 0U);
  EXPECT_NE(publicKey(), first);

  HCRYPTPROV context = 0;
  HCRYPTKEY key = 0;
  ASSERT_EQ(::getPrivateKey("label", &context, &key), 0U);
  EXPECT_TRUE(CryptDestroyKey(key));
  EXPECT_TRUE(CryptReleaseContext(context, 0));

  EXPECT_EQ(::deleteKeypair("label"), 0U);
  EXPECT_EQ(sign("pin", digest), NTE_BAD_KEYSET);
  EXPECT_THAT(printedBy([] { EXPECT_NE(::deleteKeypair("label"), 0U); }),
              testing::StartsWith("Error in 'deleteKeypair' (line: 536): 0x8009"));
}

}  // namespace
}  // namespace krsdk::test
