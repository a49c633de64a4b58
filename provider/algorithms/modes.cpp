#include "provider/algorithms/modes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/base/byte_order.h"

namespace krsdk::csp::algorithms {
namespace {

enum class Direction { Encrypt, Decrypt };

/// How much is handed to the cipher at once where the blocks do not depend on each other's results.
constexpr std::size_t kBatchSize = 512;

/// Scratch space for key stream and ciphertext.
struct Batch {
  ~Batch() { wipe(bytes); }
  MutableByteView first(std::size_t size) { return MutableByteView{bytes}.first(size); }

  std::array<std::uint8_t, kBatchSize> bytes;
};

bool fits(Mode mode, std::size_t iv_size, std::size_t block_size) {
  switch (mode) {
    case Mode::Ecb:
      return true;
    case Mode::Cfb:
      return iv_size >= block_size;
    case Mode::Gamma:
    case Mode::MgmCounter:
      return iv_size == block_size;
    case Mode::Ctr:
      return iv_size <= block_size;
    default:
      return iv_size != 0 && iv_size % block_size == 0;
  }
}

/// Moves the register left and fills it from the right with the end of `incoming`.
void shift_in(MutableByteView chain, ByteView incoming) {
  const std::size_t taken = std::min(incoming.size(), chain.size());
  if (taken < chain.size()) {
    std::memmove(chain.data(), chain.data() + taken, chain.size() - taken);
  }
  std::memcpy(chain.last(taken).data(), incoming.last(taken).data(), taken);
}

/// One call's share of a message, within one section.
class Run {
 public:
  Run(const BlockCipher& cipher, ModeState& state, Direction direction)
      : cipher_{cipher},
        state_{state},
        direction_{direction},
        block_size_{cipher.block_size()},
        chain_{state.chain.mutableView()} {}

  void process(MutableByteView data) {
    while (!data.empty()) {
      const std::size_t done = process_some(data);
      state_.position += done;
      data = data.subspan(done);
    }
  }

 private:
  std::size_t process_some(MutableByteView data) {
    const bool encrypting = direction_ == Direction::Encrypt;
    switch (state_.mode) {
      case Mode::Ecb:
        encrypting ? cipher_.encrypt(data) : cipher_.decrypt(data);
        return data.size();
      case Mode::Cbc:
      case Mode::MeshedCbc:
        return encrypting ? encrypt_cbc(data) : decrypt_cbc(data);
      case Mode::Cfb:
      case Mode::Ofb:
        return run_segment(data);
      default:
        const bool at_whole_block = state_.segment_size == block_size_ && offset() == 0 && data.size() >= block_size_;
        return at_whole_block ? run_counter_blocks(data) : run_segment(data);
    }
  }

  std::size_t offset() const { return state_.position % state_.segment_size; }

  /// A block is chained to the ciphertext one register's length before it.
  std::size_t encrypt_cbc(MutableByteView data) {
    for (std::size_t at = 0; at < data.size(); at += block_size_) {
      const MutableByteView block = data.subspan(at, block_size_);
      xor_into(block, at < chain_.size() ? chain_.subspan(at) : data.subspan(at - chain_.size()));
      cipher_.encrypt(block);
    }
    shift_in(chain_, data);
    return data.size();
  }

  std::size_t decrypt_cbc(MutableByteView data) {
    data = data.first(std::min(data.size(), kBatchSize));
    const MutableByteView ciphertext = batch_.first(data.size());
    std::copy(data.begin(), data.end(), ciphertext.begin());
    cipher_.decrypt(data);
    const std::size_t head = std::min(data.size(), chain_.size());
    xor_into(data.first(head), chain_);
    xor_into(data.subspan(head), ciphertext);
    shift_in(chain_, ciphertext);
    return data.size();
  }

  std::size_t run_counter_blocks(MutableByteView data) {
    const MutableByteView stream = batch_.first(std::min(data.size() - data.size() % block_size_, kBatchSize));
    for (std::size_t at = 0; at < stream.size(); at += block_size_) {
      begin_segment();
      std::memcpy(&stream[at], chain_.data(), block_size_);
      end_segment({});
    }
    cipher_.encrypt(stream);
    xor_into(data.first(stream.size()), stream);
    return stream.size();
  }

  /// Runs to the end of one segment at most. The key stream of an unfinished one is computed again by the next call,
  /// so that the state never holds it.
  std::size_t run_segment(MutableByteView data) {
    const std::size_t start = offset();
    data = data.first(std::min(data.size(), state_.segment_size - start));
    if (start == 0) {
      begin_segment();
    }
    const MutableByteView stream = batch_.first(block_size_);
    std::memcpy(stream.data(), chain_.data(), block_size_);
    cipher_.encrypt(stream);

    if (direction_ == Direction::Decrypt) {
      keep_feedback(data, start);
    }
    xor_into(data, stream.subspan(start));
    if (direction_ == Direction::Encrypt) {
      keep_feedback(data, start);
    }
    if (start + data.size() == state_.segment_size) {
      end_segment(stream);
    }
    return data.size();
  }

