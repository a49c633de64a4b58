#include "provider/keys/key_operations.h"

#include <chrono>
#include <climits>

#include <krsdk/csp/parameters.h>

#include "provider/algorithms/certificate.h"
#include "provider/carriers/certificates/certificates.h"
#include "provider/containers/load/key_access.h"
#include "provider/core/provider.h"
#include "provider/keys/pairs/user_keys.h"
#include "provider/keys/random/seeding.h"
#include "provider/keys/session/key_parameters.h"
#include "provider/keys/session/session_key.h"
#include "provider/keys/session/uec.h"
#include "provider/support/parameter_value.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::uint32_t kKeyPairFlags =
    CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_USER_PROTECTED_STRONG | CRYPT_AGREEMENT_ALLOWED;

/// The other bits of the word record the state of the key.
constexpr Flags<KeyPermission> kCallerPermissions =
    kDefaultPermissions | KeyPermission::Export | KeyPermission::Archive | KeyPermission::Agreement;

std::string_view key_family_of_provider(std::uint32_t provider_type) {
  switch (provider_type) {
    case PROV_GOST_2001:
      return id_GostR3410_2001;
    case PROV_GOST_2012_256:
      return id_tc26_gost3410_2012_256;
    case PROV_GOST_2012_512:
      return id_tc26_gost3410_2012_512;
    case PROV_ECDSA_FULL:
      return id_ecPublicKey;
    case PROV_EDDSA:
      return id_Ed25519;
    default:
      return id_rsaEncryption;
  }
}

Status require_stored(const CRYPT_CONTAINER& container, const CRYPT_KEY& key) {
  return keeps_keys_on_carrier(container) && key.slot != KeySpec::None ? ERROR_SUCCESS : NTE_BAD_KEY;
}

Status get_key_pair_parameter(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& pair,
                              std::uint32_t parameter, OutputBuffer output) {
  const auto write_oid = [&](LPCRYPT_PARAMS set) {
    return set != nullptr ? output.write_text(set->oid) : Status{NTE_BAD_TYPE};
  };
  switch (parameter) {
    case KP_BLOCKLEN:
      return output.write_object(std::uint32_t{0});
    case KP_HASHOID:
      return write_oid(pair.parameters.digest);
    case KP_CIPHEROID:
      return write_oid(pair.parameters.cipher);
    case KP_SIGNATUREOID:
    case KP_DHOID:
      return write_oid(pair.parameters.curve);
    case KP_FINGERPRINT: {
      RETURN_IF_FAILED(require_stored(container, pair));
      ASSIGN_OR_RETURN(const Bytes fingerprint, kcar_get_fp(call, container, pair.slot));
      return output.write(fingerprint);
    }
    default:
      return NTE_BAD_TYPE;
  }
}

std::size_t key_bits(const CRYPT_KEY& key) {
  return (as_key_pair(&key) != nullptr ? 2 : 1) * key.key_length * CHAR_BIT;  // A pair is as long as its public point.
}

std::int64_t seconds_since_1970(const SystemTime& time) {
  using namespace std::chrono;
  const sys_days date = year{time.year} / time.month / time.day;
  return (date + hours{time.hour} + minutes{time.minute} + seconds{time.second}).time_since_epoch().count();
}

/// A pair is valid as long as its certificate, a master key until the end of its container's usage period.
Expected<std::int64_t> end_of_validity(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY& key) {
  RETURN_IF_FAILED(require_stored(container, key));
  if (as_key_pair(&key) == nullptr) {
    ASSIGN_OR_RETURN(const UecParameters period, get_uec_params(call, container));
    return period.not_after ? Expected<std::int64_t>{seconds_since_1970(*period.not_after)} : NTE_NOT_FOUND;
  }
  ASSIGN_OR_RETURN(const Bytes certificate, kcar_get_certificate(call, container, key.slot));
  const std::optional<std::int64_t> end = algorithms::not_after_of(certificate);
  return end ? Expected<std::int64_t>{*end} : NTE_BAD_DATA;
}

