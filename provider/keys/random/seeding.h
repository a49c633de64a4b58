#pragma once

#include <cstddef>

#include "provider/keys/random/generator.h"

// Reseeding from the physical random sources and the stored root seed.
//
// Without a suitable source these give `NTE_SILENT_CONTEXT` when they may show no window, else `NTE_FAIL`. A cancelled
// touch screen gives `SCARD_W_CANCELLED_BY_USER`, and any other failure of a source `NTE_PROVIDER_DLL_FAIL`.

namespace krsdk::csp {

struct SeedingOptions {
  bool silent = false;         ///< The context may show no window.
  bool second_source = false;  ///< From level 4 on, also read a seed-file source.
};

/// The bits of a new key, least significant first. The root generator and `generator` are reseeded physically before
/// every 256 of them; asking for no bits does just that, once.
Expected<SecretBytes> DUDUInitRSG(CSP_CALL_CTX& call, CRYPT_PRSG& generator, SeedingOptions options, std::size_t bits);

/// One reseeding of the root generator and then of `generator`. With `physical_blocks` 0 a source is read only under
/// strengthened key usage control, and only if the stored seed never came from one.
Status AddEntropyToPRSG(CSP_CALL_CTX& call, CRYPT_PRSG& generator, bool silent, std::size_t physical_blocks);

}  // namespace krsdk::csp
