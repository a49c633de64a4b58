#pragma once

#include <krsdk/user.h>

// Protection by a password or an activation secret. Both families use these algorithms for the keys that they store.

namespace krsdk {

/// The AES-256 key-encryption key: PBKDF2-SHA-256 with 2000 iterations.
SecretBytes generateKEK(const SecretBytes& secret, ByteView salt);

/// AES-256-CBC under that key. Throws `invalidPassword` unless the plaintext has the content's HMAC-SHA-256, and
/// `CommonCryptoError` if it is not even padded.
SecretBytes decryptCBCContent(const keys_content::ImportedEncryptedCBC& encrypted, const SecretBytes& secret,
                              ByteView salt);

/// Throws `invalidPassword` unless the two are equal.
void checkHMAC(ByteView calculated, ByteView reference);

}  // namespace krsdk
