#pragma once

#include <cstdint>

#include "provider/keys/session/cipher_state.h"

// How much data a GOST key may process. With key meshing only the first section of a message counts, since the rest
// runs under other keys. An exhausted key gives `NTE_BAD_KEY`.

namespace krsdk::csp {

/// The default limit: bytes for GOST 28147-89, blocks for Magma and Kuznyechik.
std::uint64_t GetKeyLoadParameters(std::uint32_t level, algorithms::CipherAlgorithm cipher, std::uint32_t key_meshing);

/// Whether the open or next message may take `length` more bytes. Nothing is counted.
Status CheckKeyLoadConstraints(const CRYPT_CIPHER_STATE& state, std::uint64_t length,
                               CryptDirection direction = CryptDirection::Encrypt);

/// MGM runs the cipher twice for each block.
enum class BlockCost { Single = 1, Double = 2 };

/// Counts `length` bytes that are processed outside a message. A refused charge stays counted.
Status charge_key_load(CRYPT_CIPHER_STATE& state, std::uint64_t length, BlockCost cost = BlockCost::Single);

/// Counts the block of a key check value, which no limit refuses.
void count_check_value(CRYPT_CIPHER_STATE& state, std::uint64_t block_length);

/// Moves the bytes of the message that has ended into the totals.
void settle_message_load(CRYPT_CIPHER_STATE& state);

}  // namespace krsdk::csp
