#include "provider/algorithms/kdf.h"
#include "provider/core/handles.h"
#include "provider/keys/blobs/diversified_keys.h"
#include "provider/keys/key.h"
#include "tests/provider/algorithms/cipher_answers.h"
#include "tests/provider/algorithms/digest_answers.h"
#include "tests/provider/session/session_test.h"
#include "tests/support/provider_test.h"

namespace krsdk::test {
namespace {

using namespace csp::algorithms;

constexpr std::uint32_t kMagic = 0x31564944;
constexpr std::uint32_t kLabel = 0x78B8BD26;

Bytes diversBlob(ALG_ID method, ByteView data, std::uint32_t magicOrLabel = kMagic, ALG_ID algorithm = CALG_G28147) {
  return concat(blobHeader(DIVERSKEYBLOB, algorithm), words({method, magicOrLabel, sizeOf(data)}), data);
}

Bytes treeStart(ALG_ID algorithm, std::uint32_t index, ALG_ID method = CALG_KDF_TREE_GOSTR3411_2012_256) {
  return concat(blobHeader(KDF_TREE_DIVERSBLOB, algorithm), words({method, index}));
}

Bytes treeBlob(ByteView start, std::uint32_t bits, std::uint32_t counterSize) {
  const auto& answer = kKdfTreeAnswers[1];
  return concat(start, words({bits, counterSize, 8, 4}), hex(answer.seed), hex(answer.label));
}

struct Diversification : SessionTest {
  void expectTruncationsRefused(const Bytes& blob, HCRYPTKEY key, std::size_t from = 0) const {
    for (std::size_t size = from; size < blob.size(); ++size) {
      EXPECT_EQ(tryImport(ByteView{blob}.first(size), key), NTE_BAD_DATA) << "cut to " << size;
    }
  }

