#include <limits>
#include <map>

#include "provider/algorithms/kdf.h"
#include "provider/algorithms/mac.h"
#include "tests/provider/algorithms/cipher_answers.h"
#include "tests/provider/session/session_test.h"

namespace krsdk::test {
namespace {

using namespace csp::algorithms;

ALG_ID algorithmOf(CipherAlgorithm cipher) {
  return cipher == CipherAlgorithm::Magma ? CALG_GR3412_2015_M : CALG_GR3412_2015_K;
}

std::uint32_t modeOf(Mode mode) {
  const std::map<Mode, std::uint32_t> modes{{Mode::Ecb, CRYPT_MODE_ECB},
                                            {Mode::Cbc, CRYPT_MODE_CBC},
                                            {Mode::Ofb, CRYPT_MODE_OFB},
                                            {Mode::Cfb, CRYPT_MODE_CFB},
                                            {Mode::Ctr, CRYPT_MODE_CTR_ACPKM}};
  return modes.at(mode);
}

struct Encryption : SessionTest {
  Key keyIn(std::uint32_t mode, ALG_ID algorithm, ByteView iv, ByteView value) const {
    Key key = keyWith(value, algorithm);
    set(key, KP_MODE, mode);
    if (!iv.empty()) {
      set(key, KP_IV_BLOB, iv);
    }
    return key;
  }