  void keep_feedback(ByteView ciphertext, std::size_t start) {
    if (state_.mode == Mode::Cfb) {
      std::memcpy(&state_.feedback[start], ciphertext.data(), ciphertext.size());
    }
  }

  void begin_segment() {
    if (state_.mode == Mode::Gamma) {
      advance_gamma(chain_, 1);
    }
  }

  void end_segment(ByteView stream) {
    switch (state_.mode) {
      case Mode::Cfb:
        return shift_in(chain_, ByteView{state_.feedback}.first(state_.segment_size));
      case Mode::Ofb:
        return shift_in(chain_, stream);
      case Mode::Ctr:
        return increment(chain_);
      case Mode::MgmCounter:
        return increment(chain_.last(block_size_ / 2));
      default:
        return;
    }
  }

  const BlockCipher& cipher_;
  ModeState& state_;
  Direction direction_;
  std::size_t block_size_;
  MutableByteView chain_;
  Batch batch_;
};

void begin_section(BlockCipher& cipher, ModeState& state) {
  cipher.mesh_key();
  if (state.mode == Mode::Cfb || state.mode == Mode::Gamma || state.mode == Mode::MeshedCbc) {
    cipher.encrypt(state.chain.mutableView().first(cipher.block_size()));
  }
}

void process(BlockCipher& cipher, ModeState& state, MutableByteView data, Direction direction) {
  if (needs_whole_blocks(state.mode) && data.size() % cipher.block_size() != 0) {
    throw std::invalid_argument{"The mode takes whole blocks only"};
  }
  const std::uint64_t section_size = state.section_blocks * state.segment_size;
  while (!data.empty()) {
    std::size_t size = data.size();
    if (section_size != 0) {
      const std::uint64_t used = state.position % section_size;
      if (used == 0 && state.position != 0) {
        begin_section(cipher, state);
      }
      size = std::min<std::uint64_t>(size, section_size - used);
    }
    Run{cipher, state, direction}.process(data.first(size));
    data = data.subspan(size);
  }
}

}  // namespace

// RFC 5830, section 6.1: one word counts modulo 2^32, the other modulo 2^32 - 1, with an end-around carry.
void advance_gamma(MutableByteView counter, std::uint64_t steps) {
  constexpr std::uint32_t kLowStep = 0x01010101;
  constexpr std::uint32_t kHighStep = 0x01010104;
  constexpr std::uint32_t kHighModulus = 0xFFFFFFFF;
  const auto distance = static_cast<std::uint32_t>(steps % kHighModulus * kHighStep % kHighModulus);
  const MutableByteView high_word = counter.last(sizeof(std::uint32_t));
  const std::uint32_t high = loadLittleEndian<std::uint32_t>(high_word) + distance;
  storeLittleEndian(counter, static_cast<std::uint32_t>(loadLittleEndian<std::uint32_t>(counter) + steps * kLowStep));
  storeLittleEndian(high_word, high + (high < distance ? 1U : 0U));
}

void increment(MutableByteView counter) {
  for (auto byte = counter.rbegin(); byte != counter.rend() && ++*byte == 0; ++byte) {
  }
}

ModeState start_message(const BlockCipher& cipher, Mode mode, ByteView iv, std::uint64_t section_blocks) {
  if (!fits(mode, iv.size(), cipher.block_size())) {
    throw std::invalid_argument{"The IV does not fit the mode"};
  }
  ModeState state{
      .mode = mode, .section_blocks = section_blocks, .segment_size = cipher.block_size(), .chain = SecretBytes{iv}};
  if (mode == Mode::Ctr) {
    state.chain.resize(cipher.block_size());
  }
  if (mode == Mode::MgmCounter) {
    *state.chain.data() &= static_cast<std::uint8_t>(~kMgmDomainBit);
  }
  if (mode == Mode::Gamma || mode == Mode::MgmCounter) {
    cipher.encrypt(state.chain.mutableView());
  }
  return state;
}

void encrypt(BlockCipher& cipher, ModeState& state, MutableByteView data) {
  process(cipher, state, data, Direction::Encrypt);
}

void decrypt(BlockCipher& cipher, ModeState& state, MutableByteView data) {
  process(cipher, state, data, Direction::Decrypt);
}

void encrypt_message(BlockCipher cipher, Mode mode, ByteView iv, MutableByteView data, std::uint64_t section_blocks) {
  ModeState state = start_message(cipher, mode, iv, section_blocks);
  encrypt(cipher, state, data);
}

void decrypt_message(BlockCipher cipher, Mode mode, ByteView iv, MutableByteView data, std::uint64_t section_blocks) {
  ModeState state = start_message(cipher, mode, iv, section_blocks);
  decrypt(cipher, state, data);
}

}  // namespace krsdk::csp::algorithms
