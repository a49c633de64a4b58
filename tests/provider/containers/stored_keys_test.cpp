#include <fstream>

#include <gmock/gmock.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/base/ownership.h"
#include "provider/algorithms/asn1.h"
#include "provider/algorithms/foreign_signatures.h"
#include "provider/carriers/certificates/certificates.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/pins/presentation.h"
#include "provider/containers/format/der.h"
#include "provider/containers/format/identifiers.h"
#include "provider/containers/format/key_schema.h"
#include "provider/containers/load/header.h"
#include "provider/containers/load/key_access.h"
#include "provider/containers/load/public_keys.h"
#include "provider/containers/write/fingerprints.h"
#include "provider/containers/write/key_encryption.h"
#include "provider/containers/write/password_check.h"
#include "provider/containers/write/rewrite.h"
#include "provider/containers/write/store_key.h"
#include "provider/keys/pairs/public_key_info.h"
#include "provider/keys/pairs/user_keys.h"
#include "tests/support/bytes.h"
#include "tests/support/certificates.h"
#include "tests/support/key_container.h"

// Beneath the CryptoAPI: every kind of key that a container can hold, and headers that this provider would not write.

namespace krsdk::test {
namespace {

using namespace csp;
namespace fs = std::filesystem;

using OpensslKey = Owned<EVP_PKEY, EVP_PKEY_free>;

/// RFC 8032, section 7.1, test 1.
const char* const kEd25519Seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* const kEd25519Public = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

Bytes numberOf(const OpensslKey& key, const char* name) {
  BIGNUM* number = nullptr;
  EVP_PKEY_get_bn_param(key.get(), name, &number);
  const algorithms::Number owner{number};
  return reversed(algorithms::little_endian(*number, static_cast<std::size_t>(BN_num_bytes(number))).view());
}

Bytes element(std::uint8_t tag, ByteView content) {
  return concat(Bytes{tag, 0x82}, bigEndianBytes(static_cast<std::uint16_t>(content.size())), content);
}

/// The RSAPrivateKeyObject of PKCS #15.
Bytes privateKeyObject(const OpensslKey& key) {
  Bytes fields;
  std::uint8_t tag = 0x80;
  for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D}) {
    append(fields, element(tag++, concat(Bytes{0}, numberOf(key, name))));
  }
  return element(0x30, fields);
}

Bytes certificateOf(const OpensslKey& key) {
  const auto certificate = algorithms::make_asn1<X509>(ASN1_ITEM_rptr(X509));
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 1);
  X509_set_pubkey(certificate.get(), key.get());
  X509_sign(certificate.get(), key.get(), EVP_PKEY_is_a(key.get(), "ED25519") == 1 ? nullptr : EVP_sha256());
  return algorithms::encode_der(certificate);
}

struct StoredKeys : ProviderTest {
  StoredKeys() {
    container.flags = AcquireFlag::Silent;
    EXPECT_OK(init_carrier_context(call));
  }
  ~StoredKeys() override { container.carrier.reset(); }

  /// Closes the open container first, so that nothing is remembered of it.
  Status open(const std::string& name, Flags<AcquireFlag> flags = {}) {
    container.carrier.reset();
    ASSIGN_OR_RETURN(container.carrier, open_carrier(call, container, name, flags | AcquireFlag::Silent));
    const CarrierLock lock{carrier()};
    return ShowTextPassword(call, container, carrier(), AuthKind::Container, "1234", 0);
  }

  current_params& carrier() { return *container.carrier; }

  Status store(ByteView secret, const NewKey& key) {
    ASSIGN_OR_RETURN(const auto material, CreateKeyMaterial(call, container.generator(), secret, MaskKind::ADD2));
    return kcar_set_material(call, container, carrier(), material, key);
  }

  Expected<Bytes> load(KeySpec spec) {
    ASSIGN_OR_RETURN(const StoredKey key, kcar_get_material_with_public(call, container, carrier(), spec));
    return toBytes(valueOf(DemaskKeyMaterial(key.private_key)).view());
  }

  static fs::path file(const char* name) {
    return fs::directory_iterator { keysDirectory() } -> path() / name;
  }

  void createGostContainer() {
    ASSERT_OK(open("vault", AcquireFlag::NewKeyset));
    ASSERT_OK(store(gostSecret, gostKey));
    container.carrier.reset();
  }

