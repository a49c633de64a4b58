#include "provider/carriers/functional/secure_channel.h"

#include "platform/base/byte_order.h"
#include "provider/algorithms/mac.h"
#include "provider/core/parameter_sets.h"

namespace krsdk::csp {
namespace {

using algorithms::CipherAlgorithm;
using algorithms::CipherSpec;
using algorithms::Mode;

constexpr std::size_t kCountedMacSize = 8;

CipherSpec cipher_of(std::uint32_t mode, ALG_ID selected) {
  if (mode == kSmModeAes) {
    return {CipherAlgorithm::Aes};
  }
  if (mode == kSmModeMagma || (mode == kSmModeSelectable && selected == CALG_GR3412_2015_M)) {
    return {CipherAlgorithm::Magma};
  }
  return FindeOIDPointer(id_tc26_gost_28147_paramSetISO)->cipher();
}

/// A command and its answer share a number.
std::array<std::uint8_t, sizeof(std::uint32_t)> counter_word(std::uint64_t counter, bool is_answer) {
  constexpr std::uint32_t kAnswerBit = 1U << 24;
  return littleEndianBytes(static_cast<std::uint32_t>(counter / 2) | (is_answer ? kAnswerBit : 0));
}

struct Chaining {
  Mode mode;
  Bytes iv;
};

Chaining chaining_of(const SmParams& params, CipherSpec cipher, ByteView word) {
  const Bytes zeros(cipher.block_size());
  if (params.mode == kSmModeAes) {
    Bytes iv = concat(zeros, word);
    iv.resize(2 * cipher.block_size());
    return {Mode::Cbc, iv};
  }
  if (params.mode == kSmModeMagma) {
    return {Mode::Ctr, toBytes(word)};
  }
  if (params.mode == kSmModeSelectable && params.cipher_mode == SmParams::CipherMode::Cbc) {
    return {Mode::Cbc, zeros};
  }
  return {cipher.algorithm == CipherAlgorithm::Magma ? Mode::Ctr : Mode::Gamma, zeros};
}

}  // namespace

SecureChannel::SecureChannel(AuthKind credential, const SmParams& params, CRYPT_KEY_MATERIAL key,
                             std::uint64_t messages_sent)
    : credential_{credential},
      params_{params},
      key_{std::move(key)},
      mac_size_{params.mode == kSmModeStream ? algorithms::kGost28147MacSize : kCountedMacSize},
      counter_{messages_sent} {}

Status SecureChannel::transform(Direction direction, MutableByteView data) {
  if (process_ != ::getpid()) {
    return READER_LOGOUT;
  }
  if (params_.mode > kSmModeAes) {
    return NTE_BAD_ALGID;
  }
  ASSIGN_OR_RETURN(const SecretBytes key, DemaskKeyMaterial(key_));
  algorithms::BlockCipher cipher{cipher_of(params_.mode, params_.cipher), key.view()};
  const bool is_answer = direction == Direction::FromCarrier;

  const std::scoped_lock lock{mutex_};
  if (counter_ >= kMessageLimit) {
    return READER_LOGOUT;
  }
  const Chaining chaining = chaining_of(params_, cipher.spec(), counter_word(counter_, is_answer));
  if (algorithms::needs_whole_blocks(chaining.mode) && data.size() % cipher.block_size() != 0) {
    return NTE_BAD_DATA;
  }
  if (!stream_ || params_.mode != kSmModeStream) {
    stream_ = algorithms::start_message(cipher, chaining.mode, chaining.iv);
  }
  (is_answer ? algorithms::decrypt : algorithms::encrypt)(cipher, *stream_, data);
  return {};
}

Expected<Bytes> SecureChannel::next_mac(ByteView data) {
  if (process_ != ::getpid()) {
    return READER_LOGOUT;
  }
  if (params_.mode > kSmModeAes) {
    return NTE_NOT_SUPPORTED;
  }
  ASSIGN_OR_RETURN(const SecretBytes key, DemaskKeyMaterial(key_));
  const CipherSpec cipher = cipher_of(params_.mode, params_.mac_cipher);
  if (params_.mode == kSmModeStream) {
    return algorithms::gost28147_mac(*cipher.sbox, key.view(), data);
  }

  algorithms::Omac mac{{cipher, key.view()}};
  const std::scoped_lock lock{mutex_};
  if (counter_ >= kMessageLimit) {
    return READER_LOGOUT;
  }
  if (params_.mode == kSmModeSelectable) {
    mac.update(bigEndianBytes(counter_));
  } else {
    mac.update(counter_word(counter_, counter_ % 2 != 0));
  }
  ++counter_;
  mac.update(data);
  // The whole block is computed, and as much of it as the carrier expects is given.
  Bytes value = mac.value();
  value.resize(mac_size_);
  return value;
}

}  // namespace krsdk::csp
