#include "sdk/crypto/password_cipher.h"

#include <krsdk/error.h>

#include "platform/base/byte_order.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/sha256.h"
#include "sdk/crypto/cryptor.h"
#include "sdk/logging/log.h"

// Ciphertexts and their HMACs are withheld from the log like the secrets: passwords could be tried against them.

namespace krsdk {
namespace {

using platform::aesECB;
using platform::CipherDirection;
using platform::hmacSHA256;
using platform::kSha256Size;

constexpr unsigned kIterations = 2000;
constexpr std::size_t kKEKSize = 32;

void logInputs(std::string_view action, ByteView salt) {
  logDebug(Category::security, "{} the data", action);
  logDebug(Category::security, "Salt: {}", hexString(salt));
  logSensitive(Category::security, "Secret: {}", kWithheld);
}

}  // namespace

SecretBytes generateKEK(const SecretBytes& secret, ByteView salt) {
  logDebug(Category::security, "Generating KEK");
  SecretBytes kek = platform::pbkdf2SHA256(secret.view(), salt, kIterations, kKEKSize);
  logDebug(Category::security, "KEK: {}", kWithheld);
  return kek;
}

void checkHMAC(ByteView calculated, ByteView reference) {
  logDebug(Category::security, "Checking HMAC");
  logDebug(Category::security, "HMAC: {}", kWithheld);
  logDebug(Category::security, "Reference HMAC: {}", kWithheld);
  if (!constantTimeEqual(calculated, reference)) {
    throw KRError{KRError::invalidPassword};
  }
}

SecretBytes decryptCBCContent(const keys_content::ImportedEncryptedCBC& encrypted, const SecretBytes& secret,
                              ByteView salt) {
  logInputs("Decrypting", salt);
  const SecretBytes kek = generateKEK(secret, salt);
  SecretBytes plaintext = platform::aesCBC(CipherDirection::Decrypt, kek.view(), encrypted.iv, encrypted.content);
  checkHMAC(hmacSHA256(kek.view(), plaintext.view()), encrypted.hmac);
  return plaintext;
}

Bytes CryptorProtocol::encrypt(const SecretBytes& data, const SecretBytes& secret, ByteView salt) const {
  logInputs("Encrypting", salt);
  const SecretBytes kek = generateKEK(secret, salt);
  const SecretBytes ciphertext = aesECB(CipherDirection::Encrypt, kek.view(), data.view());
  logDebug(Category::security, "Encrypted data: {}", kWithheld);
  logDebug(Category::security, "Generated HMAC: {}", kWithheld);
  return concat(ciphertext.view(), hmacSHA256(kek.view(), data.view()));
}

SecretBytes CryptorProtocol::decrypt(ByteView data, const SecretBytes& secret, ByteView salt) const {
  logInputs("Decrypting", salt);
  if (data.size() < kSha256Size) {
    throw KRError{KRError::internalError};
  }
  const SecretBytes kek = generateKEK(secret, salt);
  SecretBytes plaintext = aesECB(CipherDirection::Decrypt, kek.view(), data.first(data.size() - kSha256Size));
  checkHMAC(hmacSHA256(kek.view(), plaintext.view()), data.last(kSha256Size));
  return plaintext;
}

Bytes CryptorProtocol::encryptWithKEK(const SecretBytes& data, const SecretBytes& secret, ByteView salt) const {
  return toBytes(aesECB(CipherDirection::Encrypt, generateKEK(secret, salt).view(), data.view()).view());
}

SecretBytes CryptorProtocol::decryptWithKEK(ByteView data, const SecretBytes& secret, ByteView salt) const {
  return aesECB(CipherDirection::Decrypt, generateKEK(secret, salt).view(), data);
}

}  // namespace krsdk