  /// Gives the classic header another content, under a valid MAC.
  void amendHeader(const Bytes& original, const std::function<void(GostKeyContainerContent&)>& amend,
                   const fs::path& path = file("header.key")) const {
    GostKeyContainer header = der_decode<GostKeyContainer>(original).value();
    amend(header.content);
    header.content_mac = valueOf(get_content_imito_1_2(
        gostKey.algorithm, FindeOIDPointer(id_tc26_gost_28147_paramSetISO), der_encode(header.content).value()));
    replaceFile(path, der_encode(header).value());
  }

  const Bytes gostSecret = countingBytes(32);
  const NewKey gostKey{.algorithm = CALG_GR3410_12_256,
                       .key_spec = KeySpec::Signature,
                       .params = FindeOIDPointer(id_tc26_gost_3410_2012_256_paramSetA)};
};

TEST_F(StoredKeys, OfEveryKindComeBackAsTheyWent) {
  struct Case {
    ALG_ID algorithm;
    Bytes secret;
    std::string_view params = {};
    std::string_view cipher = {};
  };
  const Case cases[] = {
      {CALG_DH_EL_SF, countingBytes(32), id_GostR3410_2001_RaredeRur_XchA_ParamSet},
      {CALG_DH_GR3410_12_256_SF, countingBytes(32), id_tc26_gost_3410_2012_256_paramSetA,
       id_Gost28147_89_RaredeRur_A_ParamSet},
      {CALG_DH_GR3410_12_512_SF, countingBytes(64), id_tc26_gost_3410_2012_512_paramSetA},
      {CALG_G28147, countingBytes(32), id_tc26_gost_28147_paramSetISO},
      {CALG_GR3412_2015_M, countingBytes(32), id_tc26_cipher_gost_3412_2015_M},
      {CALG_GR3412_2015_K, countingBytes(32), id_tc26_cipher_gost_3412_2015_K},
      {CALG_GOST_GENERIC_SECRET, countingBytes(101)},
      {CALG_ECDH, countingBytes(32), id_prime256v1},
      {CALG_AES_128, countingBytes(16)},
      {CALG_RC4, countingBytes(5)},
      {CALG_RSA_KEYX, privateKeyObject(OpensslKey{EVP_RSA_gen(1024)})},
      {CALG_ED25519, hex(kEd25519Seed)},
  };
  for (const Case& key : cases) {
    const std::string name = fmt::format("{:x}", key.algorithm);
    SCOPED_TRACE(name);
    const KeySpec spec = key.algorithm == CALG_ED25519 ? KeySpec::Signature : KeySpec::Exchange;
    ASSERT_OK(open(name, AcquireFlag::NewKeyset));
    ASSERT_OK(store(key.secret, {.algorithm = key.algorithm,
                                 .key_spec = spec,
                                 .params = FindeOIDPointer(spec == KeySpec::Signature ? id_Curve25519 : key.params),
                                 .cipher_params = FindeOIDPointer(key.cipher)}));
    for (int opening = 0; opening < 2; ++opening) {
      ASSERT_OK(open(name));
      EXPECT_EQ(carrier().stored.keys.primary.algorithm, key.algorithm);
      EXPECT_EQ(carrier().stored.header_version, is_gost_key_pair(key.algorithm) ? 2 : 4);
      EXPECT_EQ(valueOf(load(spec)), key.secret);
    }
  }
}

// A removable reader takes the classic files whatever the header, and there each cipher protects its own keys.
TEST_F(StoredKeys, MasterKeysOnARemovableReaderAreUnderTheirOwnCipher) {
  addDirectoryReaders({"stick"});
  container.carrier.reset();
  provider->carrier_layer.reset();
  provider->carrier_layer_made = false;
  ASSERT_OK(init_carrier_context(call));
  const std::tuple<ALG_ID, std::string_view, std::size_t> ciphers[] = {
      {CALG_G28147, id_Gost28147_89_RaredeRur_A_ParamSet, 4},
      {CALG_GR3412_2015_M, id_tc26_cipher_gost_3412_2015_M, 8},
      {CALG_GR3412_2015_K, id_tc26_cipher_gost_3412_2015_K, 16},
      {CALG_GOST_GENERIC_SECRET, "", 16}};
  for (const auto& [algorithm, params, checkLength] : ciphers) {
    const std::string name = fmt::format(R"(\\.\Directory stick\{:x})", algorithm);
    ASSERT_OK(open(name, AcquireFlag::NewKeyset));
    ASSERT_OK(
        store(gostSecret, {.algorithm = algorithm, .key_spec = KeySpec::Exchange, .params = FindeOIDPointer(params)}));
    ASSERT_OK(open(name));
    EXPECT_EQ(carrier().stored.password_check.size(), checkLength);
    EXPECT_EQ(valueOf(load(KeySpec::Exchange)), gostSecret);
  }
}

