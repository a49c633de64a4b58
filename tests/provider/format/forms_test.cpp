#include "provider/containers/format/forms/forms.h"

#include "platform/base/byte_order.h"
#include "provider/algorithms/foreign_ciphers.h"
#include "provider/algorithms/kdf.h"
#include "provider/algorithms/key_wrap.h"
#include "provider/algorithms/mac.h"
#include "provider/algorithms/modes.h"
#include "provider/algorithms/modular.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/containers/format/header_encoding.h"
#include "provider/containers/format/pin_key.h"
#include "tests/support/bytes.h"
#include "tests/support/provider_test.h"

// What is written is opened here with the bare algorithms, not by the provider's own loader.

namespace krsdk::test {
namespace {

using namespace csp;
using namespace csp::algorithms;

struct Forms : ProviderTest {
  Forms() {
    plan.kind = ContainerKind::Password;
    plan.password_protected = plan.mirrored = plan.keys.has_keys = true;
    plan.cipher_params = FindeOIDPointer(id_tc26_gost_28147_paramSetISO);
    plan.hash_params = FindeOIDPointer(id_tc26_gost3411_2012_256);
    plan.protection = {ProtectionScheme::Gost28147, plan.cipher_params, plan.hash_params};
    plan.keys.primary = keyPair(CALG_GR3410_12_256, id_tc26_gost_3410_2012_256_paramSetA, scalar);
  }

  CARRIER_KEY keyPair(ALG_ID algorithm, std::string_view curveOid, ByteView key) {
    CARRIER_KEY slot{.key_spec = KeySpec::Signature, .algorithm = algorithm, .params = FindeOIDPointer(curveOid)};
    const Curve& curve = *slot.params->curve();
    slot.private_key = valueOf(CreateKeyMaterial(call, container.generator(), key, MaskKind::MULGFQ, curve.order()));
    slot.public_key = curve.multiply_base(key).value();
    slot.fingerprint = countingBytes(8, 0xF0);
    return slot;
  }

  KeyFileJob job() { return {call, container.generator(), plan, &pin, nullptr}; }