/// Under strengthened control even a session key comes from a physically seeded generator.
Status ensure_physical_seed(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  CRYPT_PRSG& generator = container.generator();
  if (!call.provider.strengthened_key_usage_control || GetPRSGInitFlags(generator).has(SeedOrigin::Physical)) {
    return {};
  }
  return AddEntropyToPRSG(call, generator, container.is_silent(), 0);
}

}  // namespace

Expected<KeyPtr> GenKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID algorithm, std::uint32_t flags) {
  if (algorithm == AT_KEYEXCHANGE || algorithm == AT_SIGNATURE) {
    algorithm = SIGN_ASN1OBJID_AND_SPEC_2_AlgID(key_family_of_provider(container.provider_type), KeySpec{algorithm});
  }
  const KeyAlgorithm* row = find_key_algorithm(algorithm);
  if (row == nullptr || row->family == KeyFamily::Symmetric) {
    RETURN_IF_FAILED(ensure_physical_seed(call, container));
    ASSIGN_OR_RETURN(KeyPtr key, CreateSessionKey(call, container, {algorithm, flags}));
    return key;
  }
  if ((flags & ~kKeyPairFlags) != 0) {
    return NTE_BAD_FLAGS;
  }
  ASSIGN_OR_RETURN(KeyPtr key, generate_user_key(call, container, algorithm, flags));
  return key;
}

Expected<KeyPtr> DuplicateKey(const CRYPT_KEY& key) {
  if (const CRYPT_KEY_PAIR* pair = as_key_pair(&key)) {
    return DuplicateKeyPair(*pair);
  }
  ASSIGN_OR_RETURN(KeyPtr copy, DuplicateSessionKey(*as_session_key(&key)));
  return copy;
}

Status GetKeyParam(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY& key, std::uint32_t parameter,
                   OutputBuffer output) {
  if (!key.permissions.has(KeyPermission::Read)) {
    return traced(NTE_PERM, "PermitRead");
  }
  switch (parameter) {
    case KP_PERMISSIONS:
      return output.write_object(key.permissions.rawValue());
    case KP_ALGID:
      return output.write_object(key.alg_id);
    case KP_KEYLEN:
      return output.write_object(static_cast<std::uint32_t>(key_bits(key)));
    case KP_NOT_AFTER: {
      ASSIGN_OR_RETURN(const std::int64_t end, end_of_validity(call, container, key));
      return output.write_object(end);
    }
    case KP_CERTIFICATE: {
      RETURN_IF_FAILED(require_stored(container, key));
      ASSIGN_OR_RETURN(const Bytes certificate, kcar_get_certificate(call, container, key.slot));
      return output.write(certificate);
    }
    default:
      break;
  }
  if (const CRYPT_KEY_PAIR* pair = as_key_pair(&key)) {
    return get_key_pair_parameter(call, container, *pair, parameter, output);
  }
  RETURN_IF_FAILED(CompleteUserKey(call, container, &key));
  return GetSessionKeyParam(call, container, *as_session_key(&key), parameter, output);
}

Status SetKeyParam(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY& key, std::uint32_t parameter,
                   const void* value, std::uint32_t flags) {
  if (!key.permissions.has(KeyPermission::Write)) {
    return traced(NTE_PERM, "PermitWrite");
  }
  if (value == nullptr) {
    return NTE_BAD_TYPE;
  }
  if (parameter == KP_PERMISSIONS) {
    key.permissions.clear(kCallerPermissions - Flags<KeyPermission>{value_at(value)});
    return {};
  }
  if (parameter == KP_CERTIFICATE) {
    RETURN_IF_FAILED(require_stored(container, key));
    ASSIGN_OR_RETURN(const ByteView certificate, view_of(value_at<CRYPT_DATA_BLOB>(value)));
    return kcar_set_certificate(call, container, key, certificate);
  }
  CRYPT_SESSION_KEY* session_key = as_session_key(&key);
  if (session_key == nullptr) {
    return NTE_BAD_TYPE;
  }
  RETURN_IF_FAILED(CompleteUserKey(call, container, session_key));
  return SetSessionKeyParam(call, container, *session_key, parameter, value, flags);
}

}  // namespace krsdk::csp
