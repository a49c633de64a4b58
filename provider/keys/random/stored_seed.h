#pragma once

#include "provider/keys/random/generator.h"
#include "provider/support/named_mutex.h"

namespace krsdk::csp {

/// The seed that the root generator leaves in the user's configuration for the next launch.
///
/// Whoever has read it keeps every other thread and process from it until this object goes, so that no two of them
/// start from the same one.
class StoredSeed {
 public:
  /// Having no stored seed is no failure, and a damaged one counts as none: it is traced, and replaced at the next
  /// save.
  static Expected<StoredSeed> read();

  /// One seed block, or nothing if none is stored.
  const SecretBytes& contribution() const { return contribution_; }
  Flags<SeedOrigin> origins() const { return origins_; }

  /// Replaces the stored seed by output of the root generator.
  Status save(CSP_CALL_CTX& call) const;

 private:
  explicit StoredSeed(NamedMutexLock lock) : lock_{std::move(lock)} {}

  NamedMutexLock lock_;
  SecretBytes contribution_;
  Flags<SeedOrigin> origins_;
};

}  // namespace krsdk::csp