  const Bytes scalar = countingBytes(32, 1);
  const PasswordRecord pin{kSoftwarePassword, SecretBytes{std::string_view{"1234"}}, PasswordEncoding::Narrow};
  const Sbox& sbox = *find_sbox(id_tc26_gost_28147_paramSetISO);
  CONTAINER_SET_INFO plan;
};

TEST_F(Forms, HeaderOfTheSdksContainers) {
  plan.password_check = hex("c1c2c3c4");
  const Bytes content =
      hex("303e"
          "a00a06082a85030202250201"                            // Generation 2.
          "030206c0"                                            // A password, and a mirror pair.
          "301c030100"                                          // A signature key
          "a01706082a85030701010101300b06092a8503070102010101"  // on its curve.
          "8204c1c2c3c4"
          "8a08f0f1f2f3f4f5f6f7");
  EXPECT_EQ(hexString(der_encode(valueOf(format_header_version_1_2(plan))).value()),
            hexString(concat(hex("3046"), content, hex("0404"), gost28147_mac(sbox, Bytes(32), content))));
}

// Without it a reader would assume the default set, and could neither check the header nor decrypt the key.
TEST_F(Forms, HeaderNamesACipherSetThatIsNotTheDefault) {
  plan.cipher_params = FindeOIDPointer(id_Gost28147_89_RaredeRur_A_ParamSet);
  const GostKeyContainer header = valueOf(format_header_version_1_2(plan));
  const KeyParameters sets = valueOf(AlgorithmIdentifier_2_b(header.content.primary_key_parameters.algorithm.value()));
  EXPECT_EQ(sets.cipher, plan.cipher_params);
  EXPECT_EQ(sets.digest, plan.hash_params);
}

TEST_F(Forms, ClassicKeysAreMaskedAndThenEncrypted) {
  for (const auto& [algorithm, oid] : {std::pair{CALG_GR3410_12_256, id_tc26_gost_3410_2012_256_paramSetA},
                                       std::pair{CALG_GR3410_12_512, id_tc26_gost_3410_2012_512_paramSetA}}) {
    const ByteView order = Curve::find(oid)->order();
    const Bytes key = countingBytes(order.size(), 1);
    plan.keys.primary = keyPair(algorithm, oid, key);
    const KeyFileImages files = valueOf(format_classic_keys(job()));
    GostPrivateKeys keys = der_decode<GostPrivateKeys>(files.primary.view()).value();
    const GostPrivateMasks masks = der_decode<GostPrivateMasks>(files.masks.view()).value();

    ASSERT_EQ(masks.mask.size(), key.size());
    EXPECT_EQ(masks.random_status.size(), 12);
    EXPECT_EQ(masks.random_mac, gost28147_mac(sbox, masks.mask.view().last(32), masks.random_status.view()));
    const auto kek = EvaluateTxtPassWord(call, container.generator(), pin.text.view(), pin.encoding,
                                         masks.random_status.view(), *plan.hash_params, CALG_G28147);
    BlockCipher{{CipherAlgorithm::Gost28147, &sbox}, valueOf(DemaskKeyMaterial(valueOf(kek))).view()}.decrypt(
        keys.primary_key.mutableView());
    EXPECT_EQ(keys.primary_key, multiply_mod(key, masks.mask.view(), order));

    const KeyFileImages mirror = valueOf(format_classic_keys(job()));
    EXPECT_NE(mirror.primary, files.primary);
    EXPECT_EQ(mirror.primary.size(), files.primary.size());
  }
}

TEST_F(Forms, CspKeysAreWrappedTogether) {
  plan.protection = make_russian_pbkdf2_protection_params();
  const CspPrivateKeys alone = der_decode<CspPrivateKeys>(valueOf(format_csp_keys(job())).primary.view()).value();
  EXPECT_FALSE(alone.parameters || alone.mac_algorithm || alone.mac);

  const Bytes second = countingBytes(32, 2);
  plan.keys.secondary = keyPair(CALG_DH_GR3410_12_256_SF, id_tc26_gost_3410_2012_256_paramSetA, second);
  const KeyFileImages files = valueOf(format_csp_keys(job()));
  const CspPrivateKeys keys = der_decode<CspPrivateKeys>(files.primary.view()).value();
  const CspPrivateMasks masks = der_decode<CspPrivateMasks>(files.masks.view()).value();
  const ByteView mask = masks.value.view();
  ASSERT_EQ(mask.size(), 44);

  const BlockCipher macKey{{CipherAlgorithm::Kuznyechik}, mask.first(32)};
  EXPECT_EQ(masks.mac, omac(macKey, mask.subspan(32)));
  EXPECT_EQ(keys.parameters, hex("30080202010002020100"));
  EXPECT_EQ(keys.mac, omac(macKey, concat(keys.value.view(), keys.parameters.value())));

  const SecretBytes kek =
      pbkdf2(DigestAlgorithm::Streebog512, hex("31000000320000003300000034000000"), mask.first(32), 2000, 64);
  SecretBytes plain = kimp15({CipherAlgorithm::Kuznyechik}, kek.view(), mask.subspan(32, 8), keys.value.view()).value();
  xor_into(plain.mutableView(), concat(mask.first(32), mask.first(32)));
  EXPECT_EQ(toBytes(plain.view()), concat(scalar, second));
}

TEST_F(Forms, ForeignKeysAreEnvelopedInAToken) {
  plan.keys.primary = keyPair(CALG_ECDSA, id_prime256v1, scalar);
  const KeyFileImages files = valueOf(format_foreign_keys(job()));
  const ForeignPrivateMasks masks = der_decode<ForeignPrivateMasks>(files.masks.view()).value();
  EXPECT_EQ(masks.random_mac, omac({{CipherAlgorithm::Aes}, masks.random_key.view()}, masks.random_status.view()));

  const AuthenticatedData data = der_decode<AuthenticatedData>(files.primary.view()).value();
  const Bytes& content = data.encap_content_info.content.value();
  const PKCS15Token token = der_decode<PKCS15Token>(content).value();
  const auto params = der_decode<PBKDF2Params>(token.key_management_info.value().at(0).password_algorithm.parameters);
  const SecretBytes kek = pbkdf2(DigestAlgorithm::Sha256, asBytes("1234"), params.value().salt, 1991, 32);
  const auto unwrap = [&](const std::vector<KEKRecipientInfo>& recipients) {
    return aes_unwrap(AesWrap::Padded, kek.view(), recipients.at(0).encrypted_key).value();
  };

  const Bytes attributes = concat(hex("314b301806092a864886f70d010903310b06092a864886f70d010701"
                                      "302f06092a864886f70d01090431220420"),
                                  digest(DigestAlgorithm::Sha256, {content}).view());
  EXPECT_EQ(der_encode(data.auth_attributes.value()), attributes);
  EXPECT_EQ(data.mac, toBytes(hmac(DigestAlgorithm::Sha256, unwrap(data.recipient_infos).view(), {attributes}).view()));

  const PKCS15KeyObject& object = token.keys.at(0);
  EXPECT_EQ(object.attributes.id, toBytes(digest(DigestAlgorithm::Sha256, {plan.keys.primary.public_key}).view()));
  const EncryptedContentInfo& encrypted = object.value.encrypted_content_info;
  Bytes plain = encrypted.encrypted_content.value();
  decrypt_message({{CipherAlgorithm::Aes}, unwrap(object.value.recipient_infos).view()}, Mode::Cbc,
                  der_decode<Bytes>(encrypted.content_encryption_algorithm.parameters).value(), plain);
  EXPECT_EQ(plain, concat(hex("0220"), reversed(scalar), Bytes(14, 14)));
}

}  // namespace
}  // namespace krsdk::test
