#include <gtest/gtest.h>

#include "provider/algorithms/foreign_ciphers.h"
#include "provider/algorithms/kdf.h"
#include "provider/algorithms/modes.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/pins/presentation.h"
#include "provider/containers/foreign/token.h"
#include "provider/containers/load/key_access.h"
#include "provider/containers/write/store_key.h"
#include "tests/support/bytes.h"
#include "tests/support/key_container.h"

namespace krsdk::test {
namespace {

using namespace csp;
using algorithms::AesWrap;
using algorithms::DigestAlgorithm;

constexpr const char* kPin = "1234";

struct RemovableMedium {
  RemovableMedium() {
    EXPECT_OK(support_registry_delete_section(R"(\config\KeyDevices\DUZUREV)"));
    addDirectoryReaders({"A"});
  }
};

/// A removable medium keeps foreign keys in the foreign form.
struct ForeignContainer : RemovableMedium, ProviderTest {
  ForeignContainer() {
    container.flags = AcquireFlag::Silent;
    EXPECT_OK(init_carrier_context(call));
  }

  void open(const std::string& name, Flags<AcquireFlag> flags = {}) {
    container.carrier.reset();
    container.carrier = valueOf(open_carrier(call, container, name, flags | AcquireFlag::Silent));
    const CarrierLock lock{*container.carrier};
    EXPECT_OK(ShowTextPassword(call, container, *container.carrier, AuthKind::Container, kPin, 0));
  }

  void store(ByteView secret, const NewKey& key) {
    const auto material = valueOf(CreateKeyMaterial(call, container.generator(), secret, MaskKind::ADD2));
    EXPECT_OK(kcar_set_material(call, container, *container.carrier, material, key));
  }

  Expected<Bytes> load(KeySpec spec) {
    ASSIGN_OR_RETURN(const StoredKey key, kcar_get_material_with_public(call, container, *container.carrier, spec));
    return toBytes(valueOf(DemaskKeyMaterial(key.private_key)).view());
  }

  std::filesystem::path file(const char* name) const {
    const auto files = filesIn(sandboxDirectory() / "A");
    const auto found =
        std::ranges::find_if(files, [name](const auto& entry) { return entry.first.filename() == name; });
    return sandboxDirectory() / "A" / found->first;
  }

