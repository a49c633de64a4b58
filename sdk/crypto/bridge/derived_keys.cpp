#include <algorithm>
#include <array>

#include "sdk/crypto/bridge/steps.h"

using namespace krsdk;
using namespace krsdk::bridge;

namespace {

constexpr std::uint32_t kIterations = 2000;
constexpr auto kCipherParameterSet = "1.2.643.2.2.31.1";

/// A GOST 28147-89 key and the context that it lives in.
struct DerivedKey {
  Context context;
  Key key;
};

Key deriveFrom(Line line, const Context& context, const Hash& hash, std::uint32_t flags) {
  Key key;
  step(line, CryptDeriveKey(context.get(), CALG_G28147, hash.get(), flags, key.cell()));
  return key;
}

/// Its six steps are numbered from `first` on.
DerivedKey deriveByPbkdf2(Line first, const CRYPT_DATA_BLOB& password, const CRYPT_DATA_BLOB& salt) {
  Context context = acquireVerifyContext(first);
  const Hash hash = makeHash(first + 1, context, CALG_PBKDF2_2012_256);
  step(first + 2, CryptSetHashParam(hash.get(), HP_PBKDF2_SALT, &salt, 0));
  step(first + 3, CryptSetHashParam(hash.get(), HP_PBKDF2_PASSWORD, &password, 0));
  step(first + 4, CryptSetHashParam(hash.get(), HP_PBKDF2_COUNT, &kIterations, 0));
  Key key = deriveFrom(first + 5, context, hash, CRYPT_EXPORTABLE);
  return {std::move(context), std::move(key)};
}

/// Its five steps are numbered from `first` on.
DerivedKey deriveByHash(Line first, ByteView secret, std::uint32_t flags) {
  Context context = acquireVerifyContext(first);
  const Hash hash = makeHash(first + 1, context, CALG_GR3411_2012_256);
  addData(first + 2, hash.get(), secret);
  Key key = deriveFrom(first + 3, context, hash, flags);
  // A derived key comes with a random IV, and the ciphertext has no room to carry one.
  constexpr std::array<std::uint8_t, kBridgeIvSize> kZeroIv{};
  step(first + 4, CryptSetKeyParam(key.get(), KP_IV, kZeroIv.data(), 0));
  return {std::move(context), std::move(key)};
}

/// A working copy with at least one byte to spare: to the provider a null buffer means "only tell the size".
SecretBytes workingCopy(ByteView message, std::size_t capacity) {
  SecretBytes buffer{message};
  buffer.resize(std::max(message.size(), capacity) + 1);
  return buffer;
}

SecretBytes decryptMessage(Line line, const Key& key, ByteView ciphertext) {
  SecretBytes buffer = workingCopy(ciphertext, ciphertext.size());
  auto length = static_cast<std::uint32_t>(ciphertext.size());
  step(line, CryptDecrypt(key.get(), 0, true, 0, buffer.data(), &length));
  buffer.resize(length);
  return buffer;
}

}  // namespace

std::uint32_t pbkdf2(const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t* salt,
                     std::uint32_t saltLength, HCRYPTKEY* key) {
  // The provider keeps a released context for as long as a key of it lives.
  return run(__func__, [&] {
    *key = deriveByPbkdf2(Line{318}, {passwordLength, password}, {saltLength, salt}).key.release();
  });
}

std::uint32_t pbkdf2_hmac(const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t* salt,
                          std::uint32_t saltLength, const std::uint8_t* data, std::uint32_t dataLength,
                          std::uint8_t* output) {
  return run(__func__, [&] {
    const DerivedKey derived = deriveByPbkdf2(Line{355}, {passwordLength, password}, {saltLength, salt});
    const Hash hash = makeHash(Line{361}, derived.context, CALG_GR3411_2012_256_HMAC, derived.key);
    addData(Line{362}, hash.get(), {data, dataLength});
    std::uint32_t length = kBridgeHmacAreaSize;
    step(Line{363}, CryptGetHashParam(hash.get(), HP_HASHVAL, nullptr, &length, 0));
    readValue(Line{364}, hash, {output, std::min(length, kBridgeHmacAreaSize)});
  });
}

std::uint32_t decryptCBC(const std::uint8_t* ciphertext, std::uint32_t ciphertextLength, const std::uint8_t* password,
                         std::uint32_t passwordLength, const std::uint8_t* salt, std::uint32_t saltLength,
                         const std::uint8_t* iv, std::uint8_t* output, std::uint32_t* outputLength) {
  return run(__func__, [&] {
    const DerivedKey derived = deriveByPbkdf2(Line{403}, {passwordLength, password}, {saltLength, salt});
    setNumber(Line{410}, derived.key, KP_MODE, CRYPT_MODE_CBC);
    step(Line{411}, CryptSetKeyParam(derived.key.get(), KP_CIPHEROID, kCipherParameterSet, 0));
    step(Line{412}, CryptSetKeyParam(derived.key.get(), KP_IV, iv, 0));
    const SecretBytes plaintext = decryptMessage(Line{421}, derived.key, {ciphertext, ciphertextLength});
    if (output) {
      std::copy_n(plaintext.data(), plaintext.size(), output);
    }
    *outputLength = static_cast<std::uint32_t>(plaintext.size());
  });
}

std::uint32_t encryptData(const std::uint8_t* secret, std::uint32_t secretLength, const std::uint8_t* plaintext,
                          std::uint32_t plaintextLength, std::uint8_t* output) {
  return run(__func__, [&] {
    const DerivedKey derived = deriveByHash(Line{454}, {secret, secretLength}, CRYPT_NO_SALT);
    std::uint32_t needed = plaintextLength;
    step(Line{459}, CryptEncrypt(derived.key.get(), 0, true, 0, nullptr, &needed, plaintextLength));
    SecretBytes buffer = workingCopy({plaintext, plaintextLength}, needed);
    std::uint32_t length = plaintextLength;
    step(Line{463}, CryptEncrypt(derived.key.get(), 0, true, 0, buffer.data(), &length, plaintextLength));
    std::copy_n(buffer.data(), length, output);
  });
}

std::uint32_t decryptData(const std::uint8_t* secret, std::uint32_t secretLength, const std::uint8_t* ciphertext,
                          std::uint32_t ciphertextLength, char* output) {
  return run(__func__, [&] {
    const DerivedKey derived = deriveByHash(Line{490}, {secret, secretLength}, CRYPT_EXPORTABLE);
    const SecretBytes plaintext = decryptMessage(Line{496}, derived.key, {ciphertext, ciphertextLength});
    const std::string_view text = plaintext.text().substr(0, plaintext.text().find('\0'));
    *std::copy(text.begin(), text.end(), output) = '\0';
  });
}

void destroyKey(HCRYPTKEY key) { const Key owned{&key}; }
