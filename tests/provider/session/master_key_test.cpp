#include "provider/core/handles.h"
#include "provider/keys/blobs/root_certificates.h"
#include "provider/keys/session/session_key.h"
#include "provider/keys/session/uec.h"
#include "provider/support/config.h"
#include "provider/support/identity.h"
#include "tests/provider/session/session_test.h"
#include "tests/support/provider_test.h"

namespace krsdk::test {
namespace {

struct MasterKey : SessionTest {
  void open(const char* name, std::uint32_t flags = 0) {
    context = acquire(name, flags | CRYPT_SILENT);
    check(CryptSetProvParam(context, PP_SIGNATURE_PIN, "1234", 0));
  }

  Key userKey(std::uint32_t keySpec) const {
    Key key;
    check(CryptGetUserKey(context, keySpec, key.out()));
    return key;
  }
};

TEST_F(MasterKey, IsStoredAndReadBack) {
  EXPECT_EQ(trySet(keyWith(countingBytes(32)), KP_STORE, AT_SYMMETRIC), NTE_BAD_KEYSET);

  for (const ALG_ID algorithm : {CALG_G28147, CALG_GR3412_2015_M, CALG_GR3412_2015_K, CALG_GOST_GENERIC_SECRET}) {
    const std::string name = fmt::format("master-{:x}", algorithm);
    SCOPED_TRACE(name);
    open(name.c_str(), CRYPT_NEWKEYSET);
    set(keyWith(countingBytes(32), algorithm, 256 << 16), KP_STORE, AT_SYMMETRIC);
    open(name.c_str());
    const Key key = userKey(AT_SYMMETRIC);
    EXPECT_EQ(getNumber(key, KP_ALGID), algorithm);
    EXPECT_EQ(fingerprintOf(key), fingerprintOf(countingBytes(32)));
  }
}

TEST_F(MasterKey, OfACardCountsItsExportableKeysInTheContainer) {
  open("card", CRYPT_NEWKEYSET);
  set(keyWith(countingBytes(32)), KP_STORE, AT_SYMMETRIC);
  EXPECT_EQ(trySet(userKey(AT_UECSYMMETRIC), KP_USE_COUNTER, 1U), NTE_BAD_KEY);

  const auto container = valueOf(csp::find_handle<csp::CRYPT_CONTAINER>(context)).object;
  csp::CSP_CALL_CTX call{container->provider};
  const csp::UecParameters parameters{.version = 5, .not_after = csp::SystemTime{2031, 2, 3, 4, 5, 6}};
  ASSERT_OK(set_uec_params(call, *container, parameters));
  EXPECT_EQ(valueOf(get_uec_params(call, *container)), parameters);

  const Key master = userKey(AT_UECSYMMETRIC);
  EXPECT_EQ(get(master, KP_NOT_AFTER), toBytes(littleEndianBytes(std::uint64_t{1927857906})));
  EXPECT_EQ(trySet(master, KP_USE_COUNTER, 6U), NTE_BAD_DATA);
  set(master, KP_USE_COUNTER, 1U);
  const Hash card = hashOf(context, asBytes("card 7"), CALG_UECMASTER_DIVERS, master);
  Key key;
  check(CryptDeriveKey(context, CALG_G28147, card, CRYPT_EXPORTABLE, key.out()));
  Bytes expected = hashValue(card);
  encrypt_message(gost28147(countingBytes(32)), csp::algorithms::Mode::Cbc, Bytes(8), expected);
  EXPECT_EQ(fingerprintOf(key), fingerprintOf(expected));

  Key second;
  EXPECT_EQ(errorOf(CryptDeriveKey(context, CALG_G28147, card, CRYPT_EXPORTABLE, second.out())), NTE_BAD_KEY);
  EXPECT_EQ(errorOf(CryptDeriveKey(context, CALG_G28147, card, 0, second.out())), ERROR_SUCCESS);
  EXPECT_EQ(getNumber(userKey(AT_UECSYMMETRIC), KP_USE_COUNTER), 0U);
}

TEST_F(MasterKey, OnItsCarrierIsLoadedOnlyForRealWork) {
  open("master", CRYPT_NEWKEYSET);
  set(keyWith(countingBytes(32)), KP_STORE, AT_SYMMETRIC);
  context = acquire("master", CRYPT_SILENT | CRYPT_PRIVATE_PINS | CRYPT_PRIVATE_CONTAINER);
  const Key key = userKey(AT_SYMMETRIC);
  std::uint32_t length = 8;
  EXPECT_EQ(errorOf(CryptEncrypt(key, 0, true, 0, nullptr, &length, 0)), ERROR_SUCCESS);
  Bytes data(8);
  EXPECT_EQ(tryEncrypt(key, data), NTE_BAD_KEY);
  check(CryptSetProvParam(context, PP_SIGNATURE_PIN, "1234", 0));
  EXPECT_EQ(tryEncrypt(key, data), ERROR_SUCCESS);
}

TEST(StrengthenedControl, SeedsASessionKeyPhysically) {
  ASSERT_OK(csp::support_registry_put_bool(R"(\config\parameters\StrengthenedKeyUsageControl)", true));
  // The seed is checked first, so a key without it would get NTE_BAD_KEY_STATE.
  EXPECT_EQ(trySet(generateKey(acquire(), CALG_G28147), KP_STORE, AT_SYMMETRIC), NTE_BAD_KEYSET);
}

/// A certificate of the context's signature key, signed by that key and valid until 2031-02-03 04:05:06.
Bytes selfSignedCertificate(HCRYPTPROV context) {
  const auto element = [](std::uint8_t tag, const Bytes& content) {
    const auto size = static_cast<std::uint8_t>(content.size());
    return concat(size < 0x80 ? Bytes{tag, size} : Bytes{tag, 0x81, size}, content);
  };
  constexpr std::uint8_t kSequence = 0x30;
  constexpr std::uint8_t kBitString = 0x03;
  const Bytes serial = hex("020101");
  const Bytes algorithm = hex("300a06082a85030701010302");
  const Bytes noName = element(kSequence, {});
  const Bytes validity = element(kSequence, toBytes("\x17\r260101000000Z\x17\r310203040506Z"));
  const Bytes content = element(kSequence, concat(serial, algorithm, noName, validity, noName, publicKeyInfo(context)));
  const Bytes signature = element(kBitString, concat(Bytes{0}, reversed(signMessage(context, content))));
  return element(kSequence, concat(content, algorithm, signature));
}

using RootCertificate = SessionTest;

TEST_F(RootCertificate, GivesItsKeyOnlyIfItVerifies) {
  const auto rootKey = [] { return GetRootKeyFromConfig(csp::ConfiguredRoot::VerifyForSign1); };
  constexpr std::string_view kValue = R"(\config\parameters\VerifyForSignRootCertificate_1)";
  EXPECT_STATUS(rootKey(), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(getNumber(generateKey(context, AT_SIGNATURE), KP_KEYLEN), 512U);
  Bytes certificate = selfSignedCertificate(context);
  EXPECT_EQ(csp::algorithms::not_after_of(certificate), 1927857906);
  ASSERT_OK(csp::support_registry_put_hex(kValue, certificate));
  EXPECT_TRUE(hexString(publicKeyInfo(context)).ends_with(hexString(valueOf(rootKey()).value().key)));

  certificate.back() ^= 1;
  ASSERT_OK(csp::support_registry_put_hex(kValue, certificate));
  EXPECT_STATUS(rootKey(), NTE_FAIL);
}

using ExportRestriction = ProviderTest;

TEST_F(ExportRestriction, HoldsOnceARootIsConfiguredEvenIfItIsUnreadable) {
  const auto key = valueOf(csp::CreateSessionKey(call, container, {CALG_AES_256}));
  key->permissions.set(csp::KeyPermission::RestrictedExport);
  provider->attestation_restriction = true;
  EXPECT_FALSE(IsForeignSessionKeyExportRestricted(container, *key));
  const std::string value =
      fmt::format(R"(\config\parameters\attestation\{}\RestrictedExportRootCertificate)", csp::support_user_id());
  ASSERT_OK(csp::support_registry_put_hex(value, asBytes("no certificate")));
  EXPECT_FALSE(IsForeignSessionKeyExportRestricted(container, *key));  // A context looks for its root once.
  csp::CRYPT_CONTAINER later{*provider};
  EXPECT_TRUE(IsForeignSessionKeyExportRestricted(later, *key));
}

}  // namespace
}  // namespace krsdk::test