TEST_F(StoredKeys, AMasterKeyStaysAloneAndIsReplacedOnlyIfItSaysSo) {
  for (const bool rewritable : {false, true}) {
    const std::string name = rewritable ? "rewritable" : "permanent";
    NewKey key{.algorithm = CALG_AES_256, .key_spec = KeySpec::Exchange};
    key.attributes.set(KeyAttribute::Rewritable, rewritable);
    ASSERT_OK(open(name, AcquireFlag::NewKeyset));
    ASSERT_OK(store(countingBytes(32), key));

    ASSERT_OK(open(name));
    EXPECT_OK(store(countingBytes(32), key));
    EXPECT_STATUS(store(gostSecret, gostKey), NTE_BAD_ALGID);
    EXPECT_STATUS(store(countingBytes(32, 1), key), rewritable ? ERROR_SUCCESS : NTE_BAD_KEYSET);
    ASSERT_OK(open(name));
    EXPECT_EQ(valueOf(load(KeySpec::Exchange)), countingBytes(32, rewritable ? 1 : 0));
  }
}

TEST_F(StoredKeys, AUserProtectedKeyIsNeverWrittenSilently) {
  NewKey key = gostKey;
  key.attributes = KeyAttribute::UserProtected;
  ASSERT_OK(open("vault", AcquireFlag::NewKeyset));
  EXPECT_STATUS(store(gostSecret, key), NTE_SILENT_CONTEXT);
  EXPECT_TRUE(fs::is_empty(keysDirectory()));
  EXPECT_OK(store(gostSecret, gostKey));
}

TEST_F(StoredKeys, AKeyGivesThePublicKeyOfItsCertificateWithoutThePinWhereTheHeaderHoldsNone) {
  createGostContainer();
  ASSERT_OK(open("vault"));
  const KeyPtr key = valueOf(CreateUserCommonKey(call, container, KeySpec::Signature));
  CRYPT_KEY_PAIR& pair = *as_key_pair(key.get());
  ASSERT_OK(complete_public_key(call, container, pair));
  const Bytes info = valueOf(encode_public_key_info(valueOf(export_public_key_info(call, container, pair.slot))));
  ASSERT_OK(kcar_set_certificate(call, container, pair, certificateFor(info)));

  ASSERT_OK(DropContainerAuthentication(call, container));
  container.carrier.reset();
  container.carrier = valueOf(open_carrier(call, container, "vault", AcquireFlag::Silent));
  const KeyPtr reopened = valueOf(CreateUserCommonKey(call, container, KeySpec::Signature));
  CRYPT_KEY_PAIR& unloaded = *as_key_pair(reopened.get());
  EXPECT_STATUS(kcar_get_public_key(call, container, KeySpec::Signature), NTE_NO_KEY);
  EXPECT_OK(complete_public_key(call, container, unloaded));
  EXPECT_EQ(unloaded.public_key, pair.public_key);

  // A certificate of another key, which the header's fingerprint does not match, gives nothing of that key.
  const fs::path header = file("header.key");
  ASSERT_OK(open("other", AcquireFlag::NewKeyset));
  ASSERT_OK(store(countingBytes(32, 1), gostKey));
  const Bytes otherInfo = valueOf(encode_public_key_info(valueOf(export_public_key_info(call, container, pair.slot))));
  container.carrier.reset();
  amendHeader(
      readFileIfPresent(header).value(),
      [&](GostKeyContainerContent& content) { content.primary_certificate = certificateFor(otherInfo); }, header);
  container.carrier = valueOf(open_carrier(call, container, "vault", AcquireFlag::Silent));
  const KeyPtr misled = valueOf(CreateUserCommonKey(call, container, KeySpec::Signature));
  EXPECT_STATUS(complete_public_key(call, container, *as_key_pair(misled.get())), NTE_SILENT_CONTEXT);
  EXPECT_THAT(as_key_pair(misled.get())->public_key, testing::IsEmpty());
}

