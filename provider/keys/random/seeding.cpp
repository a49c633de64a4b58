#include "provider/keys/random/seeding.h"

#include <algorithm>
#include <vector>

#include "platform/base/byte_order.h"
#include "provider/algorithms/block_cipher.h"
#include "provider/algorithms/digest.h"
#include "provider/carriers/modules/registration.h"
#include "provider/core/provider.h"
#include "provider/keys/random/entropy.h"
#include "provider/keys/random/root_generator.h"
#include "provider/keys/random/sources/source_list.h"
#include "provider/keys/random/sources/touch_collector.h"
#include "provider/keys/random/stored_seed.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kSeedBlockBits = 8 * kSeedBlockSize;
/// Bits beyond the whole blocks of a key get a reseeding of their own if they are more than this share of it.
constexpr std::size_t kNegligiblePercent = 2;
constexpr std::uint32_t kTwoSourceLevel = 4;

constexpr SourceSelector kAnySource{};
constexpr SourceSelector kKeySource{{SourceTrait::Physical, SourceTrait::SecondInput}, SourceTrait::Physical};
constexpr SourceSelector kFirstOfTwoSources{{SourceTrait::Physical, SourceTrait::Hardware, SourceTrait::SecondInput},
                                            {SourceTrait::Physical, SourceTrait::Hardware}};
constexpr SourceSelector kSecondOfTwoSources{{SourceTrait::Physical, SourceTrait::SecondInput},
                                             {SourceTrait::Physical, SourceTrait::SecondInput}};

constexpr SourceSelector usable(SourceSelector selector, bool silent) {
  selector.mask.set(SourceTrait::NeedsNoUser, silent);
  selector.value.set(SourceTrait::NeedsNoUser, silent);
  return selector;
}

/// The seeds of consecutive reseedings of the root generator.
struct SeedInput {
  std::vector<SecretBytes> parts;
  Flags<SeedOrigin> origins;
};

/// The provider's list, brought up to date with the configuration.
Expected<std::shared_ptr<SUPSYS_LIST>> registered_sources(ProviderRandom& random) {
  const std::scoped_lock lock{random.sources_mutex};
  if (!random.sources) {
    random.sources = rndm_register_start();
  }
  RETURN_IF_FAILED(supsys_register_all_ext(*random.sources, {RegistrationFlag::Strict, RegistrationFlag::Force}));
  return random.sources;
}

Expected<ModuleContext> PreparePhysicRndmContext(CSP_CALL_CTX& call, SourceSelector selector) {
  ASSIGN_OR_RETURN(const auto sources, traced(registered_sources(call.provider.random), "rndm_register_start fail"));
  auto source = rndm_find_mask(*sources, selector);
  if (source.ok()) {
    return source;
  }
  if (selector.value.has(SourceTrait::NeedsNoUser)) {
    return traced(NTE_SILENT_CONTEXT, "rndm_find_mask fail: mask {:x} value {:x} &random_list {}",
                  selector.mask.rawValue(), selector.value.rawValue(), static_cast<const void*>(sources.get()));
  }
  return traced(NTE_FAIL, "rndm_find_mask fail");
}

/// What a person produces is less than fully random, so more of it is read and then condensed.
Expected<std::vector<SecretBytes>> read_seed_blocks(const SUPSYS_CONTEXT& source, std::size_t count) {
  ASSIGN_OR_RETURN(const Flags<SourceTrait> traits, rndm_type_get(source));
  const bool from_user = !traits.has(SourceTrait::NeedsNoUser);
  const std::size_t raw_size = from_user ? kTouchBytesPerSeedBlock : kSeedBlockSize;
  const auto raw = traced(rndm(source, count * raw_size), "rndm fail");
  if (raw.failed()) {
    return raw.status() == SCARD_W_CANCELLED_BY_USER ? SCARD_W_CANCELLED_BY_USER : NTE_PROVIDER_DLL_FAIL;
  }
  std::vector<SecretBytes> blocks;
  for (std::size_t at = 0; at < raw->size(); at += raw_size) {
    const ByteView piece = raw->view().subspan(at, raw_size);
    blocks.push_back(from_user ? algorithms::digest(algorithms::DigestAlgorithm::Streebog512, {piece})
                               : SecretBytes{piece});
    blocks.back().resize(kSeedBlockSize);
  }
  return blocks;
}

/// `count` physical blocks, the first of them preceded by `stored`.
Expected<SeedInput> physical_input(CSP_CALL_CTX& call, SourceSelector selector, std::size_t count,
                                   SecretBytes stored = {}) {
  ASSIGN_OR_RETURN(const ModuleContext source,
                   traced(PreparePhysicRndmContext(call, selector), "PreparePhysicRndmContext fail"));
  ASSIGN_OR_RETURN(std::vector<SecretBytes> parts, read_seed_blocks(*source, count));
  stored.append(parts.front().view());
  parts.front() = std::move(stored);
  return SeedInput{std::move(parts), SeedOrigin::Physical};
}

