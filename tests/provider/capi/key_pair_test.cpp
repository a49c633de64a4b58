#include <gmock/gmock.h>

#include "platform/base/byte_order.h"
#include "provider/support/config.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/crypto_api.h"
#include "tests/support/provider_test.h"
#include "tests/support/server/crypto.h"

namespace krsdk::test {
namespace {

const ByteView kMessage = asBytes("pay 100");
constexpr std::string_view kInfoPrefix = "305e301706082a85030701010101300b06092a85030701020101010343000440";

/// By libgcrypt, which shares no curve arithmetic with the provider.
bool verifiesElsewhere(const Bytes& info, ByteView message, const Bytes& signature) {
  return server::verifyMessage(server::Family::Gost, asText(info), asText(message), asText(reversed(signature)));
}

std::uint32_t importInfo(HCRYPTPROV context, const Bytes& der, Key& key) {
  alignas(CERT_PUBLIC_KEY_INFO) std::uint8_t record[512];
  std::uint32_t length = sizeof record;
  const auto size = static_cast<std::uint32_t>(der.size());
  return errorOf(CryptDecodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), size, 0, record, &length) &&
                 CryptImportPublicKeyInfo(context, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                          reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(record), key.out()));
}

std::uint32_t verify(HCRYPTHASH hash, const Bytes& signature, HCRYPTKEY key) {
  const auto size = static_cast<std::uint32_t>(signature.size());
  return errorOf(CryptVerifySignatureA(hash, signature.data(), size, key, nullptr, 0));
}

std::uint32_t signingError(HCRYPTPROV context, ALG_ID hash = CALG_GR3411_2012_256) {
  std::uint8_t signature[128];
  std::uint32_t length = sizeof signature;
  return errorOf(CryptSignHashA(hashOf(context, kMessage, hash), AT_SIGNATURE, nullptr, 0, signature, &length));
}

TEST(KeyPairs, AreMadeOnAFirstLaunchAndSignForAnIndependentVerifier) {
  const Context context = acquire();
  EXPECT_EQ(signingError(context), NTE_NO_KEY);
  generateKey(context, AT_SIGNATURE);

  const Bytes info = publicKeyInfo(context);
  EXPECT_THAT(hexString(info), testing::StartsWith(std::string{kInfoPrefix}));
  const Bytes signature = signMessage(context, kMessage);
  EXPECT_TRUE(verifiesElsewhere(info, kMessage, signature));
  EXPECT_FALSE(verifiesElsewhere(info, asBytes("pay 900"), signature));
  EXPECT_EQ(signingError(context, CALG_SHA_256), NTE_BAD_ALGID);
}