TEST_F(StoredKeys, HeadersThatBreakARuleAreRefused) {
  using Content = GostKeyContainerContent;
  const std::pair<void (*)(Content&), CspError> cases[] = {
      {[](Content& c) { c.format_algorithm.reset(); }, NTE_BAD_KEY_STATE},
      {[](Content& c) { c.format_algorithm->algorithm = id_RaredeRur_private_keys_v1; }, NTE_BAD_KEY_STATE},
      {[](Content& c) { c.format_algorithm->algorithm = id_RaredeRur_private_keys_v2_partof; }, NTE_BAD_KEY_STATE},
      {[](Content& c) { c.secondary_encryption_container_name = "other"; }, NTE_BAD_KEY_STATE},
      {[](Content& c) { c.primary_fingerprint->pop_back(); }, NTE_BAD_KEYSET},
      {[](Content& c) { c.primary_fingerprint->push_back(0); }, NTE_BAD_KEYSET},
      {[](Content& c) { c.password_check.reset(); }, NTE_BAD_KEYSET},
      {[](Content& c) { c.primary_key_parameters.algorithm->algorithm = "1.2.3"; }, NTE_BAD_KEYSET},
      {[](Content& c) { c.secondary_key_parameters = c.primary_key_parameters; }, NTE_BAD_KEYSET},
      {[](Content& c) { c.primary_key_parameters.attributes = NamedBits{0x2}; }, NTE_SILENT_CONTEXT},
  };
  createGostContainer();
  const Bytes original = readFileIfPresent(file("header.key")).value();
  for (const auto& row : cases) {
    amendHeader(original, row.first);
    EXPECT_STATUS(open("vault"), row.second) << &row - cases;
  }

  amendHeader(original, [](Content& c) { c.security_level = 2; });
  ASSERT_OK(open("vault"));
  EXPECT_STATUS(load(KeySpec::Signature), NTE_BAD_KEYSET);
  EXPECT_FALSE(carrier().stored.keys.are_loaded());

  const CarrierLock lock{carrier()};
  EXPECT_OK(read_header_info(call, container, carrier(), AlgorithmFilter::ProviderType));
  container.provider_type = PROV_RSA_AES;
  EXPECT_STATUS(read_header_info(call, container, carrier(), AlgorithmFilter::ProviderType), NTE_PROV_TYPE_NO_MATCH);
}

TEST_F(StoredKeys, AContainerWithoutASecondCopyGetsOneBeforeItsOnlyCopyIsTouched) {
  createGostContainer();
  amendHeader(readFileIfPresent(file("header.key")).value(), [](GostKeyContainerContent& content) {
    content.attributes.word = (header_attributes(content.attributes) - HeaderAttribute::MirrorPair).rawValue();
  });
  const Bytes primary = readFileIfPresent(file("primary.key")).value();
  replaceFile(file("primary.key"), asBytes("damaged"));
  ASSERT_OK(open("vault"));
  EXPECT_STATUS(load(KeySpec::Signature), SCARD_W_UNSUPPORTED_CARD);

  replaceFile(file("primary.key"), primary);
  fs::remove(file("primary2.key"));
  EXPECT_EQ(valueOf(load(KeySpec::Signature)), gostSecret);
  fs::remove(file("primary.key"));
  ASSERT_OK(open("vault"));
  EXPECT_EQ(valueOf(load(KeySpec::Signature)), gostSecret);
}

TEST_F(StoredKeys, KeyDataThatDoesNotUnwrapFailsWithoutAReasonOfItsOwn) {
  ASSERT_OK(open("vault", AcquireFlag::NewKeyset));
  ASSERT_OK(store(countingBytes(32), {.algorithm = CALG_GR3412_2015_K,
                                      .key_spec = KeySpec::Exchange,
                                      .params = FindeOIDPointer(id_tc26_cipher_gost_3412_2015_K)}));
  for (const char* name : {"primary.key", "primary2.key"}) {
    auto keys = der_decode<CspPrivateKeys>(readFileIfPresent(file(name)).value()).value();
    keys.value.mutableView()[0] ^= 1;
    replaceFile(file(name), der_encode(keys).value());
  }
  ASSERT_OK(open("vault"));
  EXPECT_STATUS(load(KeySpec::Exchange), NTE_FAIL);
}

