#include "provider/algorithms/kdf.h"
#include "provider/algorithms/mac.h"
#include "provider/algorithms/modular.h"
#include "provider/algorithms/signature.h"
#include "provider/keys/blobs/key_transfer.h"
#include "tests/provider/algorithms/cipher_answers.h"
#include "tests/provider/algorithms/curve_answers.h"
#include "tests/provider/session/session_test.h"

namespace krsdk::test {
namespace {

using namespace csp::algorithms;

constexpr std::uint32_t kMagic = 0x3147414D;
const char* const kParameters256A = "300b06092a8503070102010101";
const char* const kParameters512A = "301506092a850307010201020106082a85030701010203";

Bytes publicKeyBlob(ALG_ID algorithm, const char* parameters, ByteView point) {
  return concat(blobHeader(PUBLICKEYBLOB, algorithm), words({kMagic, 8 * sizeOf(point)}), hex(parameters), point);
}

struct KeyPairBlob : SessionTest {
  /// A 512-bit exchange key as a peer would send it, under a multiplicative mask.
  Bytes maskedPrivateKeyBlob(ByteView key, ByteView mask) const {
    const Bytes ukm = countingBytes(8);
    const BlockCipher cipher = gost28147(kdf_256(kekValue, kKeyWrapLabel, ukm).view());
    const ByteView q = Curve::find("1.2.643.7.1.2.1.2.1")->order();
    csp::GostKeyTransferContent content{.ukm = ukm,
                                        .encrypted_key = toBytes(multiply_mod(key, mask, q).view()),
                                        .encrypted_mask = toBytes(mask),
                                        .key_mac = gost28147_mac(*cipher.spec().sbox, cipher.key(), key, ukm),
                                        .attributes = 1 << 2,
                                        .algorithm = {"1.2.643.7.1.1.6.2", hex(kParameters512A)}};
    cipher.encrypt(content.encrypted_key);
    cipher.encrypt(*content.encrypted_mask);
    const Bytes mac = gost28147_mac(*cipher.spec().sbox, cipher.key(), csp::encode_key_transfer_content(content), ukm);
    return concat(blobHeader(PRIVATEKEYBLOB, CALG_DH_GR3410_12_512_SF), words({kMagic, 64}),
                  csp::encode_key_transfer(content, mac));
  }

  Key agreedKey(const VkoAnswer& answer) const {
    const Key own = imported(maskedPrivateKeyBlob(hex(answer.private_key), countingBytes(64, 3)), kek);
    return imported(publicKeyBlob(CALG_GR3410_12_512, kParameters512A, hex(answer.peer_key)), own);
  }