  const Key base = keyWith(countingBytes(32));
};

TEST_F(Diversification, By2012KdfGivesThePublishedKeyWithTheSettingsOfItsBase) {
  const auto& answer = kKdfTreeAnswers[0];
  const Bytes blob = diversBlob(CALG_RUR12_DIVERS, hex(answer.seed), kLabel);
  set(base, KP_MODE, CRYPT_MODE_CBC);
  const Key key = imported(blob, base);
  EXPECT_EQ(fingerprintOf(key), fingerprintOf(hex(answer.output)));
  EXPECT_EQ(getNumber(key, KP_MODE), CRYPT_MODE_CBC);
  EXPECT_EQ(get(key, KP_IV), get(base, KP_IV));
  expectTruncationsRefused(blob, base);
}

TEST_F(Diversification, ByRfc4357EncryptsTheRepeatedDataUnderThePublishedKek) {
  const auto& answer = kKeyWrapAnswers[1];
  const Bytes ukm = hex(answer.ukm);
  Bytes expected = concat(ukm, ukm, ukm, ukm);
  encrypt_message(gost28147(hex(answer.kek)), Mode::Cfb, ukm, expected);
  EXPECT_EQ(fingerprintOf(imported(diversBlob(CALG_RUR_DIVERS, ukm), keyWith(hex(answer.key)))),
            fingerprintOf(expected));

  EXPECT_EQ(tryImport(diversBlob(CALG_RUR_DIVERS, Bytes(41)), base), NTE_INVALID_PARAMETER);
  EXPECT_EQ(tryImport(diversBlob(CALG_RUR_DIVERS, ukm, kLabel), base), NTE_BAD_DATA);
  EXPECT_EQ(tryImport(diversBlob(CALG_RUR_DIVERS, ukm, kMagic, CALG_GR3412_2015_K), base), NTE_BAD_ALGID);
}

TEST_F(Diversification, ByCounterTakesFourBlocksOfTheKeyStreamBackwards) {
  constexpr std::size_t kNumber = 1000;
  // The counter mode steps before its first block, so block 4r of the construction is its block 4r - 1.
  Bytes stream(8 * (4 * kNumber + 3));
  encrypt_message(gost28147(countingBytes(32)), Mode::Gamma, Bytes(8), stream);
  Bytes expected;
  for (std::size_t block = 1; block <= 4; ++block) {
    append(expected, ByteView{stream}.last(8 * block).first(8));
  }
  EXPECT_EQ(fingerprintOf(imported(diversBlob(CALG_RIC_DIVERS, words({kNumber})), base)), fingerprintOf(expected));
  EXPECT_EQ(tryImport(diversBlob(CALG_RIC_DIVERS, Bytes(8)), base), NTE_INVALID_PARAMETER);
  EXPECT_EQ(tryImport(diversBlob(CALG_RIC_DIVERS, Bytes(4)), kekWith(Bytes(32), CALG_RUR_EXPORT)), NTE_BAD_KEY);
}

TEST_F(Diversification, ByCounterSpendsItsBaseAlsoUnderASharedLock) {
  const auto spent = [&] {
    CRYPT_LOAD_COUNTERS counters{};
    const Bytes value = get(base, KP_LOAD_COUNTERS);
    check(value.size() == sizeof(counters));
    std::memcpy(&counters, value.data(), sizeof(counters));
    return counters.totalBytes;
  };
  // One block of zeros and the four blocks of the key.
  for (const std::uint32_t flags : {0U, CRYPT_NOKEYWLOCK}) {
    const std::uint64_t before = spent();
    EXPECT_EQ(tryImport(diversBlob(CALG_RIC_DIVERS, Bytes(4)), base, flags), ERROR_SUCCESS);
    EXPECT_EQ(spent() - before, 40U) << flags;
  }
}

TEST_F(Diversification, ByTreeGivesThePublishedKeysAndRemembersTheTree) {
  const Bytes output = hex(kKdfTreeAnswers[1].output);
  const Bytes second = treeStart(CALG_GR3412_2015_K, 2);
  EXPECT_EQ(fingerprintOf(imported(treeBlob(treeStart(CALG_SYMMETRIC_512, 1), 512, 1), base, CRYPT_NOKEYWLOCK)),
            fingerprintOf(output));
  EXPECT_EQ(tryImport(treeStart(CALG_SYMMETRIC_512, 1), base), NTE_BAD_DATA);

  const Bytes first = treeBlob(treeStart(CALG_GR3412_2015_K, 1), 512, 1);
  EXPECT_EQ(fingerprintOf(imported(first, base)), fingerprintOf(ByteView{output}.first(32)));
  EXPECT_EQ(fingerprintOf(imported(second, base)), fingerprintOf(ByteView{output}.last(32)));
  EXPECT_EQ(tryImport(treeStart(CALG_G28147, 2), base), NTE_BAD_DATA);
  EXPECT_EQ(tryImport(second, base), NTE_BAD_DATA) << "A failure discards the tree";
  expectTruncationsRefused(first, base);
}

TEST_F(Diversification, ByTreeChecksItsNumbers) {
  EXPECT_EQ(tryImport(treeBlob(treeStart(CALG_G28147, 2), 0xFE00, 1), base), ERROR_SUCCESS);
  const std::array<std::uint32_t, 3> refused[] = {{0, 512, 1}, {3, 512, 1}, {1, 0xFF00, 1},      {1, 300, 1},
                                                  {1, 512, 0}, {1, 512, 5}, {0x01000001, 512, 4}};
  for (const auto& [index, bits, counterSize] : refused) {
    EXPECT_EQ(tryImport(treeBlob(treeStart(CALG_G28147, index), bits, counterSize), base), NTE_BAD_DATA)
        << index << " " << bits << " " << counterSize;
  }
  EXPECT_EQ(tryImport(concat(treeStart(CALG_G28147, 1), words({512, 1, 0xFFFFFFFF, 2}), Bytes(1)), base), NTE_BAD_DATA);
}

TEST_F(Diversification, ForeignKeysComeFromTheSha256Tree) {
  const Key secret = keyWith(countingBytes(32), CALG_GENERIC_SECRET, 256 << 16);
  const Bytes start = treeStart(CALG_AES_256, 2, CALG_KDF_TREE_HMAC_SHA_256);
  const SecretBytes expected =
      hmac(DigestAlgorithm::Sha256, countingBytes(32), {hex("000226bdb87800af214341456563780200")});
  const Key derived = imported(treeBlob(start, 512, 2), secret);
  EXPECT_EQ(fingerprintOf(derived), fingerprintOf(expected.view()));
  const Flags<csp::KeyPermission> permissions{getNumber(derived, KP_PERMISSIONS)};
  EXPECT_TRUE(permissions.has(csp::KeyPermission::RestrictedExport));
  EXPECT_EQ(tryImport(treeBlob(start, 0, 1), secret), ERROR_SUCCESS);
  EXPECT_EQ(tryImport(treeBlob(start, 0, 5), secret), NTE_BAD_DATA);
  EXPECT_EQ(tryImport(treeBlob(start, 512, 2), base), NTE_BAD_DATA);
}

// The first SHA-256 case of NIST's test vectors for ANSI X9.63.
TEST_F(Diversification, ForeignKeysComeFromAnsiX963) {
  const Key secret = keyWith(concat(hex("96c05619d56c328ab95fe84b18264b08725b85e33fd34f08"), Bytes(8)),
                             CALG_GENERIC_SECRET, 192 << 16);
  const auto blob = [](std::uint32_t bits, std::uint8_t version = 2) {
    return concat(blobHeader(DIVERSKEYBLOB, CALG_AES_128, version),
                  words({CALG_ANSI_X963_KDF, kMagic, 0, bits, CALG_SHA_256}));
  };
  EXPECT_EQ(fingerprintOf(imported(blob(0), secret)), fingerprintOf(hex("443024c3dae66b95e6f5670601558f71")));
  EXPECT_EQ(tryImport(blob(256), secret), NTE_BAD_LEN);
  EXPECT_EQ(tryImport(blob(0, 1), secret), NTE_BAD_DATA);
  EXPECT_EQ(tryImport(concat(blob(0), Bytes(1)), secret), NTE_BAD_DATA);
  expectTruncationsRefused(blob(0), secret);
}

TEST_F(Diversification, InPlaceAlwaysStartsFromTheOriginalKeyAndLasts) {
  const auto& answer = kKdfTreeAnswers[0];
  const Bytes blob = diversBlob(CALG_RUR12_DIVERS, hex(answer.seed), kLabel);
  const Bytes bigEndian =
      concat(blobHeader(DIVERSKEYBLOB, CALG_G28147),
             words({byteSwap(CALG_RUR12_DIVERS), byteSwap(kLabel), byteSwap(8U)}), hex(answer.seed));
  EXPECT_EQ(trySet(base, KP_DIVERSIFY, ByteView{blob}.first(blob.size() - 1)), NTE_BAD_DATA);
  for (const Bytes& form : {blob, bigEndian}) {
    set(base, KP_DIVERSIFY, form);
    EXPECT_EQ(get(base, KP_IV), Bytes(8));
    encrypted(base, Bytes(2000));
    EXPECT_EQ(fingerprintOf(base), fingerprintOf(hex(answer.output)));
  }
  EXPECT_EQ(tryImport(blob, base), NTE_BAD_TYPE);
  EXPECT_THROW(duplicate(base), std::runtime_error);
  EXPECT_EQ(getNumber(base, KP_PERMISSIONS) & 0xFF, 0x3BU);
}

TEST_F(Diversification, InPlaceCanKeepTheMessageAndThePermissions) {
  const auto& answer = kKdfTreeAnswers[0];
  set(base, KP_MODE, CRYPT_MODE_CBC);
  const Bytes chain = encrypted(base, Bytes(8), kMore);

  const auto held = valueOf(csp::find_handle<csp::CRYPT_KEY>(base));
  csp::CSP_CALL_CTX call{held.context->container.provider};
  ASSERT_OK(SetDiversKey(call, held.context->container, *as_session_key(held.object.get()),
                         diversBlob(CALG_RUR12_DIVERS, hex(answer.seed), kLabel), csp::DiversifiedState::Kept));

  Bytes expected(8);
  encrypt_message(gost28147(hex(answer.output)), Mode::Cbc, chain, expected);
  EXPECT_EQ(encrypted(duplicate(base), Bytes(8), kMore), expected);
  EXPECT_EQ(getNumber(base, KP_PERMISSIONS) & 0xFF, 0xFFU);
}

}  // namespace
}  // namespace krsdk::test
