#include "provider/algorithms/digest.h"
#include "provider/algorithms/key_wrap.h"
#include "provider/algorithms/mgm.h"
#include "provider/keys/blobs/export_key.h"
#include "provider/keys/session/session_key.h"
#include "tests/provider/algorithms/cipher_answers.h"
#include "tests/provider/session/session_test.h"
#include "tests/support/provider_test.h"

namespace krsdk::test {
namespace {

using namespace csp::algorithms;

constexpr std::uint32_t kMagic = 0x374A51FD;
constexpr std::size_t kHeaderSize = 16;
const char* const kParametersA = "300906072a850302021f01";
const char* const kParametersZ = "300b06092a8503070102050101";

Bytes simpleBlob(ByteView ukm, ByteView wrapped, const char* parameters, std::uint32_t wrap = CALG_G28147) {
  return concat(blobHeader(SIMPLEBLOB, CALG_G28147), words({kMagic, wrap}), ukm, wrapped, hex(parameters));
}

using SessionBlob = SessionTest;

TEST_F(SessionBlob, TheBridgesBlobGivesAnHmacKey) {
  const Bytes value = countingBytes(32);
  const Key kek = generateKey(context, CALG_G28147, CRYPT_EXPORTABLE);
  set(kek, KP_PADDING, ZERO_PADDING);
  const Key forMac = duplicate(kek);
  set(forMac, KP_IV_BLOB, Bytes(8));
  const Key forEcb = duplicate(kek);
  set(forEcb, KP_MODE, CRYPT_MODE_ECB);
  const Bytes mac = hashValue(hashOf(context, value, CALG_G28147_MAC, forMac));
  Bytes blob = simpleBlob(Bytes(8), concat(encrypted(forEcb, value), mac), kParametersA);
  ASSERT_EQ(blob.size(), 71U);

  EXPECT_EQ(tryImport(blob, kek), NTE_BAD_KEY);
  set(kek, KP_ALGID, CALG_RUR_EXPORT);
  EXPECT_EQ(tryImport(blob, kek), NTE_BAD_DATA);
  set(kek, KP_ALGID, CALG_SIMPLE_EXPORT);
  const Key key = imported(blob, kek);
  EXPECT_EQ(
      hexString(hashValue(hashOf(context, hex("0126bdb87800af214341456563780100"), CALG_GR3411_2012_256_HMAC, key))),
      "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9");
  EXPECT_STREQ(reinterpret_cast<const char*>(get(key, KP_CIPHEROID).data()), kSboxA);

  EXPECT_EQ(tryImport(ByteView{blob}.first(7), kek), NTE_BAD_DATA);
  EXPECT_EQ(tryImport(ByteView{blob}.first(15), kek), NTE_BAD_ALGID);
  EXPECT_EQ(tryImport(ByteView{blob}.first(59), kek), NTE_BAD_DATA);
  EXPECT_EQ(tryImport(blob, 0), NTE_FAIL);
  EXPECT_EQ(tryImport(blobHeader(PLAINTEXTKEYBLOB, CALG_G28147), kek), NTE_BAD_TYPE);
  blob[56] ^= 1;
  EXPECT_EQ(tryImport(blob, kek), NTE_BAD_DATA);
  set(kek, KP_PERMISSIONS, CRYPT_EXPORT_KEY);
  EXPECT_EQ(tryImport(blob, kek), NTE_PERM);
}

TEST_F(SessionBlob, DiversifiedWrapsGiveThePublishedAnswers) {
  for (const auto& answer : kKeyWrapAnswers) {
    SCOPED_TRACE(answer.source);
    const Key kek = kekWith(hex(answer.key), answer.by_kdf ? CALG_RUR12_EXPORT : CALG_RUR_EXPORT);
    const Bytes blob = simpleBlob(hex(answer.ukm), hex(answer.wrapped), kParametersZ);
    set(kek, KP_IV_BLOB, hex(answer.ukm));
    EXPECT_EQ(exported(keyWith(hex(answer.secret)), kek, SIMPLEBLOB, CRYPT_NOKEYWLOCK), blob);
    EXPECT_EQ(exported(keyWith(hex(answer.secret)), kek, SIMPLEBLOB), blob);
    EXPECT_NE(get(kek, KP_IV), hex(answer.ukm));
    EXPECT_EQ(fingerprintOf(imported(blob, kek)), fingerprintOf(hex(answer.secret)));

    const Bytes withoutMagic = concat(blobHeader(SIMPLEBLOB, CALG_G28147, 0), ByteView{blob}.subspan(12));
    EXPECT_EQ(fingerprintOf(imported(withoutMagic, kek)), fingerprintOf(hex(answer.secret)));
  }
}

TEST_F(SessionBlob, Kexp15GivesThePublishedAnswers) {
  for (const auto& answer : kKexp15Answers) {
    const ALG_ID wrap = answer.cipher == CipherAlgorithm::Magma ? CALG_KEXP_2015_M : CALG_KEXP_2015_K;
    const Key kek = kekWith(hex(answer.keys), wrap, CALG_SYMMETRIC_512);
    set(kek, KP_IV_BLOB, hex(answer.iv));
    EXPECT_EQ(exported(keyWith(hex(answer.secret)), kek, SIMPLEBLOB),
              concat(blobHeader(SIMPLEBLOB, CALG_G28147), words({kMagic, wrap}), hex(answer.iv), hex(answer.exported)));
    EXPECT_EQ(tryExport(keyWith(hex(answer.secret)), kek, SIMPLEBLOB, CRYPT_NOKEYWLOCK), NTE_BAD_FLAGS);
  }
}

TEST_F(SessionBlob, AnMgmBlobIsOneMgmMessageWhoseTagCanBeLeftOut) {
  BlockCipher cipher{{CipherAlgorithm::Kuznyechik}, countingBytes(32, 1)};
  Mgm message{cipher, countingBytes(16)};
  Bytes sealed = countingBytes(32);
  message.encrypt(cipher, sealed);
  const Bytes untagged =
      concat(blobHeader(SIMPLEBLOB, CALG_G28147), words({kMagic, CALG_MGM_EXPORT_K}), countingBytes(16), sealed);

  const Key kek = kekWith(cipher.key(), CALG_MGM_EXPORT_K, CALG_GR3412_2015_K);
  for (const std::uint32_t flags : {0U, CRYPT_NO_TAG}) {
    set(kek, KP_IV_BLOB, countingBytes(16));
    const Bytes blob = exported(keyWith(countingBytes(32)), kek, SIMPLEBLOB, flags);
    EXPECT_EQ(blob, flags == 0 ? concat(untagged, message.tag(cipher)) : untagged);
    EXPECT_EQ(tryImport(blob, kek, flags), ERROR_SUCCESS);
    EXPECT_EQ(tryImport(blob, kek, flags ^ CRYPT_NO_TAG), NTE_BAD_DATA);
  }
}

TEST_F(SessionBlob, EveryKeyTravelsUnderEveryWrapAndDamageIsRefused) {
  const std::pair<ALG_ID, ALG_ID> wraps[] = {
      {CALG_SIMPLE_EXPORT, CALG_G28147},          {CALG_RUR_EXPORT, CALG_G28147},
      {CALG_RUR12_EXPORT, CALG_G28147},           {CALG_SIMPLE_EXPORT_M, CALG_GR3412_2015_M},
      {CALG_SIMPLE_EXPORT_K, CALG_GR3412_2015_K}, {CALG_MGM_EXPORT_M, CALG_GR3412_2015_M},
      {CALG_MGM_EXPORT_K, CALG_GR3412_2015_K},    {CALG_KEXP_2015_M, CALG_SYMMETRIC_512},
      {CALG_KEXP_2015_K, CALG_SYMMETRIC_512}};
  for (const auto& [wrap, cipher] : wraps) {
    const Key kek = kekWith(countingBytes(64, 1), wrap, cipher);
    for (const ALG_ID algorithm :
         {CALG_G28147, CALG_GR3412_2015_M, CALG_GR3412_2015_K, CALG_SYMMETRIC_512, CALG_GOST_GENERIC_SECRET}) {
      SCOPED_TRACE(testing::Message{} << std::hex << algorithm << " under " << wrap);
      const Key key = keyWith(countingBytes(64), algorithm, algorithm == CALG_GOST_GENERIC_SECRET ? 27 * 8 << 16 : 0);
      const Bytes blob = exported(key, kek, SIMPLEBLOB);
      const Key copy = imported(blob, kek);
      EXPECT_EQ(getNumber(copy, KP_ALGID), algorithm);
      EXPECT_EQ(fingerprintOf(copy), fingerprintOf(key));
      EXPECT_EQ(tryExport(copy, kek, SIMPLEBLOB), NTE_BAD_KEY_STATE);
      // Under Magma and Kuznyechik the wrap in ECB has no use for its UKM.
      expectDamageRefused(blob, kek,
                          kHeaderSize + (wrap == CALG_SIMPLE_EXPORT_M || wrap == CALG_SIMPLE_EXPORT_K ? 8 : 0));
    }
  }
}

TEST_F(SessionBlob, KuznyechikWrapsWholeBlocksOnly) {
  const Key kek = kekWith(countingBytes(32), CALG_SIMPLE_EXPORT_K, CALG_GR3412_2015_K);
  EXPECT_EQ(tryExport(generateKey(context, CALG_GOST_GENERIC_SECRET, CRYPT_EXPORTABLE | 16 * 8 << 16), kek, SIMPLEBLOB),
            NTE_BAD_DATA);

  Bytes blob =
      concat(blobHeader(SIMPLEBLOB, CALG_GOST_GENERIC_SECRET), words({kMagic, CALG_GR3412_2015_K}), Bytes(8 + 24 + 8));
  blob[2] = 16;
  EXPECT_EQ(tryImport(blob, kek), NTE_BAD_DATA);
}

TEST_F(SessionBlob, ACheckValueCanStandInForTheMac) {
  Bytes wrapped = countingBytes(32);
  gost28147(countingBytes(32, 1)).encrypt(wrapped);
  Bytes checkValue(8);
  gost28147(countingBytes(32), kSboxA).encrypt(checkValue);
  Bytes blob = simpleBlob(Bytes(8), concat(wrapped, ByteView{checkValue}.first(3), Bytes{0}), kParametersA,
                          CALG_G28147_CHV << 16 | CALG_G28147);
  const Key kek = kekWith(countingBytes(32, 1), CALG_SIMPLE_EXPORT);
  EXPECT_EQ(tryImport(blob, kek), ERROR_SUCCESS);
  blob[30] ^= 1;
  EXPECT_EQ(tryImport(blob, kek), NTE_FAIL);
}

TEST_F(SessionBlob, AStateThatNoExportCouldHaveWrittenIsRefused) {
  const Key kek = kekWith(countingBytes(32, 1), CALG_SIMPLE_EXPORT);
  const Key key = keyWith(countingBytes(32));
  set(key, KP_MODE, CRYPT_MODE_CBC);
  encrypted(key, Bytes(8), kMore);
  const Bytes blob = exported(key, kek, OPAQUEKEYBLOB);
  expectDamageRefused(blob, kek, kHeaderSize);

  const auto forged = [&](std::size_t offset, std::uint32_t value) {
    Bytes copy = blob;
    storeLittleEndian(MutableByteView{copy}.subspan(offset), value);
    storeLittleEndian(MutableByteView{copy}.subspan(148), crc32(ByteView{copy}.subspan(96, 52)));
    return tryImport(copy, kek);
  };
  EXPECT_EQ(forged(136, ZERO_PADDING), ERROR_SUCCESS);
  EXPECT_EQ(forged(112, 1021), NTE_BAD_KEY);
  EXPECT_EQ(forged(124, CRYPT_MODE_MGM), NTE_BAD_KEY);
  EXPECT_EQ(forged(132, 0x05), NTE_BAD_KEY);
  EXPECT_EQ(forged(140, CALG_GR3410_12_256), NTE_BAD_KEY);
  EXPECT_EQ(forged(144, 0x8FF), NTE_BAD_KEY);
}

TEST_F(SessionBlob, AKekIsChargedForEveryWrap) {
  const Key kek = kekWith(countingBytes(32, 1), CALG_SIMPLE_EXPORT);
  const Key key = keyWith(countingBytes(32));
  const Bytes blob = exported(key, kek, SIMPLEBLOB);
  const CRYPT_LOAD_COUNTERS counters{.totalBytes = 4194304 - 2 * 64, .totalBlocks = 4194304};
  check(CryptSetKeyParam(kek, KP_LOAD_COUNTERS, &counters, 0));
  EXPECT_EQ(tryImport(blob, kek), ERROR_SUCCESS);
  EXPECT_EQ(tryExport(key, kek, SIMPLEBLOB), ERROR_SUCCESS);
  EXPECT_EQ(tryImport(blob, kek), NTE_BAD_KEY);
  EXPECT_EQ(tryExport(key, kek, SIMPLEBLOB), NTE_BAD_KEY);
}

using CountedKek = ProviderTest;

TEST_F(CountedKek, SpendsAUseOnASizeQueryToo) {
  const auto key = valueOf(csp::CreateSessionKey(call, container, {CALG_G28147, CRYPT_EXPORTABLE}));
  const auto kek = valueOf(csp::CreateSessionKey(call, container, {CALG_G28147}));
  kek->alg_id = CALG_RUR_EXPORT;
  kek->permissions.set(csp::KeyPermission::CountedExports);
  kek->state.use_counter = 1;
  std::uint32_t length = 0;
  EXPECT_OK(csp::ExportKey(call, container, *key, kek.get(), SIMPLEBLOB, 0, {nullptr, length}));
  EXPECT_STATUS(csp::ExportKey(call, container, *key, kek.get(), SIMPLEBLOB, 0, {nullptr, length}), NTE_BAD_KEY);
}

}  // namespace
}  // namespace krsdk::test
