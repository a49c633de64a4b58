#include "provider/keys/random/generator_state.h"

#include <algorithm>
#include <limits>

#include "platform/base/byte_order.h"
#include "provider/algorithms/digest.h"
#include "provider/algorithms/modes.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

using algorithms::kGostKeySize;

constexpr std::size_t kStoredValueSize = algorithms::kMaxBlockSize;
constexpr std::size_t kStoredHalfSize = kStoredValueSize / 2;
constexpr std::size_t kMaskedKeySize = 2 * kGostKeySize;
/// The bytes that make a whole key stream: its key's value and mask, then its stored value.
constexpr std::size_t kStreamSize = kMaskedKeySize + kStoredValueSize;

constexpr std::uint32_t kRefillsPerSeeding = 32;
constexpr unsigned kRefillAttempts = 10;

/// Output is checked and handed out in words. A word and its check word add up to this.
using Word = std::uint64_t;
constexpr Word kBufferCheckSum = 0x082EFA98EC4E6C89;

/// Ends a counter block, so that two uses of one key never meet.
enum class CounterUse : std::uint32_t { Output = 0, KeyRenewal = 128 };

SecretBytes counter_block(ByteView stored_half, std::uint32_t refills, CounterUse use) {
  SecretBytes block{stored_half};
  block.append(littleEndianBytes(refills));
  block.append(littleEndianBytes(static_cast<std::uint32_t>(use)));
  return block;
}

CRYPT_KEY_MATERIAL masked_key(ByteView value, ByteView mask) {
  return {MaskKind::ADD2, SecretBytes{value}, SecretBytes{mask}};
}

CRYPT_KEY_MATERIAL masked_key(ByteView value_and_mask) {
  return masked_key(value_and_mask.first(kGostKeySize), value_and_mask.subspan(kGostKeySize, kGostKeySize));
}

SecretBytes hash_to_block(ByteView bytes) {
  return algorithms::digest(algorithms::DigestAlgorithm::Streebog256, {bytes});
}

SecretBytes check_words_of(ByteView buffer) {
  SecretBytes checks{buffer.size()};
  for (std::size_t at = 0; at < buffer.size(); at += sizeof(Word)) {
    storeLittleEndian(checks.mutableView().subspan(at), kBufferCheckSum - loadLittleEndian<Word>(buffer.subspan(at)));
  }
  return checks;
}

}  // namespace

Expected<SecretBytes> CRYPT_PRSG::State::KeyStream::draw(ByteView counter_block, std::size_t size) const {
  const auto plain_key = DemaskKeyMaterial(key);
  if (plain_key.failed() || !stored_value.intact()) {
    return traced(NTE_FAIL, "VerifyData fail");
  }
  SecretBytes stream{size};
  algorithms::encrypt_message({{algorithms::CipherAlgorithm::Kuznyechik}, plain_key->view()}, algorithms::Mode::Ctr,
                              counter_block, stream.mutableView());
  return stream;
}

Status CRYPT_PRSG::State::seed(ByteView seed) {
  if (seed.empty() || (seed.size() > kSeedBlockSize && seed.size() % kSeedBlockSize != 0)) {
    return shut_down_on(traced(NTE_FAIL, "InitRandomSeed failed"));
  }
  if (!initialised_) {
    RETURN_IF_FAILED(shut_down_on(traced(start(), "InitPRSGStructs fail")));
  }
  RETURN_IF_FAILED(shut_down_on(traced(InitRandomSeed(seed), "InitRandomSeed failed")));
  RETURN_IF_FAILED(shut_down_on(traced(FillRndBuffer(), "FillRndBuffer failed")));
  initialised_ = true;
  return {};
}

Status CRYPT_PRSG::State::fill(MutableByteView output) {
  if (!initialised_) {
    return traced(NTE_FAIL, "PRSGMakeRandom failed: bad PRSG. Please, reinitialize PRSG.");
  }
  if (calls_served_ == std::numeric_limits<std::uint64_t>::max()) {
    return traced(NTE_FAIL, "PRSGMakeRandom failed: max calls exceeded. Please, restart CSP.");
  }
  if (process_ != this_process()) {
    RETURN_IF_FAILED(shut_down_on(traced(follow_fork(), "The generator could not be reseeded after a fork")));
  }
  while (!output.empty()) {
    const std::size_t size = std::min(kBufferSize - position_, output.size());
    const std::size_t whole_words = (size + sizeof(Word) - 1) / sizeof(Word) * sizeof(Word);
    if (buffer_intact(position_, whole_words)) {
      std::ranges::copy(buffer_.view().subspan(position_, size), output.begin());
      output = output.subspan(size);
      wipe(buffer_.mutableView().subspan(position_, whole_words));
      wipe(buffer_checks_.mutableView().subspan(position_, whole_words));
      position_ += whole_words;
    } else {
      trace_error("[2] pdwpBuffer&pdwpCheckBuffer integrity check failed");
      position_ = kBufferSize;
    }
    if (position_ == kBufferSize) {
      if (refills_ >= kRefillsPerSeeding) {
        RETURN_IF_FAILED(shut_down_on(traced(ResetStatePRSG(), "InitRandomSeed failed")));
      }
      RETURN_IF_FAILED(shut_down_on(traced(FillRndBuffer(), "FillRndBuffer failed")));
    }
  }
  ++calls_served_;
  return {};
}

