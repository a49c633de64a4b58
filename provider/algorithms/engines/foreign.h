#pragma once

#include <string>

#include "provider/algorithms/foreign_ciphers.h"

namespace krsdk::csp::algorithms {

enum class Direction { Decrypt = 0, Encrypt = 1 };

/// "AES-256-GCM" for a key of 32 bytes and the mode "GCM".
std::string aes_cipher_name(ByteView key, std::string_view mode);

/// A libcrypto cipher by its name there, without padding.
CipherContext open_cipher(const std::string& name, Direction direction, ByteView key, ByteView iv = {});

/// Feeds `input`, and gives how much was written to `output`, or nothing if the cipher refuses. A null `output` marks
/// associated data.
std::optional<std::size_t> update_cipher(const CipherContext& context, ByteView input, std::uint8_t* output);

}  // namespace krsdk::csp::algorithms