TEST(KeyPairs, OfEveryFamilyVerifyThroughTheirPublicKeyInfo) {
  const struct {
    ALG_ID algorithm;
    const char* curve;
    ALG_ID hash;
    std::string_view infoPrefix;
  } cases[] = {
      {CALG_GR3410EL, "1.2.643.2.2.35.1", CALG_GR3411,
       "3063301c06062a8503020213301206072a85030202230106072a850302021e01"},
      {CALG_GR3410_12_256, "1.2.643.2.2.35.2", CALG_GR3411_2012_256,
       "3066301f06082a85030701010101301306072a85030202230206082a85030701010202"},
      {CALG_GR3410_12_512, "1.2.643.7.1.2.1.2.3", CALG_GR3411_2012_512,
       "3081a0301706082a85030701010102300b06092a850307010201020303818400048180"},
      {CALG_ECDSA, "1.2.840.10045.3.1.7", CALG_SHA_256, "3059301306072a8648ce3d020106082a8648ce3d03010703420004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.curve);
    const Context signer = acquire();
    check(CryptSetProvParam(signer, PP_SIGNATURE_CURVE, c.curve, 0));
    generateKey(signer, c.algorithm);
    const Hash signedHash = hashOf(signer, kMessage, c.hash);
    Bytes signature = fetch(
        [&](auto output, auto length) { return CryptSignHashA(signedHash, AT_SIGNATURE, nullptr, 0, output, length); });
    const Bytes info = publicKeyInfo(signer);
    EXPECT_THAT(hexString(info), testing::StartsWith(std::string{c.infoPrefix}));

    const Context verifier = acquire();
    Key key;
    ASSERT_EQ(importInfo(verifier, info, key), ERROR_SUCCESS);
    const Hash hash = hashOf(verifier, kMessage, c.hash);
    EXPECT_EQ(verify(hash, signature, key), ERROR_SUCCESS);
    EXPECT_EQ(verify(hashOf(verifier, {}, c.hash), signature, key), NTE_BAD_SIGNATURE);
    EXPECT_EQ(verify(hash, Bytes(signature.size()), key), NTE_BAD_SIGNATURE);
    signature.pop_back();
    EXPECT_EQ(verify(hash, signature, key), NTE_BAD_SIGNATURE);
  }
}

TEST(KeyPairs, AnEcdsaSignatureReadsTheDigestAsEveryoneElseDoes) {
  // RFC 6979, appendix A.2.5.
  const Bytes info =
      hex("3059301306072a8648ce3d020106082a8648ce3d03010703420004"
          "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
          "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
  const Bytes signature = concat(reversed(hex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716")),
                                 reversed(hex("f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8")));
  const Context context = acquire();
  Key key;
  ASSERT_EQ(importInfo(context, info, key), ERROR_SUCCESS);
  EXPECT_EQ(verify(hashOf(context, asBytes("sample"), CALG_SHA_256), signature, key), ERROR_SUCCESS);
}

TEST(PublicKeyInfo, IsCheckedOnImport) {
  const Context context = acquire();
  generateKey(context, AT_SIGNATURE);
  const Bytes info = publicKeyInfo(context);
  const std::string point = hexString(info).substr(kInfoPrefix.size());
  Key key;

  const std::string withDigestSet =
      "3068302106082a85030701010101301506092a850307010201010106082a850307010102020343000440";
  ASSERT_EQ(importInfo(context, hex(withDigestSet + point), key), ERROR_SUCCESS);
  EXPECT_EQ(verify(hashOf(context, kMessage), signMessage(context, kMessage), key), ERROR_SUCCESS);

  Bytes offTheCurve = info;
  offTheCurve.back() ^= 1;
  EXPECT_EQ(importInfo(context, offTheCurve, key), NTE_BAD_PUBLIC_KEY);
  const Bytes orderTwo = concat(
      hex(kInfoPrefix), reversed(hex("0100fe73f595ff158e974b44d478d9588744fe5c192ac47ea63075dce7a14aaa")), Bytes(32));
  EXPECT_EQ(importInfo(context, orderTwo, key), NTE_BAD_PUBLIC_KEY);
  const std::string widerCurve = "305e301706082a85030701010101300b06092a85030701020102010343000440";
  EXPECT_EQ(importInfo(context, hex(widerCurve + point), key), NTE_BAD_DATA);

  EXPECT_EQ(importInfo(context, concat(info, Bytes{0}), key), CRYPT_E_ASN1_CORRUPT);
  for (std::size_t size = 0; size < info.size(); ++size) {
    EXPECT_EQ(importInfo(context, toBytes(ByteView{info}.first(size)), key), CRYPT_E_ASN1_CORRUPT);
  }
}

TEST(KeyPairs, NeedAWindowWhenTouchesAreTheOnlySource) {
  ASSERT_OK(csp::support_registry_delete_section(R"(\config\Random\ZOZU)"));
  ASSERT_OK(csp::support_registry_delete_section(R"(\config\Random\SYSTEM)"));
  Key key;
  EXPECT_EQ(errorOf(CryptGenKey(acquire(), AT_SIGNATURE, 0, key.out())), NTE_SILENT_CONTEXT);
}

TEST(KeyPairs, AreNeverMadeOnAnotherCurveThanTheOneAskedFor) {
  const Context context = acquire();
  check(CryptSetProvParam(context, PP_SIGNATURE_CURVE, "1.2.643.7.1.2.1.2.1", 0));
  Key key;
  EXPECT_EQ(errorOf(CryptGenKey(context, AT_SIGNATURE, 0, key.out())), NTE_BAD_KEYSET_PARAM);
}

const ChildRoutine signInANewProcess{
    "signInANewProcess", [](const ChildArguments& arguments) {
      const Context context = acquire("label", CRYPT_SILENT);
      std::uint32_t length = 0;
      EXPECT_TRUE(CryptSignHashA(hashOf(context, kMessage), AT_SIGNATURE, nullptr, 0, nullptr, &length));
      EXPECT_EQ(signingError(context), NTE_SILENT_CONTEXT);

      check(CryptSetProvParam(context, PP_SIGNATURE_PIN, "1234", 0));
      EXPECT_EQ(hexString(publicKeyInfo(context)), arguments[0]);
      EXPECT_TRUE(verifiesElsewhere(hex(arguments[0]), kMessage, signMessage(context, kMessage)));
    }};

TEST(StoredKeys, SignInALaterProcessOnlyWithThePin) {
  const Context context = acquire("label", CRYPT_NEWKEYSET | CRYPT_SILENT);
  check(CryptSetProvParam(context, PP_SIGNATURE_PIN, "1234", 0));
  Key key;
  EXPECT_EQ(errorOf(CryptGetUserKey(context, AT_SIGNATURE, key.out())), NTE_NO_KEY);
  generateKey(context, AT_SIGNATURE);
  EXPECT_EQ(errorOf(CryptGetUserKey(context, AT_KEYEXCHANGE, key.out())), NTE_NO_KEY);

  EXPECT_TRUE(ChildProcess(signInANewProcess, {hexString(publicKeyInfo(context))}).succeeds());
}

TEST(StoredKeys, AReplacedKeySignsNoMore) {
  const Context context = acquire("label", CRYPT_NEWKEYSET | CRYPT_SILENT);
  const Key old = generateKey(context, AT_SIGNATURE);
  EXPECT_EQ(verify(hashOf(context, kMessage), signMessage(context, kMessage), old), ERROR_SUCCESS);

  generateKey(context, AT_SIGNATURE);
  Key current;
  ASSERT_TRUE(CryptGetUserKey(context, AT_SIGNATURE, current.out()));
  const Bytes signature = signMessage(context, kMessage);
  EXPECT_EQ(verify(hashOf(context, kMessage), signature, current), ERROR_SUCCESS);
  EXPECT_EQ(verify(hashOf(context, kMessage), signature, old), NTE_BAD_SIGNATURE);
}

}  // namespace
}  // namespace krsdk::test
