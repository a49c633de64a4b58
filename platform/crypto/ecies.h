#pragma once

#include "platform/crypto/p256.h"

// ECIES on P-256: the X9.63 KDF with SHA-256, then AES-128-GCM. A message is the sender's ephemeral point (65 bytes),
// the ciphertext and the tag (16 bytes).

namespace krsdk::platform {

Bytes eciesSeal(ByteView plaintext, const PublicKey& recipient);

/// Throws `std::runtime_error` if the message was made for another key or has been altered.
SecretBytes eciesOpen(ByteView message, const PrivateKey& recipient);

}  // namespace krsdk::platform