/// Timings alone can be guessed, and a seed may be no more than the time, so the first key also takes in the operating
/// system's randomness. That holds for a generator that starts again after a failure, too.
Status CRYPT_PRSG::State::start() {
  while (!time_ring_.has_enough()) {
    time_ring_.add_sample();
  }
  ASSIGN_OR_RETURN(const SecretBytes timings, time_ring_.extract());
  ASSIGN_OR_RETURN(const SecretBytes fresh, system_entropy(kGostKeySize));
  seed_stream_ = {masked_key(timings.view(), fresh.view()), DataBlob{SecretBytes{kStoredValueSize}}};
  return {};
}

Status CRYPT_PRSG::State::InitRandomSeed(ByteView seed) {
  const SecretBytes blocks = seed.size() < kSeedBlockSize ? hash_to_block(seed) : SecretBytes{seed};
  for (std::size_t at = 0; at < blocks.size(); at += kSeedBlockSize) {
    RETURN_IF_FAILED(absorb(blocks.view().subspan(at, kSeedBlockSize)));
  }
  refills_ = 0;
  time_ring_.add_sample();
  return {};
}

/// The block, encrypted under the seed stream, is the key from which both streams are drawn anew.
Status CRYPT_PRSG::State::absorb(ByteView block) {
  time_ring_.add_sample();
  SecretBytes counter{seed_stream_.stored_value.view()};
  algorithms::xor_into(counter.mutableView(),
                       concat(littleEndianBytes(CoreGetCompoundTime()), littleEndianBytes(personalisation_)));
  ASSIGN_OR_RETURN(const SecretBytes pad, seed_stream_.draw(counter.view(), block.size()));
  time_ring_.add_sample();

  seed_stream_.key = masked_key(block, pad.view());
  ASSIGN_OR_RETURN(const SecretBytes streams, seed_stream_.draw(counter.view(), 2 * kStreamSize));
  const auto stream_from = [](ByteView bytes) {
    return KeyStream{masked_key(bytes), DataBlob{bytes.last(kStoredValueSize)}};
  };
  seed_stream_ = stream_from(streams.view().first(kStreamSize));
  buffer_stream_ = stream_from(streams.view().last(kStreamSize));
  return {};
}

Status CRYPT_PRSG::State::FillRndBuffer() {
  const ByteView stored = buffer_stream_.stored_value.view();
  for (unsigned attempt = 0; attempt < kRefillAttempts; ++attempt) {
    const SecretBytes output_counter = counter_block(stored.first(kStoredHalfSize), refills_, CounterUse::Output);
    const SecretBytes key_counter = counter_block(stored.last(kStoredHalfSize), refills_, CounterUse::KeyRenewal);
    time_ring_.add_sample();
    ASSIGN_OR_RETURN(buffer_, buffer_stream_.draw(output_counter.view(), kBufferSize));
    time_ring_.add_sample();
    ASSIGN_OR_RETURN(const SecretBytes next_key, buffer_stream_.draw(key_counter.view(), kMaskedKeySize));
    buffer_stream_.key = masked_key(next_key.view());
    ++refills_;
    time_ring_.add_sample();

    if (buffer_test_(buffer_.view())) {
      buffer_checks_ = check_words_of(buffer_.view());
      position_ = 0;
      return {};
    }
  }
  return traced(NTE_FAIL, "failed after {} attempts ", kRefillAttempts);
}

Status CRYPT_PRSG::State::ResetStatePRSG() {
  if (!time_ring_.has_enough()) {
    return InitRandomSeed(littleEndianBytes(CoreGetCompoundTime()));
  }
  ASSIGN_OR_RETURN(const SecretBytes timings, time_ring_.extract());
  return InitRandomSeed(timings.view());
}

/// A forked child holds its parent's state, and would give out what the parent gives next: so it takes fresh bytes from
/// the operating system first, and drops the output that the parent had ready.
Status CRYPT_PRSG::State::follow_fork() {
  process_ = this_process();
  ASSIGN_OR_RETURN(const SecretBytes fresh, system_entropy(kSeedBlockSize));
  RETURN_IF_FAILED(InitRandomSeed(fresh.view()));
  return FillRndBuffer();
}

bool CRYPT_PRSG::State::buffer_intact(std::size_t offset, std::size_t size) const {
  return constantTimeEqual(check_words_of(buffer_.view().subspan(offset, size)).view(),
                           buffer_checks_.view().subspan(offset, size));
}

/// After a failure nothing is handed out until the generator has been seeded afresh.
Status CRYPT_PRSG::State::shut_down_on(Status failure) {
  if (failure.failed()) {
    initialised_ = false;
    origins = {};
    buffer_ = {};
    buffer_checks_ = {};
    position_ = kBufferSize;
  }
  return failure;
}

}  // namespace krsdk::csp