Expected<SeedInput> PrepareInitPrsgInputData(CSP_CALL_CTX& call, const StoredSeed& stored, SourceSelector selector,
                                             std::size_t count) {
  if (count != 0) {
    return physical_input(call, selector, count, stored.contribution());
  }
  if (call.provider.strengthened_key_usage_control && !stored.origins().has(SeedOrigin::Physical)) {
    auto input = physical_input(call, selector, 1, stored.contribution());
    if (input.status() != NTE_SILENT_CONTEXT) {
      return input;
    }
  }
  if (stored.origins().isEmpty()) {
    return SeedInput{{InitRootRandomSeed(kSeedBlockSize)}, SeedOrigin::Jitter};
  }
  return SeedInput{{stored.contribution()}, stored.origins()};
}

Status reseed_root(CSP_CALL_CTX& call, const SeedInput& input, std::size_t index) {
  SecretBytes seed = input.parts[index];
  const auto now = littleEndianBytes(CoreGetCompoundTime());
  algorithms::xor_into(seed.mutableView().first(now.size()), now);
  return seed_root(call, seed.view(), input.origins);
}

/// Reseeds the root generator with one part of the input, and `generator` from it. The last part is followed by saving.
Status InitPrsgPhysicIteration(CSP_CALL_CTX& call, const StoredSeed& stored, const SeedInput& input, std::size_t index,
                               CRYPT_PRSG& generator) {
  RETURN_IF_FAILED(reseed_root(call, input, index));
  if (index + 1 == input.parts.size()) {
    RETURN_IF_FAILED(traced(stored.save(call), "PRSGSaveRandomEx fail"));
  }
  ASSIGN_OR_RETURN(const SecretBytes seed, draw_from_root(call, kSeedBlockSize));
  return traced(InitPRSG(call, generator, seed.view(), input.origins), "InitPRSG failed");
}

Expected<StoredSeed> PRSGReadRandomSeed() { return traced(StoredSeed::read(), "PRSGReadRandomSeed fail"); }

std::size_t reseedings_for(std::size_t bits) {
  const bool rest_counts = 100 * (bits % kSeedBlockBits) > kNegligiblePercent * bits;
  return std::max<std::size_t>(1, bits / kSeedBlockBits + (rest_counts ? 1 : 0));
}

Status fill_with_reseeding(CSP_CALL_CTX& call, CRYPT_PRSG& generator, SeedingOptions options, std::size_t count,
                           MutableByteView key) {
  const bool two_sources = options.second_source && generator.level() >= kTwoSourceLevel;
  const SourceSelector first_selector = usable(two_sources ? kFirstOfTwoSources : kKeySource, options.silent);
  ASSIGN_OR_RETURN(const StoredSeed stored, PRSGReadRandomSeed());
  ASSIGN_OR_RETURN(const SeedInput first, PrepareInitPrsgInputData(call, stored, first_selector, count));
  SeedInput second;
  if (two_sources) {
    ASSIGN_OR_RETURN(second, traced(physical_input(call, usable(kSecondOfTwoSources, options.silent), count),
                                    "InitPrsgIteration DUDU fail"));
  }
  for (std::size_t index = 0; index < count; ++index) {
    if (two_sources) {
      RETURN_IF_FAILED(reseed_root(call, first, index));
    }
    RETURN_IF_FAILED(InitPrsgPhysicIteration(call, stored, two_sources ? second : first, index, generator));
    const MutableByteView rest = key.subspan(index * kSeedBlockSize);
    // Not from the effective generator: that may be another one, which the fresh entropy has not reached.
    RETURN_IF_FAILED(
        traced(generator.fill(index + 1 == count ? rest : rest.first(kSeedBlockSize)), "MakeRandom failed"));
  }
  return {};
}

}  // namespace

Expected<SecretBytes> DUDUInitRSG(CSP_CALL_CTX& call, CRYPT_PRSG& generator, SeedingOptions options, std::size_t bits) {
  SecretBytes key{bytes_for_bits(bits)};
  if (generator.take_origin(SeedOrigin::Supplied)) {
    RETURN_IF_FAILED(traced(generator.fill(key.mutableView()), "MakeRandom failed"));
  } else {
    RETURN_IF_FAILED(traced(fill_with_reseeding(call, generator, options, reseedings_for(bits), key.mutableView()),
                            "InitPrsgIteration fail"));
  }
  clear_bits_from(key.mutableView(), bits);
  return key;
}

Status AddEntropyToPRSG(CSP_CALL_CTX& call, CRYPT_PRSG& generator, bool silent, std::size_t physical_blocks) {
  ASSIGN_OR_RETURN(const StoredSeed stored, PRSGReadRandomSeed());
  ASSIGN_OR_RETURN(const SeedInput input,
                   traced(PrepareInitPrsgInputData(call, stored, usable(kAnySource, silent), physical_blocks),
                          "PrepareInitPrsgInputData fail"));
  for (std::size_t index = 0; index < input.parts.size(); ++index) {
    RETURN_IF_FAILED(traced(InitPrsgPhysicIteration(call, stored, input, index, generator), "InitPrsgIteration fail"));
  }
  return {};
}

}  // namespace krsdk::csp
