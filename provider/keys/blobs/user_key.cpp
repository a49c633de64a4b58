#include "provider/keys/blobs/user_key.h"

#include "provider/keys/pairs/user_keys.h"

namespace krsdk::csp {
namespace {

/// The slot of the master key of a card.
constexpr std::uint32_t kUecKeySpec = 0x80000004;

}  // namespace

Expected<KeyPtr> OpenUserKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t spec_or_algorithm) {
  switch (spec_or_algorithm) {
    case CALG_GR3410EL:
    case CALG_GR3410_12_256:
    case CALG_GR3410_12_512:
      return CreateUserCommonKey(call, container, KeySpec::Signature);
    case CALG_DH_EL_SF:
    case CALG_DH_GR3410_12_256_SF:
    case CALG_DH_GR3410_12_512_SF:
      return CreateUserCommonKey(call, container, KeySpec::Exchange);
    case AT_SIGNATURE:
    case AT_KEYEXCHANGE:
    case AT_SYMMETRIC:
    case kUecKeySpec:
      return CreateUserCommonKey(call, container, static_cast<KeySpec>(spec_or_algorithm));
    default:
      return NTE_BAD_TYPE;
  }
}

}  // namespace krsdk::csp
