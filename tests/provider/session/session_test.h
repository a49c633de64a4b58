#pragma once

#include <gtest/gtest.h>

#include "platform/base/byte_order.h"
#include "provider/algorithms/modes.h"
#include "tests/support/bytes.h"
#include "tests/support/crypto_api.h"

namespace krsdk::test {

inline constexpr const char* kSboxA = "1.2.643.2.2.31.1";
inline constexpr const char* kSboxZ = "1.2.643.7.1.2.5.1.1";

inline csp::algorithms::BlockCipher gost28147(ByteView key, const char* sbox = kSboxZ) {
  return {{csp::algorithms::CipherAlgorithm::Gost28147, csp::algorithms::find_sbox(sbox)}, key};
}

inline std::uint32_t sizeOf(ByteView bytes) { return static_cast<std::uint32_t>(bytes.size()); }

inline Bytes words(std::initializer_list<std::uint32_t> values) {
  Bytes bytes;
  for (const std::uint32_t value : values) {
    append(bytes, littleEndianBytes(value));
  }
  return bytes;
}

inline Bytes blobHeader(std::uint8_t type, ALG_ID algorithm, std::uint8_t version = 0x20) {
  return concat(Bytes{type, version, 0, 0}, words({algorithm}));
}

inline std::uint32_t trySet(HCRYPTKEY key, std::uint32_t parameter, std::uint32_t value) {
  return errorOf(CryptSetKeyParam(key, parameter, &value, 0));
}

inline std::uint32_t trySet(HCRYPTKEY key, std::uint32_t parameter, ByteView value, std::uint32_t flags = 0) {
  const CRYPT_DATA_BLOB blob{sizeOf(value), value.data()};
  return errorOf(CryptSetKeyParam(key, parameter, &blob, flags));
}

template <typename Value>
void set(HCRYPTKEY key, std::uint32_t parameter, const Value& value, const char* file = __builtin_FILE(),
         int line = __builtin_LINE()) {
  check(trySet(key, parameter, value) == ERROR_SUCCESS, file, line);
}

inline Bytes get(HCRYPTKEY key, std::uint32_t parameter) {
  return fetch([&](auto output, auto length) { return CryptGetKeyParam(key, parameter, output, length, 0); });
}

inline std::uint32_t getNumber(HCRYPTKEY key, std::uint32_t parameter) {
  return loadLittleEndian<std::uint32_t>(get(key, parameter));
}

inline Key duplicate(HCRYPTKEY key) {
  Key copy;
  check(CryptDuplicateKey(key, nullptr, 0, copy.out()));
  return copy;
}

enum Call { kMore, kFinal };

inline std::uint32_t tryEncrypt(HCRYPTKEY key, Bytes& data, Call call = kFinal, HCRYPTHASH hash = 0) {
  std::uint32_t length = sizeOf(data);
  data.resize(data.size() + csp::algorithms::kMaxBlockSize);
  const std::uint32_t error = errorOf(CryptEncrypt(key, hash, call == kFinal, 0, data.data(), &length, sizeOf(data)));
  data.resize(length);
  return error;
}

inline std::uint32_t tryDecrypt(HCRYPTKEY key, Bytes& data, Call call = kFinal, HCRYPTHASH hash = 0) {
  std::uint32_t length = sizeOf(data);
  const std::uint32_t error = errorOf(CryptDecrypt(key, hash, call == kFinal, 0, data.data(), &length));
  data.resize(length);
  return error;
}

inline Bytes encrypted(HCRYPTKEY key, ByteView plaintext, Call call = kFinal) {
  Bytes data = toBytes(plaintext);
  check(tryEncrypt(key, data, call) == ERROR_SUCCESS);
  return data;
}

inline Bytes decrypted(HCRYPTKEY key, ByteView ciphertext, Call call = kFinal) {
  Bytes data = toBytes(ciphertext);
  check(tryDecrypt(key, data, call) == ERROR_SUCCESS);
  return data;
}

inline Bytes exported(HCRYPTKEY key, HCRYPTKEY kek, std::uint32_t type, std::uint32_t flags = 0) {
  return fetch([&](auto output, auto length) { return CryptExportKey(key, kek, type, flags, output, length); });
}

inline std::uint32_t tryExport(HCRYPTKEY key, HCRYPTKEY kek, std::uint32_t type, std::uint32_t flags = 0) {
  Bytes blob(1024);
  std::uint32_t length = sizeOf(blob);
  return errorOf(CryptExportKey(key, kek, type, flags, blob.data(), &length));
}

struct SessionTest : testing::Test {
  Key imported(ByteView blob, HCRYPTKEY kek, std::uint32_t flags = 0) const {
    Key key;
    check(CryptImportKey(context, blob.data(), sizeOf(blob), kek, flags, key.out()));
    return key;
  }

  std::uint32_t tryImport(ByteView blob, HCRYPTKEY kek, std::uint32_t flags = 0) const {
    // A block of exactly this size, so that the sanitizer sees a read past its end.
    const Bytes copy = toBytes(blob);
    Key key;
    return errorOf(CryptImportKey(context, copy.data(), sizeOf(copy), kek, flags, key.out()));
  }

  /// An exportable key whose value is the start of these 32 or 64 bytes.
  Key keyWith(ByteView value, ALG_ID algorithm = CALG_G28147, std::uint32_t flags = 0) const {
    const Hash hash = hashOf(context, {}, value.size() == 64 ? CALG_GR3411_2012_512 : CALG_GR3411_2012_256);
    check(CryptSetHashParam(hash, HP_HASHVAL, value.data(), 0));
    Key key;
    check(CryptDeriveKey(context, algorithm, hash, flags | CRYPT_EXPORTABLE, key.out()));
    return key;
  }

  Key kekWith(ByteView value, ALG_ID wrap, ALG_ID cipher = CALG_G28147) const {
    Key key = keyWith(value, cipher);
    set(key, KP_ALGID, wrap);
    return key;
  }

  /// Stands for the value of a key of any kind.
  Bytes fingerprintOf(HCRYPTKEY key) const {
    const Hash hash = hashOf(context, {});
    check(CryptHashSessionKey(hash, key, 0));
    return hashValue(hash);
  }
  Bytes fingerprintOf(ByteView value) const { return hashValue(hashOf(context, value)); }

  /// Every truncation, one more byte, and a flipped bit in every byte from `firstProtected` on, are refused; damage
  /// before that at least does no harm. The blob itself is accepted afterwards.
  void expectDamageRefused(const Bytes& blob, HCRYPTKEY kek, std::size_t firstProtected) const {
    for (std::size_t i = 0; i < blob.size(); ++i) {
      EXPECT_NE(tryImport(ByteView{blob}.first(i), kek), ERROR_SUCCESS) << "cut to " << i;
    }
    EXPECT_NE(tryImport(concat(blob, Bytes{0}), kek), ERROR_SUCCESS);
    for (std::size_t i = blob.size(); i-- > 0;) {
      Bytes damaged = blob;
      damaged[i] ^= 0x40;
      const std::uint32_t error = tryImport(damaged, kek);
      EXPECT_NE(error, ERROR_UNHANDLED_EXCEPTION) << "byte " << i;
      EXPECT_TRUE(error != ERROR_SUCCESS || i < firstProtected) << "byte " << i;
    }
    EXPECT_EQ(tryImport(blob, kek), ERROR_SUCCESS);
  }

  Context context = acquire();
};

}  // namespace krsdk::test
