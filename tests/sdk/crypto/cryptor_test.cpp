#include <cmath>

#include <gmock/gmock.h>

#include <krsdk/crypto_errors.h>
#include <krsdk/csp/errors.h>

#include "platform/base/byte_order.h"
#include "sdk/common/settings.h"
#include "sdk/crypto/gost_cryptor.h"
#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"
#include "tests/support/stored_user.h"

namespace krsdk::test {
namespace {

using enum KRUser::CryptingType;
using keys_content::ImportedEncryptedCBC;
using keys_content::ImportedEncryptedECB;

const ByteView kSalt = asBytes("u1");

/// The bytes 00 to 3f under the secret "123456" and `kSalt`.
ImportedEncryptedCBC gostDocument() {
  return {hex("9fec1781b425d7d4f8942bbe34c1e9e556d83228912136a9cfc49b015bd54dd4414144376202ca42ad315f05b9202754a1e4c5c0"
              "a511fc2812b2c590fc08cd4ca38b3d95ed7f7b4f"),
          Bytes(8), hex("32cb1a6594196cd395ecaff6a1d7acbc21e1af064297a9e421a86c907dda9814")};
}

TEST(Cryptor, BothFamiliesProtectKeysAlike) {
  const SecretBytes key{countingBytes(32)};
  const SecretBytes password{"pw"};
  const Bytes ciphertext = hex("5e7e27369d130c1c7a0070747b11849317089ddff2e3a97e5a3dc0a29325e08c");
  const Bytes sealed = concat(ciphertext, hex("8a500de33fa56886de02921517489ff96928558b0832b232a4f6eeeb636b7acb"));
  for (const auto type : kBothFamilies) {
    const CryptorProtocol& cryptor = cryptorFor(type);
    EXPECT_EQ(cryptor.encrypt(key, password, kSalt), sealed);
    EXPECT_EQ(cryptor.decrypt(sealed, password, kSalt), key);
    EXPECT_KRERROR(cryptor.decrypt(sealed, SecretBytes{"other"}, kSalt), invalidPassword);
    EXPECT_KRERROR(cryptor.decrypt(Bytes(31), password, kSalt), internalError);
    EXPECT_KRERROR(cryptor.decrypt(Bytes(32), SecretBytes{}, {}), invalidPassword);

    EXPECT_EQ(cryptor.encryptWithKEK(key, password, kSalt), ciphertext);
    EXPECT_EQ(cryptor.decryptWithKEK(ciphertext, password, kSalt), key);
    EXPECT_NE(cryptor.decryptWithKEK(ciphertext, SecretBytes{"other"}, kSalt), key);
    EXPECT_EQ(thrownBy<CommonCryptoError>([&] { cryptor.encrypt(SecretBytes{17}, password, kSalt); }),
              CommonCryptoError{-4303});
  }
}

TEST(Cryptor, HashesAndAuthenticatesAsTheServerDoes) {
  FixedClock::install(1'700'000'000);
  const SecretBytes key = knownKeys().kAuth;
  for (const auto type : kBothFamilies) {
    KRUser user = importedUser(type);
    user.authorizationCodeTSI = 1'000'000;
    const CryptorProtocol& cryptor = cryptorFor(user);
    const auto hash = cryptor.hashFunction();
    const auto hmac = cryptor.hmacFunction(key);
    for (const std::string_view piece : {"17", "", "00"}) {
      hash->update(asBytes(piece));
      hmac->update(asBytes(piece));
    }
    const Bytes digest = toBytes(server::hash(familyOf(user), "1700"));
    EXPECT_EQ(hash->finalize(), digest);
    EXPECT_EQ(cryptor.hash(asBytes("1700")), digest);

    const Bytes code = toBytes(server::hmac(familyOf(user), key.text(), "1700"));
    EXPECT_EQ(hmac->finalize(), code);
    EXPECT_EQ(
        cryptor.authenticationCode(user, key, [](double time) { return toBytes(std::to_string(std::lround(time))); }),
        code);
  }
}

TEST(Cryptor, EcdsaImportsBothDocumentForms) {
  const CryptorProtocol& cryptor = cryptorFor(ecdsa);
  const SecretBytes secret{"123456"};
  const ImportedEncryptedECB ecb{cryptor.encrypt(SecretBytes{countingBytes(64)}, secret, kSalt)};
  EXPECT_EQ(cryptor.importKeys(ecb, kSalt, secret).kAuth, knownKeys().kAuth);
  EXPECT_KRERROR(cryptor.importKeys(keys_content::ImportedDecrypted{}, kSalt, secret), internalError);

  // The 65 bytes 00 to 40, so the middle one is dropped.
  ImportedEncryptedCBC cbc{
      hex("bebc31df4b46bc2423b093c1f27de5344f62ab62b21d5497fde11fd25b3d869ff0728b9dadb7a204879904a9edc2cf99e8fff8479004"
          "1ff7c76532351c7994a8872594842bf2c32051c5fbe546c97ceb"),
      countingBytes(16), hex("3c9b8230ab0b4f5fcc376dbd8cd6d1004fb1c1bf07969dcf58f9fa157aa61079")};
  const UserKeys keys = cryptor.importKeys(cbc, kSalt, secret);
  EXPECT_EQ(keys.kHMAC, SecretBytes{countingBytes(32)});
  EXPECT_EQ(keys.kAuth, SecretBytes{countingBytes(32, 33)});

  const auto cipherError = [&](const SecretBytes& tried) {
    return thrownBy<CommonCryptoError>([&] { cryptor.importKeys(cbc, kSalt, tried); });
  };
  EXPECT_EQ(cipherError(SecretBytes{"654321"}), CommonCryptoError{-4304});
  cbc.iv[0] ^= 1;
  EXPECT_KRERROR(cryptor.importKeys(cbc, kSalt, secret), invalidPassword);
  cbc.iv.resize(8);
  EXPECT_EQ(cipherError(secret), CommonCryptoError{-4300});
}

TEST(Cryptor, GostImportsADocument) {
  const CryptorProtocol& cryptor = cryptorFor(gost);
  const SecretBytes secret{"123456"};
  const UserKeys keys = cryptor.importKeys(gostDocument(), kSalt, secret);
  EXPECT_EQ(keys.kAuth, knownKeys().kAuth);
  EXPECT_EQ(keys.kHMAC, knownKeys().kHMAC);

  // Only the secret's first 32 bytes count, and the salt's last 32. HMAC pads a short key with zeros anyway.
  const SecretBytes longSecret{concat(secret.view(), Bytes(26), asBytes("ignored"))};
  const Bytes longSalt = concat(asBytes("ignored"), kSalt, Bytes(30));
  EXPECT_EQ(cryptor.importKeys(gostDocument(), longSalt, longSecret).kAuth, keys.kAuth);

  ImportedEncryptedCBC document = gostDocument();
  document.hmac.pop_back();
  EXPECT_KRERROR(cryptor.importKeys(document, kSalt, secret), invalidPassword);
  document.iv.pop_back();
  EXPECT_EQ(thrownBy<GostCSPError>([&] { cryptor.importKeys(document, kSalt, secret); }), GostCSPError{NTE_BAD_LEN});
  EXPECT_KRERROR(cryptor.importKeys(ImportedEncryptedECB{Bytes(96)}, kSalt, secret), internalError);
}

TEST(Cryptor, GostFailuresAreNeverTakenForValues) {
  const CryptorProtocol& cryptor = cryptorFor(gost);
  const auto error = thrownBy<GostCSPError>([&] { cryptor.hmacFunction(SecretBytes{16}); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "GostCSP error: 0x80090004");
  EXPECT_LT(error->rawValue(), 0);

  const auto hash = cryptor.hashFunction();
  hash->finalize();
  EXPECT_THROW(hash->update(kSalt), GostCSPError);
  EXPECT_THROW(hash->finalize(), GostCSPError);
}

TEST(GostCSPError, SinglesOutOneCodeAmongAnyErrors) {
  const GostCSPError missing{NTE_BAD_KEYSET};
  EXPECT_TRUE(missing.matches(GostCSPError{NTE_BAD_KEYSET}));
  EXPECT_FALSE(missing.matches(GostCSPError{NTE_NO_MEMORY}));
  EXPECT_FALSE(missing.matches(CommonCryptoError{static_cast<std::int32_t>(NTE_BAD_KEYSET)}));
  EXPECT_FALSE(missing.matches(std::runtime_error{missing.what()}));
  EXPECT_STREQ(GostCSPError{NTE_NO_MEMORY}.what(), "GostCSP error: 0x8009000e");
  EXPECT_STREQ(GostCSPError{5}.what(), "GostCSP error: 0x00000005");
}

TEST(Cryptor, TheDefaultPinIsTheOneThatExistingContainersHave) {
  EXPECT_EQ(RaredeRurCryptor::containerPin(settings().defaultContainerPassword.load()).text(),
            "b7bfadfd30b596699ec43b665beb43611915a71f2c5ebf8bd7baaf7c6743bb71");
}

TEST(CryptorContainer, IsCreatedUnderTheHostsDefaultPassword) {
  KRSDK::setDefaultContainerPassword("the host's own");
  KRUser user = importedUser(gost);
  const CryptorProtocol& cryptor = cryptorFor(user);
  cryptor.createKeys(user.uniqueID());
  user.publicKey = cryptor.publicKey(user.uniqueID());

  const Bytes digest = countingBytes(32);
  EXPECT_TRUE(verifies(user, digest, cryptor.signer(user, std::nullopt)->sign(digest)));
  EXPECT_THROW(cryptor.signer(user, SecretBytes{"40961357"})->sign(digest), GostCSPError);
}

}  // namespace
}  // namespace krsdk::test
