#include "provider/keys/random/stored_seed.h"

#include <algorithm>

#include "platform/base/byte_order.h"
#include "provider/algorithms/digest.h"
#include "provider/core/provider.h"
#include "provider/keys/material/data_blob.h"
#include "provider/keys/random/root_generator.h"
#include "provider/support/config.h"
#include "provider/support/identity.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// The seed, and then its check word.
constexpr std::string_view kSeedKey = R"(\local\Random\RootRandomSeed)";
constexpr std::string_view kOriginsKey = R"(\local\Random\RootRandomSeedFlags)";
constexpr std::size_t kSeedSize = 44;

constexpr Flags<SeedOrigin> kStorableOrigins{SeedOrigin::Jitter, SeedOrigin::Physical};

Expected<NamedMutexLock> lock_stored_seed() {
  ASSIGN_OR_RETURN(NamedMutex mutex, traced(ubi_mutex_open("prsg_config_lock_" + support_user_id()),
                                            "support_mutex_open failed for prsg config"));
  return traced(ubi_mutex_lock(std::move(mutex)), "support_mutex_lock failed for prsg config");
}

Expected<SecretBytes> read_contribution() {
  auto value = traced(support_registry_get_hex(kSeedKey), "support_registry_get_hex fail");
  if (value.status() == ERROR_FILE_NOT_FOUND || value.status() == ERROR_FILE_INVALID) {
    return SecretBytes{};
  }
  RETURN_IF_FAILED(value);
  const SecretBytes stored{*std::move(value)};
  const ByteView seed = stored.view().first(std::min(kSeedSize, stored.size()));
  if (stored.size() != kSeedSize + sizeof(std::uint32_t) ||
      !VerifyMem32(seed, loadLittleEndian<std::uint32_t>(stored.view().subspan(kSeedSize)))) {
    // The check word only finds damage, which makes the seed no worse than none: the next save replaces it.
    trace_error("RootRandomSeed corrupted");
    return SecretBytes{};
  }
  return algorithms::digest(algorithms::DigestAlgorithm::Streebog256, {seed});
}

Flags<SeedOrigin> read_origins() {
  const auto word = support_registry_get_long(kOriginsKey);
  if (word.failed()) {
    return SeedOrigin::Jitter;
  }
  if (*word < 0 || *word > kStorableOrigins.rawValue()) {
    trace_log("Invalid RootRandomSeedFlags = {:x}", static_cast<std::uint64_t>(*word));
    return {};
  }
  return Flags<SeedOrigin>{static_cast<std::uint32_t>(*word)};
}

}  // namespace

Expected<StoredSeed> StoredSeed::read() {
  ASSIGN_OR_RETURN(NamedMutexLock lock, lock_stored_seed());
  StoredSeed stored{std::move(lock)};
  ASSIGN_OR_RETURN(stored.contribution_, read_contribution());
  if (!stored.contribution_.empty()) {
    stored.origins_ = read_origins();
  }
  return stored;
}

Status StoredSeed::save(CSP_CALL_CTX& call) const {
  ASSIGN_OR_RETURN(SecretBytes seed, draw_from_root(call, kSeedSize));
  seed.append(littleEndianBytes(CheckMem32(seed.view())));
  RETURN_IF_FAILED(support_registry_put_hex(kSeedKey, seed.view()));
  return support_registry_put_long(kOriginsKey, call.provider.random.root->origins().rawValue());
}

}  // namespace krsdk::csp