TEST_F(StoredKeys, AHeaderIsImportedOnlyIntactAndOnlyOverNoKeys) {
  createGostContainer();
  const Bytes header = readFileIfPresent(file("header.key")).value();
  Bytes damaged = header;
  damaged.back() ^= 1;
  const auto import = [&](ByteView image) {
    const CarrierLock lock{carrier()};
    return import_header(call, container, carrier(), image);
  };

  ASSERT_OK(open("empty", AcquireFlag::NewKeyset));
  ASSERT_OK(kcar_load_container(call, container, carrier()));
  const auto before = filesIn();
  EXPECT_STATUS(import(damaged), CRYPT_E_HASH_VALUE);
  EXPECT_EQ(filesIn(), before);

  const Bytes indefiniteLength = concat(hex("3080"), ByteView{header}.subspan(2), hex("0000"));
  EXPECT_OK(import(indefiniteLength));
  EXPECT_STATUS(import(header), NTE_BAD_KEY_STATE);
  ASSERT_OK(open("empty"));
  EXPECT_EQ(carrier().stored.header_image, header);
}

// Stored containers depend on these values, which were worked out with independent tools.
TEST_F(StoredKeys, TheForeignCheckValuesAreFrozen) {
  ContainerContent content;
  content.salt = countingBytes(8, 1);
  const PasswordRecord password{kSoftwarePassword, SecretBytes{std::string_view{"1234"}}};
  const auto checkValue = [&](ProtectionScheme scheme) {
    content.protection = {scheme};
    return hexString(valueOf(get_passwd_universal_mac(call, container.generator(), content, &password)));
  };
  EXPECT_EQ(checkValue(ProtectionScheme::ForeignPbkdf2), "3d1f2460642e9794b95808fb15c9971a");
  EXPECT_EQ(checkValue(ProtectionScheme::Aes), "c40f3e29");
}

TEST(PublicKeys, ComeOutOfCertificatesInTheProvidersByteOrder) {
  const OpensslKey ecdsa{EVP_EC_gen("P-256")};
  const auto coordinate = [&](const char* name) {
    Bytes number = reversed(numberOf(ecdsa, name));
    number.resize(32);
    return number;
  };
  EXPECT_EQ(valueOf(parse_certificate_for_public_key(certificateOf(ecdsa))).public_key,
            concat(coordinate(OSSL_PKEY_PARAM_EC_PUB_X), coordinate(OSSL_PKEY_PARAM_EC_PUB_Y)));

  const OpensslKey edwards{EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, hex(kEd25519Seed).data(), 32)};
  const Bytes point = valueOf(parse_certificate_for_public_key(certificateOf(edwards))).public_key;
  EXPECT_EQ(hexString(point),
            std::string{"ce457677bd8627b1247c185372d413c520f6d0608de0972229349d2b9ae0d055"} + kEd25519Public);
  EXPECT_EQ(hexString(valueOf(get_fp_from_pubkey(CALG_ED25519, point))), "d75a980182b10ab7");

  EXPECT_STATUS(parse_certificate_for_public_key(hex("3000")), NTE_BAD_DATA);
}

TEST(PublicKeys, OfRsaTravelBetweenDerAndACarriersRecord) {
  const OpensslKey rsa{EVP_RSA_gen(1024)};
  const Bytes der = valueOf(parse_certificate_for_public_key(certificateOf(rsa))).public_key;
  const Bytes modulus = numberOf(rsa, OSSL_PKEY_PARAM_RSA_N);
  EXPECT_EQ(valueOf(get_len_from_rsa_pubkey(der)), 1024);
  EXPECT_EQ(valueOf(get_fp_from_pubkey(CALG_RSA_SIGN, der)), reversed(ByteView{modulus}.last(8)));

  CarrierRsaPublicKey record{};
  std::size_t size = 1031;
  EXPECT_STATUS(Carrier_DecodeAsn1blob(0, der, &record, size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 1032);
  ASSERT_OK(Carrier_DecodeAsn1blob(0, der, &record, size));
  EXPECT_EQ(record.exponent, 65537);
  EXPECT_EQ(valueOf(rsa_pubkey_to_asn1_blob(record)), der);

  const Bytes oversized = algorithms::encode_rsa_public_key({Bytes(1025, 1), 3});
  EXPECT_STATUS(Carrier_DecodeAsn1blob(0, oversized, &record, size), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace krsdk::test
