#include <gcrypt.h>
#include <gtest/gtest.h>

#include "platform/base/byte_order.h"
#include "platform/base/ownership.h"
#include "provider/algorithms/foreign_ciphers.h"
#include "provider/algorithms/kdf.h"
#include "provider/algorithms/key_wrap.h"
#include "provider/algorithms/mac.h"
#include "provider/algorithms/mgm.h"
#include "provider/algorithms/padding.h"
#include "tests/provider/algorithms/cipher_answers.h"
#include "tests/support/bytes.h"

namespace krsdk::test {
namespace {

using namespace csp::algorithms;

const Sbox& sboxZ() { return *find_sbox("1.2.643.7.1.2.5.1.1"); }

/// Hands `data` to `step` in pieces of `size` bytes.
template <typename Step>
void inPieces(MutableByteView data, std::size_t size, Step step) {
  for (std::size_t at = 0; at < data.size(); at += size) {
    step(data.subspan(at, std::min(size, data.size() - at)));
  }
}

Bytes libgcryptEncrypt(int algorithm, int mode, const char* sbox, ByteView key, ByteView iv, Bytes data) {
  gcry_check_version(nullptr);
  gcry_cipher_hd_t handle = nullptr;
  EXPECT_EQ(gcry_cipher_open(&handle, algorithm, mode, 0), 0U);
  const Owned<gcry_cipher_handle, gcry_cipher_close> owner{handle};
  EXPECT_EQ(gcry_cipher_setkey(handle, key.data(), key.size()), 0U);
  EXPECT_EQ(gcry_cipher_ctl(handle, GCRYCTL_SET_SBOX, const_cast<char*>(sbox), 0), 0U);
  EXPECT_EQ(gcry_cipher_setiv(handle, iv.data(), iv.size()), 0U);
  EXPECT_EQ(gcry_cipher_encrypt(handle, data.data(), data.size(), nullptr, 0), 0U);
  return data;
}

TEST(Modes, GiveThePublishedAnswersInAnySplit) {
  for (const auto& answer : kModeAnswers) {
    const BlockCipher keyed{{answer.cipher}, hex(answer.key)};
    const std::size_t unit = needs_whole_blocks(answer.mode) ? keyed.block_size() : 1;
    for (const std::size_t piece : {unit, 3 * unit, 21 * unit, 1024 * unit}) {
      SCOPED_TRACE(testing::Message{} << answer.source << " in pieces of " << piece);
      Bytes data = hex(answer.plaintext);
      for (const auto& [direction, expected] : {std::pair{&encrypt, answer.ciphertext}, {&decrypt, answer.plaintext}}) {
        BlockCipher cipher = keyed;
        ModeState state = start_message(cipher, answer.mode, hex(answer.iv), answer.section_blocks);
        inPieces(data, piece, [&, run = direction](MutableByteView part) { run(cipher, state, part); });
        EXPECT_EQ(hexString(data), expected);
      }
    }
  }
}

TEST(Gost28147, AgreesWithLibgcryptUnderEverySbox) {
  const Bytes key = countingBytes(32, 0x40);
  const Bytes iv = countingBytes(8);
  const Bytes plaintext = countingBytes(2568);
  for (const char* oid : {"1.2.643.2.2.30.0", "1.2.643.2.2.30.1", "1.2.643.2.2.31.0", "1.2.643.2.2.31.1",
                          "1.2.643.2.2.31.2", "1.2.643.2.2.31.3", "1.2.643.2.2.31.4", "1.2.643.7.1.2.5.1.1"}) {
    const BlockCipher cipher{{CipherAlgorithm::Gost28147, find_sbox(oid)}, key};
    Bytes data = plaintext;
    encrypt_message(cipher, Mode::Cbc, iv, data);
    EXPECT_EQ(data, libgcryptEncrypt(GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CBC, oid, key, iv, plaintext)) << oid;
    decrypt_message(cipher, Mode::Cbc, iv, data);
    EXPECT_EQ(data, plaintext) << oid;
  }

  Bytes meshed = plaintext;
  encrypt_message({{CipherAlgorithm::Gost28147, &sboxZ()}, key}, Mode::Cfb, iv, meshed, kGost28147SectionBlocks);
  EXPECT_EQ(meshed, libgcryptEncrypt(GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, "1.2.643.7.1.2.5.1.1", key, iv,
                                     plaintext));
  EXPECT_EQ(find_sbox("1.2.643.2.2.31.5"), nullptr);
}

// RFC 9189, appendix A.2.1.
TEST(Gost28147, CounterAndMacGiveThePublishedRecords) {
  Gost28147Mac mac{sboxZ(), Bytes(32, 0xFF), {}, KeyMeshing::On};
  mac.update(hex("0000000000000000170303000700000000000000"));
  EXPECT_EQ(hexString(mac.value()), "300134a1");
  mac.update(concat(hex("00000000000000011703030800"), Bytes(2048)));
  EXPECT_EQ(hexString(mac.value()), "f7c38b8a");

  Bytes record = hex("00000000000000300134a1");
  encrypt_message({{CipherAlgorithm::Gost28147, &sboxZ()}, Bytes(32)}, Mode::Gamma, Bytes(8), record);
  EXPECT_EQ(hexString(record), "8671cdbf3c1aae0f624b04");
}

TEST(Gost28147, MacOfOneBlockRunsOverTwo) {
  const Bytes key = countingBytes(32);
  EXPECT_EQ(gost28147_mac(sboxZ(), key, countingBytes(8)),
            gost28147_mac(sboxZ(), key, concat(countingBytes(8), Bytes(8))));
}

TEST(Omac, GivesThePublishedAnswers) {
  for (const auto& answer : kOmacAnswers) {
    Omac mac{{{answer.cipher}, hex(answer.key)}};
    Bytes message = hex(answer.message);
    inPieces(message, 5, [&](ByteView part) { mac.update(part); });
    EXPECT_TRUE(hexString(mac.value()).starts_with(answer.mac)) << answer.source;
  }
}

TEST(Mgm, GivesThePublishedAnswers) {
  for (const auto& answer : kMgmAnswers) {
    SCOPED_TRACE(answer.source);
    BlockCipher cipher{{answer.cipher}, hex(answer.key)};
    Mgm sealing{cipher, hex(answer.nonce)};
    Bytes associated = hex(answer.associated_data);
    inPieces(associated, 7, [&](ByteView part) { sealing.add_associated_data(cipher, part); });
    Mgm opening = sealing;

    Bytes data = hex(answer.plaintext);
    inPieces(data, 19, [&](MutableByteView part) { sealing.encrypt(cipher, part); });
    EXPECT_EQ(hexString(data), answer.ciphertext);
    EXPECT_EQ(hexString(sealing.tag(cipher)), answer.tag);
    opening.decrypt(cipher, data);
    EXPECT_EQ(hexString(data), answer.plaintext);
    EXPECT_EQ(hexString(opening.tag(cipher)), answer.tag);
  }
}

TEST(KeyWrap, GivesThePublishedAnswersAndRefusesDamage) {
  for (const auto& answer : kKeyWrapAnswers) {
    SCOPED_TRACE(answer.source);
    const Bytes ukm = hex(answer.ukm);
    const SecretBytes key =
        answer.by_kdf ? kdf_256(hex(answer.key), kKeyWrapLabel, ukm) : diversify_kek(sboxZ(), hex(answer.key), ukm);
    EXPECT_EQ(hexString(key.view()), answer.kek);
    const BlockCipher kek{{CipherAlgorithm::Gost28147, &sboxZ()}, key.view()};
    Bytes wrapped = wrap_key(kek, ukm, hex(answer.secret));
    EXPECT_EQ(hexString(wrapped), answer.wrapped);
    EXPECT_EQ(unwrap_key(kek, ukm, wrapped), SecretBytes{hex(answer.secret)});
    EXPECT_FALSE(unwrap_key(kek, ukm, ByteView{wrapped}.first(35)));
    wrapped[3] ^= 1;
    EXPECT_FALSE(unwrap_key(kek, ukm, wrapped));
  }
  for (const auto& answer : kKexp15Answers) {
    SCOPED_TRACE(answer.source);
    Bytes exported = kexp15({answer.cipher}, hex(answer.keys), hex(answer.iv), hex(answer.secret));
    EXPECT_EQ(hexString(exported), answer.exported);
    EXPECT_EQ(kimp15({answer.cipher}, hex(answer.keys), hex(answer.iv), exported), SecretBytes{hex(answer.secret)});
    exported[3] ^= 1;
    EXPECT_FALSE(kimp15({answer.cipher}, hex(answer.keys), hex(answer.iv), exported));
  }
}

TEST(Padding, IsWrittenAndChecked) {
  const struct {
    Padding padding;
    const char* padded;
    const char* damaged;
  } cases[] = {
      {Padding::Pkcs5, "aaaaaaaaaa030303", "aaaaaaaaaa020303"},
      {Padding::Pkcs5, "aaaaaaaaaa030303", "0909090909090909"},
      {Padding::Iso10126, "aaaaaaaaaaaaaa03", "aaaaaaaaaaaaaa00"},
      {Padding::AnsiX923, "aaaaaaaaaa000003", "aaaaaaaaaa000103"},
      {Padding::Tls, "aaaaaaaaaa020202", "0808080808080808"},
      {Padding::Iso7816, "aaaaaaaaaa800000", "aaaaaaaaaa810000"},
      {Padding::Iso7816, "aaaaaaaaaa800000", "0000000000000000"},
  };
  for (const auto& [padding, padded, damaged] : cases) {
    Bytes block(padded_size(padding, 5, 8), 0xAA);
    write_padding(padding, MutableByteView{block}.subspan(5));
    EXPECT_EQ(hexString(block), padded);
    EXPECT_EQ(unpadded_size(padding, block, 8), 5U) << padded;
    EXPECT_FALSE(unpadded_size(padding, hex(damaged), 8)) << damaged;
    EXPECT_FALSE(unpadded_size(padding, {}, 8));
  }
  EXPECT_EQ(padded_size(Padding::Pkcs5, 16, 8), 24U);
  EXPECT_EQ(padded_size(Padding::Zero, 16, 8), 16U);
}

TEST(ForeignCiphers, GiveThePublishedAnswers) {
  const auto ecb = [](CipherAlgorithm algorithm, const char* key, const char* block) {
    Bytes data = hex(block);
    BlockCipher{{algorithm}, hex(key)}.encrypt(data);
    return hexString(data);
  };
  EXPECT_EQ(ecb(CipherAlgorithm::Des, "0123456789abcdef", "4e6f772069732074"), "3fa40e8a984d4815");  // FIPS 81
  EXPECT_EQ(ecb(CipherAlgorithm::Rc2, "ffffffffffffffff", "ffffffffffffffff"), "278b27e42e2f0d49");  // RFC 2268

  Bytes stream(8);  // RFC 6229
  Rc4 first{hex("0102030405")};
  first.apply(MutableByteView{stream}.first(3));
  Rc4{first}.apply(MutableByteView{stream}.subspan(3));
  EXPECT_EQ(hexString(stream), "b2396305f03dc027");

  const Bytes secret = hex("00112233445566778899aabbccddeeff");  // RFC 3394, section 4.1
  Bytes wrapped = aes_wrap(AesWrap::Plain, countingBytes(16), secret);
  EXPECT_EQ(hexString(wrapped), "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
  EXPECT_EQ(aes_unwrap(AesWrap::Plain, countingBytes(16), wrapped), SecretBytes{secret});
  EXPECT_FALSE(aes_unwrap(AesWrap::Padded, countingBytes(16), wrapped));

  Bytes sealed = aes_gcm_seal(Bytes(16), Bytes(12), {}, Bytes(16));  // The second test case of GCM's authors
  EXPECT_EQ(hexString(sealed), "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");
  EXPECT_EQ(aes_gcm_open(Bytes(16), Bytes(12), {}, sealed), SecretBytes(16));
  EXPECT_FALSE(aes_gcm_open(Bytes(16), Bytes(12), asBytes("more"), sealed));
}

}  // namespace
}  // namespace krsdk::test
