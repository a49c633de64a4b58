#include <gcrypt.h>
#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "tests/support/crypto_api.h"

namespace krsdk::test {
namespace {

const ByteView kDigits = asBytes("012345678901234567890123456789012345678901234567890123456789012");
constexpr std::string_view kDigitsHash = "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500";

struct Hashes : testing::Test {
  Hash pbkdf2(ALG_ID algorithm, std::uint32_t iterations) const {
    Hash hash = hashOf(context, {}, algorithm);
    const CRYPT_DATA_BLOB password{8, asBytes("password").data()};
    const CRYPT_DATA_BLOB salt{4, asBytes("salt").data()};
    check(CryptSetHashParam(hash, HP_PBKDF2_SALT, &salt, 0));
    check(CryptSetHashParam(hash, HP_PBKDF2_PASSWORD, &password, 0));
    check(CryptSetHashParam(hash, HP_PBKDF2_COUNT, &iterations, 0));
    return hash;
  }

  Context context = acquire();
};

TEST_F(Hashes, GiveThePublishedAnswersInPiecesAndAfterARestart) {
  const Bytes counting = countingBytes(32);
  const Bytes hmacMessage = hex("0126bdb87800af214341456563780100");
  const Bytes record = hex("0000000000000000170303000700000000000000");
  const Bytes recordKey = hex("19a76ed30f4d6d1f5b7263ec491ad83817c0b57d8a0356127140fb4f7425494d");
  const struct {
    ALG_ID algorithm;
    Bytes message;
    std::string_view value;
    ALG_ID keyAlgorithm = 0;
    Bytes key;
  } cases[] = {
      {CALG_GR3411_2012_256, toBytes(kDigits), kDigitsHash},
      {CALG_GR3411_2012_512, toBytes(kDigits),
       "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa"
       "00ad30f8767b3a82384c6574f024c311e2a481332b08ef7f41797891c1646f48"},
      {CALG_GR3411, toBytes("This is message, length=32 bytes"),
       "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa"},
      {CALG_SHA_256, toBytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {CALG_GR3411_2012_256_HMAC, hmacMessage, "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9",
       CALG_G28147, counting},
      {CALG_GR3411_2012_256_HMAC_FIXEDKEY, hmacMessage,
       "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9", CALG_G28147, counting},
      {CALG_GR3411_2012_512_HMAC, hmacMessage,
       "a59bab22ecae19c65fbde6e5f4e9f5d8549d31f037f9df9b905500e171923a77"
       "3d5f1530f2ed7e964cb2eedc29e9ad2f3afe93b2814f79f5000ffc0366c251e6",
       CALG_G28147, counting},
      {CALG_G28147_MAC, record, "300134a1", CALG_G28147, Bytes(32, 0xFF)},
      {CALG_GR3413_2015_M_IMIT, record, "f33eb6896fece286", CALG_GR3412_2015_M, recordKey},
      {CALG_GR3413_2015_K_IMIT, hex("0000000000000000170303000f000000000000000000000000000000"),
       "fd1719dd950837eb7c7bb8f500379981", CALG_GR3412_2015_K, recordKey},
  };
  check(CryptSetProvParam(context, PP_HASH_PARAMETER_SET, "1.2.643.2.2.30.0", 0));
  const Bytes zeros(16);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Key key;
    if (c.keyAlgorithm != 0) {
      key = keyOf(context, c.key, c.keyAlgorithm);
      check(CryptSetKeyParam(key, KP_IV, zeros.data(), 0));
    }
    const auto size = static_cast<std::uint32_t>(c.message.size());
    const Hash hash = hashOf(context, ByteView{c.message}.first(1), c.algorithm, key);
    key = {};
    Hash copy;
    check(CryptDuplicateHash(hash, nullptr, 0, copy.out()));
    check(CryptHashData(copy, &c.message[1], size - 1, 0));
    EXPECT_EQ(hexString(hashValue(copy)), c.value);

    check(CryptSetHashParam(hash, HP_OPEN, zeros.data(), 0));
    check(CryptHashData(hash, c.message.data(), size, 0));
    EXPECT_EQ(hexString(hashValue(hash)), c.value);
  }
}

TEST_F(Hashes, AreFinishedOnlyByReadingTheirValue) {
  const Hash hash = hashOf(context, kDigits.first(10));
  std::uint8_t tooShort[31];
  std::uint32_t length = sizeof tooShort;
  EXPECT_EQ(errorOf(CryptGetHashParam(hash, HP_HASHVAL, tooShort, &length, 0)), ERROR_MORE_DATA);
  EXPECT_EQ(length, 32U);
  EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &length, 0));
  EXPECT_TRUE(CryptHashData(hash, nullptr, 0, 0));
  EXPECT_EQ(errorOf(CryptHashData(hash, nullptr, 1, 0)), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CryptHashData(hash, &kDigits[10], 53, 0));

