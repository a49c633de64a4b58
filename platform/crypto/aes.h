#pragma once

#include <optional>

#include <krsdk/secret_bytes.h>

// AES under a key of 16, 24 or 32 bytes. A size or a padding that does not fit throws `CommonCryptoError`.

namespace krsdk::platform {

inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr std::size_t kGcmTagSize = 16;

enum class CipherDirection { Encrypt, Decrypt };

/// Without padding: the data is a whole number of blocks.
SecretBytes aesECB(CipherDirection direction, ByteView key, ByteView data);

/// With PKCS #7 padding.
SecretBytes aesCBC(CipherDirection direction, ByteView key, ByteView iv, ByteView data);

/// The ciphertext followed by the tag. A nonce must never be used twice with one key.
Bytes sealGCM(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData = {});

/// Nothing unless `sealed` is what `sealGCM` made from the same key, nonce and associated data.
std::optional<SecretBytes> openGCM(ByteView key, ByteView nonce, ByteView sealed, ByteView associatedData = {});

}  // namespace krsdk::platform
