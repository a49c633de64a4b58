#include "provider/keys/blobs/user_key.h"

#include "provider/keys/pairs/user_keys.h"
#include "provider/keys/session/uec.h"

namespace krsdk::csp {
namespace {

Expected<KeyPtr> open_master_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  ASSIGN_OR_RETURN(KeyPtr key, CreateUserCommonKey(call, container, kMasterKeySlot));
  if (as_session_key(key.get()) == nullptr) {
    return NTE_NO_KEY;
  }
  return key;
}

Expected<KeyPtr> open_counted_master_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  ASSIGN_OR_RETURN(KeyPtr key, open_master_key(call, container));
  ASSIGN_OR_RETURN(const UecParameters parameters, get_uec_params(call, container));
  key->permissions.set(KeyPermission::CountedExports, parameters.version.has_value());
  return key;
}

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
      return CreateUserCommonKey(call, container, static_cast<KeySpec>(spec_or_algorithm));
    case AT_SYMMETRIC:
      return open_master_key(call, container);
    case AT_UECSYMMETRIC:
      return open_counted_master_key(call, container);
    default:
      return NTE_BAD_TYPE;
  }
}

}  // namespace krsdk::csp