  Key gostKeyIn(std::uint32_t mode) const { return keyIn(mode, CALG_G28147, countingBytes(8), countingBytes(32)); }
};

TEST_F(Encryption, MagmaAndKuznyechikGiveThePublishedAnswers) {
  for (const auto& answer : kModeAnswers) {
    if (answer.cipher == CipherAlgorithm::Aes) {
      continue;
    }
    SCOPED_TRACE(answer.source);
    const Key key = keyIn(modeOf(answer.mode), algorithmOf(answer.cipher), hex(answer.iv), hex(answer.key));
    set(key, KP_PADDING, ZERO_PADDING);
    if (answer.section_blocks != 0) {
      set(key, KP_KEY_MESHING, 1U);
      set(key, KP_SECTION_BLOCKS, answer.section_blocks);
    }
    EXPECT_EQ(hexString(decrypted(duplicate(key), hex(answer.ciphertext))), answer.plaintext);
    EXPECT_EQ(hexString(encrypted(key, hex(answer.plaintext))), answer.ciphertext);
  }
}

TEST_F(Encryption, MgmGivesThePublishedAnswersAndRefusesAnAlteredByte) {
  for (const auto& answer : kMgmAnswers) {
    SCOPED_TRACE(answer.source);
    const Key fresh = keyIn(CRYPT_MODE_MGM, algorithmOf(answer.cipher), hex(answer.nonce), hex(answer.key));
    const Key sealing = duplicate(fresh);
    set(sealing, KP_AUTH_DATA, hex(answer.associated_data));
    EXPECT_EQ(hexString(encrypted(sealing, hex(answer.plaintext))), answer.ciphertext);
    EXPECT_EQ(hexString(get(sealing, KP_AUTH_TAG)), answer.tag);

    for (const std::uint8_t flip : {0, 1}) {
      Bytes associated = hex(answer.associated_data);
      Bytes data = hex(answer.ciphertext);
      (data.empty() ? associated : data).back() ^= flip;
      const Key opening = duplicate(fresh);
      ASSERT_EQ(trySet(opening, KP_AUTH_TAG, hex(answer.tag), CRYPT_EXPECTED_TAG), ERROR_SUCCESS);
      set(opening, KP_AUTH_DATA, associated);
      EXPECT_EQ(tryDecrypt(opening, data), flip != 0 ? NTE_BAD_DATA : ERROR_SUCCESS);
      EXPECT_EQ(data, flip != 0 ? Bytes(data.size()) : hex(answer.plaintext));
      EXPECT_THROW(get(opening, KP_AUTH_TAG), std::runtime_error) << "It would be the forger's tag";
      EXPECT_EQ(trySet(opening, KP_IV_BLOB, hex(answer.nonce)), ERROR_SUCCESS) << "The message has ended";
    }
  }
}

TEST_F(Encryption, MgmNeedsSomethingToAuthenticateAndThePermission) {
  const auto& answer = kMgmAnswers[1];
  const Key key = keyIn(CRYPT_MODE_MGM, CALG_GR3412_2015_K, hex(answer.nonce), hex(answer.key));
  Bytes data;
  EXPECT_EQ(tryEncrypt(key, data), NTE_BAD_DATA);
  EXPECT_EQ(tryEncrypt(key, data, kMore, hashOf(context, {})), NTE_BAD_HASH);

  set(key, KP_PERMISSIONS, CRYPT_READ | CRYPT_WRITE);
  set(key, KP_AUTH_DATA, hex(answer.associated_data));
  EXPECT_EQ(tryEncrypt(key, data), NTE_PERM);
  EXPECT_EQ(hexString(get(key, KP_AUTH_TAG)), answer.tag);
}

TEST_F(Encryption, CtrAcpkmOmacRunsUnderKeysDerivedFromTheIv) {
  const Bytes iv = countingBytes(16, 0x70);
  const Bytes plaintext = countingBytes(5000);
  const SecretBytes keys =
      kdf_tree(countingBytes(32), {.label = asBytes("kdf tree"), .seed = ByteView{iv}.last(8), .output_bits = 512});
  Bytes expected = concat(plaintext, omac({{CipherAlgorithm::Kuznyechik}, keys.view().last(32)}, plaintext));
  encrypt_message({{CipherAlgorithm::Kuznyechik}, keys.view().first(32)}, Mode::Ctr, ByteView{iv}.first(8), expected,
                  256);

  const Key key = keyIn(CRYPT_MODE_CTR_ACPKM_OMAC, CALG_GR3412_2015_K, iv, countingBytes(32));
  set(key, KP_KEY_MESHING, 1U);
  const Key opening = duplicate(key);
  const Bytes head = encrypted(key, ByteView{plaintext}.first(4099), kMore);
  const Bytes ciphertext = concat(head, encrypted(key, ByteView{plaintext}.subspan(4099)));
  const Bytes tag = get(key, KP_AUTH_TAG);
  EXPECT_EQ(concat(ciphertext, tag), expected);

  EXPECT_EQ(decrypted(opening, ciphertext), plaintext);
  EXPECT_EQ(trySet(opening, KP_AUTH_TAG, reversed(tag)), NTE_BAD_DATA);
  EXPECT_EQ(trySet(opening, KP_AUTH_TAG, tag), ERROR_SUCCESS);
}

TEST_F(Encryption, ADerivedKeyRunsInMeshedCfbByDefault) {
  Key key;
  check(CryptDeriveKey(context, CALG_G28147, hashOf(context, asBytes("abc")), CRYPT_NO_SALT, key.out()));
  set(key, KP_IV_BLOB, Bytes(8));
  const std::string ciphertext = hexString(encrypted(key, Bytes(2048)));
  EXPECT_EQ(ciphertext.substr(0, 16), "3a0a56ae2cdd5432");
  EXPECT_EQ(ciphertext.substr(2048, 16), "751c398b6d21f9df");

  EXPECT_NE(get(key, KP_IV), Bytes(8)) << "An encryption ends with a new IV";
  set(key, KP_IV_BLOB, Bytes(8));
  EXPECT_EQ(hexString(encrypted(key, Bytes(8))), "3a0a56ae2cdd5432") << "and with the key that it began with";
}

TEST_F(Encryption, SplitCallsADuplicateAndAStateBlobAgreeWithOneCall) {
  const Key kek = kekWith(countingBytes(32, 1), CALG_RUR_EXPORT);
  const Bytes plaintext = countingBytes(3001);
  for (const std::uint32_t mode :
       {CRYPT_MODE_CBC, CRYPT_MODE_ECB, CRYPT_MODE_OFB, CRYPT_MODE_CFB, CRYPT_MODE_CBC_MESHED}) {
    const Bytes whole = encrypted(gostKeyIn(mode), plaintext);
    EXPECT_EQ(decrypted(gostKeyIn(mode), whole), plaintext);
    const std::size_t ragged = mode == CRYPT_MODE_OFB || mode == CRYPT_MODE_CFB ? 3 : 0;
    for (const std::size_t split : {16 + ragged, std::size_t{1024}, 1104 + ragged}) {
      SCOPED_TRACE(testing::Message{} << "mode " << mode << ", split at " << split);
      const Key key = gostKeyIn(mode);
      const Bytes head = encrypted(key, ByteView{plaintext}.first(split), kMore);
      const Key copy = duplicate(key);
      const Key restored = imported(exported(key, kek, OPAQUEKEYBLOB), kek);
      for (const HCRYPTKEY continuing : std::initializer_list<HCRYPTKEY>{key, copy, restored}) {
        EXPECT_EQ(concat(head, encrypted(continuing, ByteView{plaintext}.subspan(split))), whole);
        EXPECT_EQ(fingerprintOf(continuing), fingerprintOf(countingBytes(32)));
      }
    }
  }
}

TEST_F(Encryption, MeshingReEncryptsTheChainOnlyInMode31) {
  const Bytes plain = encrypted(gostKeyIn(CRYPT_MODE_CBC), Bytes(1032), kMore);
  const Bytes meshed = encrypted(gostKeyIn(CRYPT_MODE_CBC_MESHED), Bytes(1032), kMore);
  BlockCipher next = gost28147(countingBytes(32));
  next.mesh_key();
  Bytes block = toBytes(ByteView{plain}.subspan(1016, 8));
  next.encrypt(block);
  EXPECT_EQ(toBytes(ByteView{plain}.last(8)), block);
  next.encrypt(block);
  EXPECT_EQ(toBytes(ByteView{meshed}.last(8)), block);
}

TEST_F(Encryption, CbcChecksEveryLengthAndThePadding) {
  const Key key = gostKeyIn(CRYPT_MODE_CBC);
  std::uint32_t length = 20;
  check(CryptEncrypt(key, 0, true, 0, nullptr, &length, 0));
  EXPECT_EQ(length, 24U);
  Bytes data(20);
  length = 20;
  EXPECT_EQ(errorOf(CryptEncrypt(key, 0, true, 0, data.data(), &length, 20)), NTE_BAD_LEN);
  EXPECT_EQ(tryEncrypt(key, data, kMore), NTE_BAD_DATA);

  for (const Call call : {kMore, kFinal}) {
    decrypted(key, Bytes(8), kMore);
    EXPECT_EQ(trySet(key, KP_MODE, CRYPT_MODE_CBC), NTE_BAD_KEY_STATE);
    EXPECT_EQ(tryEncrypt(key, data = Bytes(8)), NTE_PERM);
    EXPECT_EQ(tryDecrypt(key, data = Bytes(13), call), NTE_BAD_DATA);
    EXPECT_EQ(trySet(key, KP_MODE, CRYPT_MODE_CBC), ERROR_SUCCESS) << "The message has ended";
  }
  data = encrypted(gostKeyIn(CRYPT_MODE_CBC), Bytes(16, 9), kMore);
  EXPECT_EQ(tryDecrypt(gostKeyIn(CRYPT_MODE_CBC), data), NTE_BAD_DATA);
}

TEST_F(Encryption, BothSidesHashThePaddedPlaintextAndADecryptionKeepsTheChain) {
  const std::pair<std::uint32_t, Bytes> paddings[] = {{PKCS5_PADDING, Bytes(3, 3)}, {ZERO_PADDING, Bytes(3)}};
  for (const auto& [padding, tail] : paddings) {
    const Hash sending = hashOf(context, {});
    const Hash receiving = hashOf(context, {});
    const Key key = gostKeyIn(CRYPT_MODE_CBC);
    set(key, KP_PADDING, padding);
    Bytes data = countingBytes(21);
    const Bytes expected = fingerprintOf(concat(data, tail));
    ASSERT_EQ(tryEncrypt(duplicate(key), data, kFinal, sending), ERROR_SUCCESS);
    const Bytes lastBlock = toBytes(ByteView{data}.last(8));
    ASSERT_EQ(tryDecrypt(key, data, kFinal, receiving), ERROR_SUCCESS);
    EXPECT_EQ(hashValue(sending), expected);
    EXPECT_EQ(hashValue(receiving), expected);
    EXPECT_EQ(get(key, KP_IV), lastBlock);
  }
}

TEST_F(Encryption, MissingArgumentsAreRefused) {
  const Key key = gostKeyIn(CRYPT_MODE_CBC);
  std::uint32_t length = 8;
  EXPECT_EQ(errorOf(CryptEncrypt(key, 0, true, 0, nullptr, nullptr, 0)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(errorOf(CryptDecrypt(key, 0, true, 0, nullptr, nullptr)), NTE_BAD_DATA);
  EXPECT_EQ(errorOf(CryptDecrypt(key, 0, true, 0, nullptr, &length)), NTE_BAD_DATA);
  EXPECT_EQ(errorOf(CryptSetKeyParam(key, KP_PERMISSIONS, nullptr, 0)), NTE_BAD_TYPE);
}

TEST_F(Encryption, Gost28147StopsAtItsLoadLimit) {
  const auto nearlySpent = [&](std::uint32_t meshing, std::uint64_t bytes) {
    Key key = gostKeyIn(CRYPT_MODE_CFB);
    set(key, KP_KEY_MESHING, meshing);
    const CRYPT_LOAD_COUNTERS counters{.totalBytes = bytes, .totalBlocks = bytes / 8};
    check(CryptSetKeyParam(key, KP_LOAD_COUNTERS, &counters, 0));
    return key;
  };
  Bytes data;
  const Key unmeshed = nearlySpent(0, 4195328 - 24);
  encrypted(unmeshed, Bytes(8));
  encrypted(unmeshed, Bytes(8), kMore);
  EXPECT_EQ(tryEncrypt(unmeshed, data = Bytes(9)), NTE_BAD_KEY);
  EXPECT_EQ(tryEncrypt(unmeshed, data = Bytes(8)), ERROR_SUCCESS);
  EXPECT_EQ(getNumber(unmeshed, KP_BYTES_PROCESSED), 4195328U);
  EXPECT_EQ(tryDecrypt(unmeshed, data = Bytes(8)), ERROR_SUCCESS);
  const CRYPT_LOAD_COUNTERS fresh{};
  EXPECT_EQ(errorOf(CryptSetKeyParam(unmeshed, KP_LOAD_COUNTERS, &fresh, 0)), NTE_BAD_DATA);

  // A check value counts, but cannot carry a spent key's totals round to zero.
  const Key spent = nearlySpent(0, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(get(spent, KP_CHECK_VALUE).size(), 3U);
  EXPECT_EQ(tryEncrypt(spent, data = Bytes(8)), NTE_BAD_KEY);

  // Only the first section of a message runs under the key itself.
  const Key meshed = nearlySpent(1, 4194304 - 1024);
  EXPECT_EQ(tryEncrypt(meshed, data = Bytes(9000)), ERROR_SUCCESS);
  EXPECT_EQ(tryEncrypt(meshed, data = Bytes(1)), NTE_BAD_KEY);
}

TEST_F(Encryption, MagmaCountsBlocksAndTwiceAsManyInMgm) {
  for (const auto& [mode, longest] : {std::pair{CRYPT_MODE_CFB, 80U}, {CRYPT_MODE_MGM, 24U}}) {
    const Key key = keyIn(mode, CALG_GR3412_2015_M, {}, countingBytes(32));
    const std::int64_t limit = 10;
    check(CryptSetKeyParam(key, KP_LOAD_LIMIT, &limit, 0));
    Bytes data;
    EXPECT_EQ(tryEncrypt(key, data = Bytes(longest + 1)), NTE_BAD_KEY);
    EXPECT_EQ(tryEncrypt(key, data = Bytes(longest)), ERROR_SUCCESS);
    EXPECT_EQ(tryDecrypt(key, data = Bytes(1)), NTE_BAD_KEY);
  }
}

TEST_F(Encryption, ForeignCiphersGiveThePublishedAnswers) {
  // NIST SP 800-38A, F.2.1. The IV stays from message to message.
  const Key aes = keyIn(CRYPT_MODE_CBC, CALG_AES_128, countingBytes(16),
                        concat(hex("2b7e151628aed2a6abf7158809cf4f3c"), Bytes(16)));
  const Bytes plaintext = hex("6bc1bee22e409f96e93d7e117393172a");
  const Bytes ciphertext = encrypted(aes, plaintext);
  EXPECT_EQ(hexString(ByteView{ciphertext}.first(16)), "7649abac8119b246cee98e9b12e9197d");
  EXPECT_EQ(decrypted(aes, ciphertext), plaintext);

  const Key gcm = keyIn(CRYPT_MODE_GCM, CALG_AES_128, Bytes(12), Bytes(32));
  const Key opening = duplicate(gcm);
  Bytes data = encrypted(gcm, Bytes(16));
  EXPECT_EQ(hexString(concat(data, get(gcm, KP_AUTH_TAG))),
            "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");
  EXPECT_NE(get(gcm, KP_IV), Bytes(12));
  EXPECT_EQ(decrypted(opening, data), Bytes(16));
  EXPECT_EQ(trySet(opening, KP_AUTH_TAG, get(gcm, KP_AUTH_TAG)), ERROR_SUCCESS);

  const Key rc4 = keyWith(countingBytes(32, 1), CALG_RC4, 40 << 16);
  const Bytes head = encrypted(rc4, Bytes(3), kMore);
  EXPECT_EQ(hexString(concat(head, encrypted(rc4, Bytes(5)))), "b2396305f03dc027");
}

using KeyParameters = Encryption;

TEST_F(KeyParameters, OfANewKey) {
  const Key key = generateKey(context, CALG_RUR_DIVERS, CRYPT_EXPORTABLE);
  EXPECT_EQ(getNumber(key, KP_ALGID), CALG_G28147);
  EXPECT_EQ(getNumber(key, KP_PERMISSIONS), 0xFFU);
  EXPECT_EQ(getNumber(key, KP_PADDING), PKCS5_PADDING);
  EXPECT_STREQ(reinterpret_cast<const char*>(get(key, KP_CIPHEROID).data()), kSboxZ);
  EXPECT_NE(fingerprintOf(key), fingerprintOf(generateKey(context, CALG_G28147)));

  EXPECT_EQ(trySet(key, KP_MODE, CRYPT_MODE_MGM), NTE_BAD_TYPE);
  EXPECT_EQ(trySet(key, KP_ALGID, CALG_GR3412_2015_M), NTE_FAIL);
  EXPECT_EQ(errorOf(CryptSetKeyParam(key, KP_CIPHEROID, "1.2.643.2.2.30.1", 0)), NTE_BAD_TYPE);
  EXPECT_EQ(trySet(key, KP_IV_BLOB, Bytes(16)), NTE_BAD_DATA);
  Key refused;
  EXPECT_EQ(errorOf(CryptGenKey(context, CALG_G28147, CRYPT_PREGEN, refused.out())), NTE_FAIL);
  EXPECT_EQ(errorOf(CryptGenKey(context, CALG_GOST_GENERIC_SECRET, 4104 << 16, refused.out())), NTE_BAD_FLAGS);
}

TEST_F(KeyParameters, TheCipherOidChangesOnlyTheSbox) {
  const Key key = gostKeyIn(CRYPT_MODE_CBC);
  check(CryptSetKeyParam(key, KP_CIPHEROID, kSboxA, 0));
  Bytes expected(16);
  encrypt_message(gost28147(countingBytes(32), kSboxA), Mode::Cbc, countingBytes(8), expected);
  EXPECT_EQ(encrypted(key, Bytes(16), kMore), expected);
}

TEST_F(KeyParameters, TheIvOfMagmaFollowsItsMode) {
  const Key key = keyIn(CRYPT_MODE_CFB, CALG_GR3412_2015_M, countingBytes(16), countingBytes(32));
  EXPECT_EQ(get(key, KP_IV_BLOB), countingBytes(16));
  EXPECT_THROW(get(key, KP_IV), std::runtime_error);
  set(key, KP_MODE, CRYPT_MODE_CTR_ACPKM);
  EXPECT_EQ(get(key, KP_IV), countingBytes(4));
  set(key, KP_MODE, CRYPT_MODE_CFB);
  EXPECT_EQ(get(key, KP_IV).size(), 8U);

  Bytes data(8);
  set(key, KP_KEY_MESHING, 1U);
  EXPECT_EQ(tryEncrypt(key, data), NTE_BAD_KEY_STATE) << "ACPKM is for the counter modes";
}

TEST_F(KeyParameters, ModeBitsShortenTheSegment) {
  const Key key = keyIn(CRYPT_MODE_CFB, CALG_GR3412_2015_M, countingBytes(8), countingBytes(32));
  set(key, KP_MODE_BITS, 8U);
  const BlockCipher cipher{{CipherAlgorithm::Magma}, countingBytes(32)};
  Bytes stream = countingBytes(8);
  for (int i = 0; i < 10; ++i) {
    Bytes block = toBytes(ByteView{stream}.last(8));
    cipher.encrypt(block);
    stream.push_back(block.front());
  }
  EXPECT_EQ(encrypted(key, Bytes(10)), toBytes(ByteView{stream}.last(10)));
}

TEST_F(KeyParameters, TheCheckValueOfKuznyechikCoversAWholeBlock) {
  Bytes block(16);
  BlockCipher{{CipherAlgorithm::Kuznyechik}, countingBytes(32)}.encrypt(block);
  block.resize(3);
  EXPECT_EQ(get(keyWith(countingBytes(32), CALG_GR3412_2015_K), KP_CHECK_VALUE), block);
}

using Derivation = SessionTest;

TEST_F(Derivation, TakesEitherHalfOfALongValueAndNeverStretchesAShortOne) {
  EXPECT_EQ(fingerprintOf(keyWith(countingBytes(64))), fingerprintOf(countingBytes(32)));
  EXPECT_EQ(fingerprintOf(keyWith(countingBytes(64), CALG_G28147, CRYPT_UPPER_HALF)),
            fingerprintOf(countingBytes(32, 32)));
  Key key;
  EXPECT_EQ(errorOf(CryptDeriveKey(context, CALG_G28147, hashOf(context, {}), CRYPT_UPPER_HALF, key.out())),
            NTE_BAD_FLAGS);
  EXPECT_EQ(errorOf(CryptDeriveKey(context, CALG_SYMMETRIC_512, hashOf(context, {}), 0, key.out())), NTE_FAIL);
  EXPECT_EQ(errorOf(CryptDeriveKey(context, CALG_G28147, hashOf(context, {}, CALG_SHA_256), 0, key.out())),
            NTE_BAD_HASH);
}

TEST_F(Derivation, CutsAStoredValueIntoKeys) {
  const Hash stored = hashOf(context, countingBytes(64), CALG_HASH_VALUE_STORAGE);
  for (const std::uint8_t first : {0, 32}) {
    Key key;
    check(CryptDeriveKey(context, CALG_GR3412_2015_M, stored, 0, key.out()));
    EXPECT_EQ(fingerprintOf(key), fingerprintOf(countingBytes(32, first)));
  }
  Key key;
  EXPECT_EQ(errorOf(CryptDeriveKey(context, CALG_G28147, stored, 0, key.out())), NTE_BAD_HASH_STATE);
}

}  // namespace
}  // namespace krsdk::test
