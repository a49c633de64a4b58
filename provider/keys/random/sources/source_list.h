#pragma once

#include <cstdint>

#include <krsdk/csp/random_module.h>
#include <krsdk/flags.h>
#include <krsdk/secret_bytes.h>

#include "provider/carriers/modules/list.h"

// Lists of random sources, and the calls on one source.

namespace krsdk::csp {

/// Matches a source whose traits, of those in `mask`, are exactly `value`.
struct SourceSelector {
  Flags<SourceTrait> mask;
  Flags<SourceTrait> value;
};

/// An empty list, which will keep its sources in the order of their levels, lowest first.
ModuleList rndm_register_start();

/// The first source that matches, or `NTE_PROVIDER_DLL_FAIL`.
Expected<ModuleContext> rndm_find_mask(const SUPSYS_LIST& sources, SourceSelector selector);

Expected<SecretBytes> rndm(const SUPSYS_CONTEXT& source, std::size_t size);

/// A source that does not say has no traits.
Expected<Flags<SourceTrait>> rndm_type_get(const SUPSYS_CONTEXT& source);

/// -1 if none is configured.
inline std::int32_t rndm_level_get(const SUPSYS_CONTEXT& source) { return supsys_owner_context(source); }
/// Takes effect with the next registration.
Status rndm_level_set(const SUPSYS_CONTEXT& source, std::int32_t level);

}  // namespace krsdk::csp
