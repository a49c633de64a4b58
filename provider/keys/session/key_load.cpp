#include "provider/keys/session/key_load.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

using algorithms::CipherAlgorithm;

constexpr std::uint32_t kHighestLenientLevel = 3;
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUnmeshedGost28147Bytes = 0x400400;
constexpr std::uint64_t kUnmeshedGost28147DecryptionBytes = std::uint64_t{1} << 37;
constexpr std::uint64_t kLongestMagmaMessageBlocks = std::uint64_t{1} << 31;
constexpr std::uint64_t kLongestKuznyechikMessageBlocks = std::uint64_t{1} << 59;

/// The counters can be set from outside, so no sum of them may wrap.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return a + std::min(b, ~a); }

bool has_load(const CRYPT_CIPHER_STATE& state) { return state.is_gost28147() || state.is_gost3412(); }

std::uint64_t block_size(const CRYPT_CIPHER_STATE& state) { return state.cipher_spec().block_size(); }

std::uint64_t blocks_in(const CRYPT_CIPHER_STATE& state, std::uint64_t bytes) {
  return bytes / block_size(state) + (bytes % block_size(state) != 0 ? 1 : 0);
}

/// The share of a message that runs under the key itself.
std::uint64_t under_own_key(const CRYPT_CIPHER_STATE& state, std::uint64_t bytes) {
  return state.key_meshing == kKeyMeshing ? std::min(bytes, state.section_blocks * block_size(state)) : bytes;
}

BlockCost message_cost(const CRYPT_CIPHER_STATE& state) {
  return state.is_gost3412() && state.mode == CRYPT_MODE_MGM ? BlockCost::Double : BlockCost::Single;
}

void add_to_totals(KeyLoad& load, const CRYPT_CIPHER_STATE& state, std::uint64_t bytes, BlockCost cost) {
  const std::uint64_t counted = under_own_key(state, bytes);
  load.total_bytes = saturating_sum(load.total_bytes, counted);
  load.total_blocks = saturating_sum(load.total_blocks, blocks_in(state, counted) * static_cast<unsigned>(cost));
}

Status exhausted() { return traced(NTE_BAD_KEY, "Allowed ciphertext length exceeded. Returning NTE_BAD_KEY."); }

Status check_limit(const CRYPT_CIPHER_STATE& state, std::uint64_t length, BlockCost cost) {
  if (state.load.limit == kUnlimited || (state.message && state.message->meshed)) {
    return {};
  }
  if (state.key_meshing != kNoKeyMeshing && state.key_meshing != kKeyMeshing) {
    return state.is_gost3412() ? traced(NTE_BAD_KEY_STATE, "Invalid mix mode. Returning NTE_BAD_KEY_STATE.") : NTE_FAIL;
  }
  KeyLoad after = state.load;
  add_to_totals(after, state, saturating_sum(after.message_bytes, length), cost);
  const bool within = state.is_gost3412()
                          ? after.total_blocks <= after.limit
                          : after.total_bytes <= GetKeyLoadParameters(state.level, *state.cipher, state.key_meshing);
  return within ? Status{} : exhausted();
}

Status check_message_length(const CRYPT_CIPHER_STATE& state, std::uint64_t length) {
  const bool is_acpkm = state.key_meshing == kKeyMeshing &&
                        (state.mode == CRYPT_MODE_CTR_ACPKM || state.mode == CRYPT_MODE_CTR_ACPKM_OMAC);
  const std::uint64_t longest =
      state.cipher == CipherAlgorithm::Magma ? kLongestMagmaMessageBlocks : kLongestKuznyechikMessageBlocks;
  if (is_acpkm && blocks_in(state, saturating_sum(state.load.message_bytes, length)) > longest) {
    return traced(NTE_BAD_KEY, "Allowed message length for single message exceeded");
  }
  return {};
}

}  // namespace

std::uint64_t GetKeyLoadParameters(std::uint32_t level, CipherAlgorithm cipher, std::uint32_t key_meshing) {
  const bool strict = level > kHighestLenientLevel;
  switch (cipher) {
    case CipherAlgorithm::Kuznyechik:
      return strict ? 1 << 14 : 1 << 24;
    case CipherAlgorithm::Magma:
      return strict ? 1 << 12 : 1 << 19;
    case CipherAlgorithm::Gost28147:
      if (key_meshing != kKeyMeshing) {
        return kUnmeshedGost28147Bytes;
      }
      return strict ? 1 << 15 : 1 << 22;
    default:
      return kUnlimited;
  }
}

Status CheckKeyLoadConstraints(const CRYPT_CIPHER_STATE& state, std::uint64_t length, CryptDirection direction) {
  if (!has_load(state)) {
    return {};
  }
  // What a peer has already encrypted stays readable far beyond the limit.
  if (direction == CryptDirection::Decrypt && state.is_gost28147() && state.key_meshing == kNoKeyMeshing) {
    const bool within =
        saturating_sum(state.load.message_bytes, state.load.total_bytes) <= kUnmeshedGost28147DecryptionBytes;
    return within ? Status{} : exhausted();
  }
  RETURN_IF_FAILED(check_message_length(state, length));
  const BlockCost cost = message_cost(state);
  if (cost == BlockCost::Double) {
    length += block_size(state) * (state.message ? 1 : 2);  // For the tag, and for the nonce of a new message.
  }
  return check_limit(state, length, cost);
}

Status charge_key_load(CRYPT_CIPHER_STATE& state, std::uint64_t length, BlockCost cost) {
  const Status allowed = check_limit(state, length, cost);
  add_to_totals(state.load, state, length, cost);
  return allowed;
}

void count_check_value(CRYPT_CIPHER_STATE& state, std::uint64_t block_length) {
  state.load.total_bytes = saturating_sum(state.load.total_bytes, block_length);
  state.load.total_blocks = saturating_sum(state.load.total_blocks, 1);
}

void settle_message_load(CRYPT_CIPHER_STATE& state) {
  const std::uint64_t bytes = std::exchange(state.load.message_bytes, 0);
  if (has_load(state) && bytes != 0) {
    const BlockCost cost = message_cost(state);
    add_to_totals(state.load, state, saturating_sum(bytes, cost == BlockCost::Double ? 2 * block_size(state) : 0),
                  cost);
  }
}

}  // namespace krsdk::csp