  const NewKey ecdsa{.algorithm = CALG_ECDSA, .key_spec = KeySpec::Signature, .params = FindeOIDPointer(id_prime256v1)};
};

TEST_F(ForeignContainer, GivesBackEveryKindOfKey) {
  const NewKey ecdh{.algorithm = CALG_ECDH, .key_spec = KeySpec::Exchange, .params = ecdsa.params};
  const NewKey eddsa{
      .algorithm = CALG_ED25519, .key_spec = KeySpec::Signature, .params = FindeOIDPointer(id_Curve25519)};
  const NewKey aes{.algorithm = CALG_AES_256, .key_spec = KeySpec::Exchange};
  const auto secretOf = [](const NewKey& key) { return countingBytes(32, static_cast<std::uint8_t>(key.algorithm)); };

  for (const std::vector<NewKey>& keys : {std::vector{ecdsa, ecdh}, {eddsa}, {aes}}) {
    const std::string name = std::to_string(keys.front().algorithm);
    open(name, AcquireFlag::NewKeyset);
    for (const NewKey& key : keys) {
      store(secretOf(key), key);
    }
    open(name);
    for (const NewKey& key : keys) {
      EXPECT_EQ(valueOf(load(key.key_spec)), secretOf(key)) << name;
    }
  }
  for (const auto& [path, content] : filesIn(sandboxDirectory() / "A")) {
    EXPECT_TRUE(path.filename() != "primary.key" || der_decode<AuthenticatedData>(content)) << path;
  }
}

TEST_F(ForeignContainer, LoadsFromItsMirrorAndFailsWithoutEither) {
  open("abc", AcquireFlag::NewKeyset);
  store(countingBytes(32), ecdsa);
  const auto spoilMasks = [&](const char* name) {
    Bytes masks = readFileIfPresent(file(name)).value();
    masks.back() ^= 1;
    replaceFile(file(name), masks);
  };
  spoilMasks("masks.key");
  open("abc");
  EXPECT_EQ(valueOf(load(KeySpec::Signature)), countingBytes(32));

  spoilMasks("masks.key");
  spoilMasks("masks2.key");
  open("abc");
  EXPECT_STATUS(load(KeySpec::Signature), NTE_BAD_KEY_STATE);
  replaceFile(file("masks.key"), {});
  replaceFile(file("masks2.key"), {});
  EXPECT_STATUS(load(KeySpec::Signature), NTE_BAD_KEY_STATE);
}

TEST(ProtectedForeignContainer, OpensOnlyWithTheContainerThatProtectsIt) {
  const RemovableMedium medium;
  {
    const Context protector = newContainer("protector");
    generateKey(protector, AT_KEYEXCHANGE);
    const Context context = newContainer("abc", kPin);
    generateKey(context, CALG_ECDSA);
    CRYPT_PIN_DESCRIPTOR descriptor{CRYPT_PIN_CONTAINER, {}};
    descriptor.context = protector;
    ASSERT_EQ(setParameter(context, PP_CHANGE_PIN, &descriptor), ERROR_SUCCESS);
  }
  const auto sign = [] {
    const Context context = openContainer("abc");
    Bytes signature(64);
    auto length = static_cast<std::uint32_t>(signature.size());
    return errorOf(
        CryptSignHashA(hashOf(context, {}, CALG_SHA_256), AT_SIGNATURE, nullptr, 0, signature.data(), &length));
  };
  EXPECT_EQ(sign(), ERROR_SUCCESS);
  ASSERT_EQ(acquireError("protector", CRYPT_DELETEKEYSET | CRYPT_SILENT), ERROR_SUCCESS);
  EXPECT_EQ(sign(), SCARD_W_WRONG_CHV);
}

/// A token as another writer might make it: two keys from the PIN, and wraps that this provider never writes.
struct ForeignToken : testing::Test {
  ForeignToken() {
    slots.has_keys = true;
    slots.primary.algorithm = CALG_ECDSA;
    slots.primary.params = FindeOIDPointer(id_prime256v1);
    slots.primary.public_key = slots.primary.params->curve()->multiply_base(scalar).value();
  }

  static Bytes sha256(ByteView data) { return toBytes(algorithms::digest(DigestAlgorithm::Sha256, {data}).view()); }

  /// The identifier is also the salt.
  static KeyManagementInfo entry(std::uint8_t id) {
    return {{id}, {std::string{id_PBKDF2}, der_encode(PBKDF2Params{Bytes(8, id), 3, {}, {}}).value()}};
  }

  static KEKRecipientInfo wrapped(ByteView key, std::uint8_t id, std::string_view oid, std::size_t kekSize) {
    const SecretBytes kek = algorithms::pbkdf2(DigestAlgorithm::Sha1, asBytes(kPin), Bytes(8, id), 3, kekSize);
    return {.kekid = {{id}},
            .key_encryption_algorithm = {std::string{oid}},
            .encrypted_key = algorithms::aes_wrap(AesWrap::Plain, kek.view(), key)};
  }

  PKCS15Token token(ByteView number) const {
    const Bytes contentKey = countingBytes(32, 50);
    const Bytes iv = countingBytes(16, 90);
    Bytes content = toBytes(encode_ec_private_key(number).view());
    const std::size_t padding = iv.size() - content.size() % iv.size();
    append(content, Bytes(padding, static_cast<std::uint8_t>(padding)));
    algorithms::encrypt_message({{algorithms::CipherAlgorithm::Aes}, contentKey}, algorithms::Mode::Cbc, iv, content);

    PKCS15KeyObject object{.type = PKCS15KeyObject::Type::EcPrivateKey};
    object.attributes = {
        .id = sha256(slots.primary.public_key), .usage = {usage_of(object.type).rawValue()}, .native = false};
    object.value.recipient_infos = {wrapped(contentKey, 2, id_aes128_wrap, 16)};
    object.value.encrypted_content_info = {
        std::string{id_data}, {std::string{id_aes256_CBC}, der_encode(iv).value()}, content};
    return {.key_management_info = {{entry(1), entry(2)}}, .keys = {object}};
  }