  const Bytes kekValue = countingBytes(32, 1);
  const Key kek = kekWith(kekValue, CALG_RUR12_EXPORT);
};

TEST_F(KeyPairBlob, APublicKeyTravelsWholeCompressedOrWithoutParameters) {
  const Bytes point = hex(kSignatureAnswers[1].public_key);
  const Bytes blob = publicKeyBlob(CALG_GR3410_12_256, kParameters256A, point);
  const Key key = imported(blob, 0);
  EXPECT_EQ(exported(key, 0, PUBLICKEYBLOB), blob);
  expectDamageRefused(blob, 0, 8);

  const Bytes compressed = exported(key, 0, PUBLICKEYBLOB, CRYPT_COMPRESSED_POINT);
  EXPECT_EQ(compressed,
            publicKeyBlob(CALG_GR3410_12_256, kParameters256A, concat(ByteView{point}.first(32), Bytes{2})));
  EXPECT_EQ(exported(imported(compressed, 0), 0, PUBLICKEYBLOB), blob);
  // The length counts the bits of the point as it travels.
  for (const std::uint32_t bits : {256U, 512U}) {
    Bytes altered = compressed;
    storeLittleEndian(MutableByteView{altered}.subspan(12, 4), bits);
    EXPECT_EQ(tryImport(altered, 0), NTE_BAD_DATA) << bits;
  }

  // A public import key lends its parameters, and is added to the point.
  const Bytes bare = exported(key, 0, PUBLICKEYBLOB, CRYPT_NO_PARAMETERS);
  EXPECT_EQ(bare, publicKeyBlob(CALG_GR3410_12_256, "", point));
  EXPECT_EQ(tryImport(bare, 0, CRYPT_NO_PARAMETERS), NTE_BAD_DATA);
  const Bytes doubled = Curve::find(kSignatureAnswers[1].curve)->add(point, point).value();
  EXPECT_EQ(exported(imported(bare, key, CRYPT_NO_PARAMETERS), 0, PUBLICKEYBLOB),
            publicKeyBlob(CALG_GR3410_12_256, kParameters256A, doubled));
  EXPECT_EQ(tryImport(publicKeyBlob(CALG_GR3410_12_256, "0500", point), 0), NTE_BAD_PUBLIC_KEY);
  EXPECT_EQ(tryImport(publicKeyBlob(CALG_GR3410_12_256, "0500", point), key), ERROR_SUCCESS);
}

TEST_F(KeyPairBlob, APrivateKeyIsImportedTwiceUnderOneKeyAndSigns) {
  const Key original = generateKey(context, CALG_GR3410_12_256, CRYPT_EXPORTABLE);
  const Bytes info = publicKeyInfo(context);
  const Bytes ukm = get(kek, KP_IV);
  const Bytes blob = exported(original, kek, PRIVATEKEYBLOB);
  for (int round = 0; round < 2; ++round) {
    generateKey(context, CALG_GR3410_12_256);
    ASSERT_EQ(trySet(kek, KP_IV, Bytes(8, 0xEE)), ERROR_SUCCESS);
    imported(blob, kek);
    EXPECT_EQ(get(kek, KP_IV), ukm);  // The transfer's UKM.
    EXPECT_EQ(publicKeyInfo(context), info);
    const Bytes signature = signMessage(context, asBytes("pay"));
    EXPECT_TRUE(CryptVerifySignatureA(hashOf(context, asBytes("pay")), signature.data(), sizeOf(signature), original,
                                      nullptr, 0));
  }
  expectDamageRefused(blob, kek, 16);
}

// A long-term key that a caller imports stays inside unless the caller says otherwise, whatever its kind, and also once
// it is stored in a container.
TEST_F(KeyPairBlob, AnImportedKeyIsExportableOnlyIfTheCallerAsks) {
  for (const ALG_ID algorithm : {CALG_GR3410_12_256, CALG_DH_GR3410_12_512_SF}) {
    SCOPED_TRACE(testing::Message{} << std::hex << algorithm);
    const Bytes blob = exported(generateKey(context, algorithm, CRYPT_EXPORTABLE), kek, PRIVATEKEYBLOB);
    const Key kept = imported(blob, kek);
    EXPECT_EQ(getNumber(kept, KP_PERMISSIONS) & CRYPT_EXPORT, 0U);
    EXPECT_EQ(tryExport(kept, kek, PRIVATEKEYBLOB), NTE_BAD_KEY_STATE);
    EXPECT_EQ(tryExport(imported(blob, kek, CRYPT_EXPORTABLE), kek, PRIVATEKEYBLOB), ERROR_SUCCESS);
  }

  const Bytes blob = exported(generateKey(context, CALG_GR3410_12_256, CRYPT_EXPORTABLE), kek, PRIVATEKEYBLOB);
  {
    const Context container = acquire("label", CRYPT_NEWKEYSET | CRYPT_SILENT);
    const Key wrapping = keyOf(container, kekValue);
    set(wrapping, KP_ALGID, CALG_RUR12_EXPORT);
    Key key;
    check(CryptImportKey(container, blob.data(), sizeOf(blob), wrapping, 0, key.out()));
  }
  Key stored;
  check(CryptGetUserKey(acquire("label", CRYPT_SILENT), AT_SIGNATURE, stored.out()));
  EXPECT_EQ(getNumber(stored, KP_PERMISSIONS) & CRYPT_EXPORT, 0U);
}

TEST_F(KeyPairBlob, AShortBufferIsToldTheLength) {
  const Key key = generateKey(context, CALG_GR3410_12_256, CRYPT_EXPORTABLE);
  for (const std::uint32_t type : {PUBLICKEYBLOB, PRIVATEKEYBLOB}) {
    Bytes buffer(10);
    std::uint32_t length = sizeOf(buffer);
    EXPECT_EQ(errorOf(CryptExportKey(key, kek, type, 0, buffer.data(), &length)), ERROR_MORE_DATA);
    EXPECT_EQ(length, exported(key, kek, type).size());
  }
}

TEST_F(KeyPairBlob, TheLongerAKeyLivesTheStrongerTheWrapThatItNeeds) {
  const struct {
    ALG_ID key;
    ALG_ID wrap;
    std::uint32_t result;
  } cases[] = {
      {CALG_DH_GR3410_12_256_EPHEM, CALG_SIMPLE_EXPORT, ERROR_SUCCESS},
      {CALG_DH_GR3410_12_512_EPHEM, CALG_G28147, ERROR_SUCCESS},
      {CALG_DH_GR3410_12_256_SF, CALG_SIMPLE_EXPORT, NTE_BAD_KEY_STATE},
      {CALG_GR3410EL, CALG_RUR_EXPORT, ERROR_SUCCESS},
      {CALG_GR3410_12_256, CALG_RUR_EXPORT, NTE_BAD_KEY_STATE},
      {CALG_DH_GR3410_12_512_SF, CALG_RUR12_EXPORT, ERROR_SUCCESS},
  };
  for (const auto& [algorithm, wrap, result] : cases) {
    SCOPED_TRACE(testing::Message{} << std::hex << algorithm << " under " << wrap);
    const Key key = generateKey(context, algorithm, CRYPT_EXPORTABLE);
    const Key wrapping = kekWith(kekValue, wrap);
    EXPECT_EQ(tryExport(key, wrapping, PRIVATEKEYBLOB), result);
    if (result == ERROR_SUCCESS) {
      const Key copy = imported(exported(key, wrapping, PRIVATEKEYBLOB), wrapping);
      EXPECT_EQ(getNumber(copy, KP_ALGID), algorithm);
      EXPECT_EQ(exported(copy, 0, PUBLICKEYBLOB), exported(key, 0, PUBLICKEYBLOB));
    }
  }
  EXPECT_EQ(tryExport(generateKey(context, CALG_GR3410_12_256), kek, PRIVATEKEYBLOB), NTE_BAD_KEY_STATE);
}

TEST_F(KeyPairBlob, AnAuthenticTransferOfTheWrongLengthIsRefused) {
  EXPECT_EQ(tryImport(maskedPrivateKeyBlob(countingBytes(64), countingBytes(128)), kek), NTE_BAD_DATA);
  EXPECT_EQ(tryImport(maskedPrivateKeyBlob(countingBytes(64), Bytes(64)), kek), NTE_BAD_DATA);
}

// RFC 9189, appendix A.2.2: the agreement and the wrap under its result.
TEST_F(KeyPairBlob, AnAgreedKeyOpensThePublishedBlobEvenAfterADamagedOne) {
  const auto& answer = kKeyWrapAnswers[1];
  const Key agreed = agreedKey(kVkoAnswers[4]);
  set(agreed, KP_ALGID, CALG_RUR_EXPORT);
  const Bytes blob = concat(blobHeader(SIMPLEBLOB, CALG_G28147), words({0x374A51FD, CALG_G28147}), hex(answer.ukm),
                            hex(answer.wrapped), hex("300b06092a8503070102050101"));
  EXPECT_EQ(tryImport(blob, agreed, CRYPT_NOKEYWLOCK), NTE_BAD_FLAGS);
  Bytes damaged = blob;
  damaged[16] ^= 1;
  EXPECT_EQ(tryImport(damaged, agreed), NTE_BAD_DATA);

  const Key secret = imported(blob, agreed, CRYPT_EXPORTABLE);
  EXPECT_EQ(fingerprintOf(secret), fingerprintOf(hex(answer.secret)));
  set(agreed, KP_IV_BLOB, hex(answer.ukm));
  EXPECT_EQ(exported(secret, agreed, SIMPLEBLOB), blob);
  EXPECT_EQ(tryImport(blob, agreed), ERROR_SUCCESS);
}

TEST_F(KeyPairBlob, AnAgreedKeyBecomesACipherKey) {
  for (const ALG_ID algorithm : {CALG_G28147, CALG_GR3412_2015_M, CALG_GR3412_2015_K, CALG_SYMMETRIC_512}) {
    const VkoAnswer& answer = kVkoAnswers[algorithm == CALG_SYMMETRIC_512 ? 1 : 0];
    const Key key = agreedKey(answer);
    set(key, KP_IV_BLOB, hex(answer.ukm));
    set(key, KP_ALGID, algorithm);
    EXPECT_EQ(fingerprintOf(key), fingerprintOf(hex(answer.output)));
    if (algorithm != CALG_SYMMETRIC_512) {
      const Key same = keyWith(hex(answer.output), algorithm);
      set(same, KP_IV_BLOB, get(key, KP_IV));
      EXPECT_EQ(encrypted(key, Bytes(40)), encrypted(same, Bytes(40)));
    }
  }
}

TEST_F(KeyPairBlob, AgreementNeedsTheRightAndOneCurve) {
  const Bytes peer = exported(generateKey(context, CALG_DH_GR3410_12_256_EPHEM), 0, PUBLICKEYBLOB);
  EXPECT_EQ(tryImport(peer, generateKey(context, CALG_GR3410_12_256)), NTE_PERM);
  EXPECT_EQ(tryImport(peer, generateKey(context, CALG_DH_GR3410_12_512_EPHEM)), NTE_BAD_DATA);
  EXPECT_EQ(tryImport(peer, kek), NTE_BAD_ALGID);
  EXPECT_EQ(trySet(imported(peer, generateKey(context, CALG_DH_GR3410_12_256_EPHEM)), KP_ALGID, CALG_KEXP_2015_K),
            NTE_BAD_ALGID);
}

TEST_F(KeyPairBlob, EcdhPeersArriveAtOneSecret) {
  const Key alice = generateKey(context, CALG_ECDH_EPHEM);
  const Key bob = generateKey(context, CALG_ECDH_EPHEM);
  const Key secret = imported(exported(bob, 0, PUBLICKEYBLOB), alice);
  EXPECT_EQ(getNumber(secret, KP_ALGID), CALG_GENERIC_SECRET);
  EXPECT_EQ(fingerprintOf(secret),
            fingerprintOf(imported(exported(alice, 0, PUBLICKEYBLOB, CRYPT_NO_PARAMETERS), bob, CRYPT_NO_PARAMETERS)));
}

}  // namespace
}  // namespace krsdk::test
