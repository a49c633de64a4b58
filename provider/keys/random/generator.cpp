#include "provider/keys/random/generator.h"

#include "platform/base/byte_order.h"
#include "provider/core/provider.h"
#include "provider/keys/random/generator_state.h"
#include "provider/keys/random/statistics.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::uint32_t kRootSeedingsPerTest = 256;
constexpr int kStatisticsRounds = 5;

}  // namespace

CRYPT_PRSG::CRYPT_PRSG(std::uint64_t personalisation, std::uint32_t level)
    : level_{level}, state_{std::make_unique<State>(personalisation)} {}

CRYPT_PRSG::~CRYPT_PRSG() = default;

Status CRYPT_PRSG::seed(ByteView seed, Flags<SeedOrigin> origins) {
  const std::scoped_lock lock{state_->mutex};
  RETURN_IF_FAILED(state_->seed(seed));
  state_->origins.set(origins);
  return {};
}

Status CRYPT_PRSG::fill(MutableByteView output) {
  if (output.empty()) {
    return {};
  }
  const std::scoped_lock lock{state_->mutex};
  return state_->fill(output);
}

Flags<SeedOrigin> CRYPT_PRSG::origins() const {
  const std::scoped_lock lock{state_->mutex};
  return state_->origins;
}

void CRYPT_PRSG::add_origins(Flags<SeedOrigin> origins) {
  const std::scoped_lock lock{state_->mutex};
  state_->origins.set(origins);
}

bool CRYPT_PRSG::take_origin(SeedOrigin origin) {
  const std::scoped_lock lock{state_->mutex};
  return std::exchange(state_->origins, state_->origins - origin).has(origin);
}

Expected<std::unique_ptr<CRYPT_PRSG>> CreatePRSGenerator(std::uint64_t personalisation, std::uint32_t level) {
  if (level == 0) {
    return NTE_FAIL;
  }
  return std::make_unique<CRYPT_PRSG>(personalisation, level);
}

CRYPT_PRSG& effective_generator(CSP_CALL_CTX& call, CRYPT_PRSG& generator) {
  return call.generator != nullptr ? *call.generator : generator;
}

Status InitPRSG(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView seed, Flags<SeedOrigin> origins) {
  RETURN_IF_FAILED(generator.seed(seed, origins));
  ProviderRandom& random = call.provider.random;
  if (&generator == random.root.get() && ++random.root_seedings % kRootSeedingsPerTest == 0) {
    return traced(PRSGStatistics(call, generator), "PRSGStatistics failed");
  }
  return {};
}

Status PRSGMakeRandom(CSP_CALL_CTX& call, CRYPT_PRSG& generator, MutableByteView output) {
  return effective_generator(call, generator).fill(output);
}

Expected<Bytes> random_bytes(CSP_CALL_CTX& call, CRYPT_PRSG& generator, std::size_t size) {
  Bytes bytes(size);
  RETURN_IF_FAILED(PRSGMakeRandom(call, generator, bytes));
  return bytes;
}

Expected<SecretBytes> random_secret(CSP_CALL_CTX& call, CRYPT_PRSG& generator, std::size_t size) {
  SecretBytes secret{size};
  RETURN_IF_FAILED(PRSGMakeRandom(call, generator, secret.mutableView()));
  return secret;
}

Status MixPRSG(CSP_CALL_CTX& call, CRYPT_PRSG& source, CRYPT_PRSG& target) {
  const Flags<SeedOrigin> origins = source.origins();
  RETURN_IF_FAILED(traced(InitPRSG(call, source, littleEndianBytes(CoreGetCompoundTime())), "InitPRSG failed"));
  ASSIGN_OR_RETURN(const SecretBytes seed, traced(random_secret(call, source, kSeedBlockSize), "MakeRandom failed"));
  return traced(InitPRSG(call, target, seed.view(), origins), "InitPRSG failed");
}

Status PRSGStatistics(CSP_CALL_CTX& call, CRYPT_PRSG& generator) {
  for (int round = 0; round < kStatisticsRounds; ++round) {
    ASSIGN_OR_RETURN(const SecretBytes sample, random_secret(call, generator, kBitTestSampleSize));
    if (passes_bit_tests(sample.view().first<kBitTestSampleSize>())) {
      return {};
    }
  }
  return NTE_FAIL;
}

}  // namespace krsdk::csp