  static AuthenticatedData seal(const PKCS15Token& token, std::string_view digestAttribute = id_messageDigest) {
    const Bytes macKey = countingBytes(32, 10);
    const Bytes content = der_encode(token).value();
    const Attributes attributes{{std::string{digestAttribute}, {{der_encode(sha256(content)).value()}}}};
    const SecretBytes mac = algorithms::hmac(DigestAlgorithm::Sha256, macKey, {der_encode(attributes).value()});
    return {.recipient_infos = {wrapped(macKey, 1, id_aes256_wrap, 32)},
            .mac_algorithm = {std::string{id_hmacWithSHA256}},
            .digest_algorithm = AlgorithmIdentifier{std::string{id_sha256}},
            .encap_content_info = {std::string{pkcs15_ct_PKCS15Token}, content},
            .auth_attributes = attributes,
            .mac = toBytes(mac.view())};
  }

  auto open(const AuthenticatedData& file, const char* pin = kPin) const {
    return open_token(file, asBytes(pin), slots);
  }

  const Bytes scalar = countingBytes(32, 1);
  KeySlots slots;
};

TEST_F(ForeignToken, OpensOnlyIntactAndUnderItsPin) {
  AuthenticatedData file = seal(token(scalar));
  EXPECT_EQ(toBytes(valueOf(open(file)).at(0).view()), scalar);
  EXPECT_STATUS(open(file, "4321"), NTE_FAIL);
  file.mac.back() ^= 1;
  EXPECT_STATUS(open(file), NTE_BAD_HASH);

  file = seal(token(scalar));
  file.encap_content_info.content = der_encode(token(countingBytes(32, 2)));
  EXPECT_STATUS(open(file), NTE_FAIL);
  EXPECT_STATUS(open(seal(token(scalar), "1.2.3")), NTE_FAIL);

  PKCS15Token withoutKey = token(scalar);
  (*withoutKey.key_management_info)[1].password_algorithm.parameters =
      der_encode(PBKDF2Params{Bytes(8, 2), 0, {}, {}}).value();
  EXPECT_STATUS(open(seal(withoutKey)), NTE_NO_MEMORY);
}

TEST_F(ForeignToken, RefusesKeysThatAreNotTheHeadersOwn) {
  EXPECT_STATUS(open(seal(token(countingBytes(33, 1)))), NTE_BAD_KEY_STATE);
  EXPECT_STATUS(open(seal(token(Bytes(32, 0xFF)))), NTE_BAD_KEY_STATE);

  const std::function<void(PKCS15Token&)> faults[] = {
      [](PKCS15Token& token) { token.keys.clear(); },
      [](PKCS15Token& token) { token.keys.push_back(token.keys[0]); },
      [](PKCS15Token& token) { token.keys[0].attributes.id = sha256({}); },
      [](PKCS15Token& token) { token.keys[0].attributes.native = true; },
      [](PKCS15Token& token) { token.keys[0].attributes.usage.word |= static_cast<std::uint32_t>(KeyUsage::Verify); },
      [](PKCS15Token& token) { token.keys[0].type = PKCS15KeyObject::Type::SecretKey; },
      [](PKCS15Token& token) { token.keys[0].value.recipient_infos[0].kekid = {{1}}; },
      [](PKCS15Token& token) { token.keys[0].value.recipient_infos[0].encrypted_key.resize(7); },
      [](PKCS15Token& token) { token.keys[0].value.encrypted_content_info.encrypted_content->pop_back(); },
  };
  for (const auto& fault : faults) {
    PKCS15Token faulty = token(scalar);
    fault(faulty);
    EXPECT_STATUS(open(seal(faulty)), NTE_BAD_KEY_STATE) << &fault - faults;
  }
}

}  // namespace
}  // namespace krsdk::test