  EXPECT_EQ(hexString(hashValue(hash)), kDigitsHash);
  EXPECT_EQ(errorOf(CryptHashData(hash, kDigits.data(), 1, 0)), NTE_BAD_HASH_STATE);
  EXPECT_EQ(hexString(hashValue(hash)), kDigitsHash);
}

TEST_F(Hashes, Pbkdf2RunsOverTheHashThatItsNameSays) {
  EXPECT_EQ(hexString(hashValue(pbkdf2(CALG_PBKDF2_2012_512, 2))),
            "5a585bafdfbb6e8830d6d68aa3b43ac00d2e4aebce01c9b31c2caed56f0236d4"
            "d34b2b8fbd2c4e89d54d46f50e47d45bbac301571743119e8d3c42ba66d348de");

  Bytes expected(32);
  ASSERT_EQ(gcry_kdf_derive("password", 8, GCRY_KDF_PBKDF2, GCRY_MD_STRIBOG256, "salt", 4, 20, 32, expected.data()),
            0U);
  EXPECT_EQ(hashValue(pbkdf2(CALG_PBKDF2_2012_256, 20)), expected);

  EXPECT_THROW(pbkdf2(CALG_PBKDF2_2012_256, 0), std::runtime_error);
  Key key;
  const Hash withoutPassword = hashOf(context, {}, CALG_PBKDF2_2012_256);
  EXPECT_EQ(errorOf(CryptDeriveKey(context, CALG_G28147, withoutPassword, 0, key.out())), NTE_BAD_HASH_STATE);
}

// The example of R 50.1.113-2016.
TEST_F(Hashes, ThePrfStretchesItsSeedToTheLengthAskedFor) {
  const Key key = keyOf(context, hex("c9a9a77320e2cc559ed72dce6f47e2192ccea95fa648670582c054c0ef36c221"));
  const Hash prf = hashOf(context, hex("0126bdb878001d80603c8544c7270100"), CALG_GR3411_2012_256_PRFKEYMAT, key);
  const std::uint32_t size = 64;
  check(CryptSetHashParam(prf, HP_HASHSIZE, &size, 0));
  Key derived;
  EXPECT_TRUE(CryptDeriveKey(context, CALG_SYMMETRIC_512, prf, 0, derived.out()));
  EXPECT_EQ(hexString(hashValue(prf)),
            "2101d80c47db54bc3c829b8c307c4755508883a6d69e601bf7aafb0abca4ed95"
            "33b84ed08f9356f81df8d279f079c90287cb452c81d41e8038430886c19212aa");
}

TEST_F(Hashes, TakeOnlyTheKeysThatSuitThem) {
  const Key magma = generateKey(context, CALG_GR3412_2015_M);
  const Key pair = generateKey(context, AT_SIGNATURE);
  const auto create = [&](ALG_ID algorithm, HCRYPTKEY key) {
    return errorOf(CryptCreateHash(context, algorithm, key, 0, Hash{}.out()));
  };
  EXPECT_EQ(create(CALG_G28147, 0), NTE_BAD_ALGID);
  EXPECT_EQ(create(CALG_GR3411_2012_256, magma), NTE_BAD_KEY);
  EXPECT_EQ(create(CALG_GR3411_2012_256_HMAC, 0), NTE_BAD_KEY);
  EXPECT_EQ(create(CALG_GR3411_2012_256_HMAC, pair), NTE_BAD_KEY);
  EXPECT_EQ(create(CALG_GR3413_2015_K_IMIT, magma), NTE_BAD_KEY);

  const std::uint32_t withoutMac = CRYPT_READ | CRYPT_WRITE;
  const std::uint32_t withExport = withoutMac | CRYPT_EXPORT;
  EXPECT_TRUE(CryptSetKeyParam(magma, KP_PERMISSIONS, &withExport, 0));
  std::uint32_t permissions = 0;
  std::uint32_t length = sizeof permissions;
  check(CryptGetKeyParam(magma, KP_PERMISSIONS, &permissions, &length, 0));
  EXPECT_EQ(permissions, withoutMac) << "Permissions only narrow";
  EXPECT_EQ(create(CALG_GR3413_2015_M_IMIT, magma), NTE_PERM);
}

TEST_F(Hashes, DoNotRevealAKeyThatIsNotExportable) {
  const Bytes value = countingBytes(32);
  const Hash plain = hashOf(context, {});
  ASSERT_TRUE(CryptHashSessionKey(plain, keyOf(context, value), 0));
  EXPECT_EQ(hashValue(plain), hashValue(hashOf(context, value)));

  const Hash storage = hashOf(context, asBytes("ab"), CALG_HASH_VALUE_STORAGE);
  EXPECT_EQ(errorOf(CryptHashSessionKey(storage, keyOf(context, value), 0)), NTE_PERM);
  ASSERT_TRUE(CryptHashSessionKey(storage, keyOf(context, value, CALG_G28147, CRYPT_EXPORTABLE), 0));
  EXPECT_EQ(hexString(hashValue(storage)), "6162" + hexString(value));
}

}  // namespace
}  // namespace krsdk::test
