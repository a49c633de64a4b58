#include "provider/containers/write/fingerprints.h"

#include <bit>

#include "provider/algorithms/foreign_signatures.h"
#include "provider/containers/write/header_signature.h"
#include "provider/keys/hash/hash.h"
#include "provider/keys/material/public_key.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

Expected<Bytes> get_fp_from_rsa_pubkey(ByteView public_key, std::size_t size) {
  if (public_key.size() < size) {
    return NTE_INVALID_PARAMETER;
  }
  const auto key = algorithms::decode_rsa_public_key(public_key);
  if (!key) {
    trace("Bad rsa public key");
    return NTE_FAIL;
  }
  if (key->modulus.size() < size) {
    trace("Bad rsa public key or bad FP length");
    return NTE_FAIL;
  }
  return Bytes(key->modulus.rbegin(), key->modulus.rbegin() + static_cast<std::ptrdiff_t>(size));
}

Expected<Bytes> rsa_public_key(const CRYPT_KEY_MATERIAL& private_key) {
  ASSIGN_OR_RETURN(const SecretBytes object, DemaskKeyMaterial(private_key));
  if (const auto key = algorithms::rsa_public_key_of(object.view())) {
    return algorithms::encode_rsa_public_key(*key);
  }
  return NTE_BAD_KEY;
}

Expected<Bytes> ed25519_public_key(const CRYPT_KEY_MATERIAL& private_key) {
  ASSIGN_OR_RETURN(const SecretBytes seed, DemaskKeyMaterial(private_key));
  if (auto point = algorithms::ed25519_public_point(seed.view())) {
    return *std::move(point);
  }
  return traced(NTE_BAD_KEY, "Can not get eddsa private params");
}

Expected<Bytes> elliptic_public_key(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const CRYPT_KEY_MATERIAL& private_key,
                                    LPCRYPT_PARAMS params) {
  if (params == nullptr || params->curve() == nullptr) {
    return NTE_BAD_KEYSET_PARAM;
  }
  ASSIGN_OR_RETURN(auto scalar, traced(DuplicateKeyMaterialAndRemask(call, generator, private_key, MaskKind::MULGFQ,
                                                                     params->curve()->order()),
                                       "Can not get remask keys"));
  return CreatePublicKeyMaterial(call, generator, scalar, *params->curve());
}

/// A classic header may hold a longer fingerprint than the one that is compared.
bool starts_with(ByteView stored, const Expected<Bytes>& computed) {
  return computed.ok() && stored.size() >= computed->size() &&
         constantTimeEqual(stored.first(computed->size()), *computed);
}

}  // namespace

Expected<Bytes> get_fp_from_pubkey(ALG_ID algorithm, ByteView public_key, std::size_t size) {
  if (size % sizeof(std::uint32_t) != 0 || public_key.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  if (is_rsa_key(algorithm)) {
    return get_fp_from_rsa_pubkey(public_key, size);
  }
  const std::size_t coordinate_size = public_key.size() / 2;
  if (coordinate_size < size) {
    return ERROR_INVALID_PARAMETER;
  }
  return toBytes(public_key.subspan(algorithm == CALG_ED25519 ? coordinate_size : 0, size));
}

Expected<Bytes> hash_sym_key(ALG_ID algorithm, const CRYPT_KEY_MATERIAL& key) {
  ASSIGN_OR_RETURN(const SecretBytes plain, DemaskKeyMaterial(key));
  ASSIGN_OR_RETURN(const SecretBytes hash, ComputeFullHash(header_hash_algorithm(algorithm), plain.view()));
  return toBytes(hash.view().first(kFingerprintSize));
}

Expected<Bytes> get_public_material_from_private(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ALG_ID algorithm,
                                                 const CRYPT_KEY_MATERIAL& private_key, LPCRYPT_PARAMS params) {
  return traced(is_rsa_key(algorithm)       ? rsa_public_key(private_key)
                : algorithm == CALG_ED25519 ? ed25519_public_key(private_key)
                                            : elliptic_public_key(call, generator, private_key, params),
                "Can not create public key");
}

Expected<std::uint32_t> get_len_from_rsa_pubkey(ByteView public_key) {
  if (public_key.empty()) {
    return NTE_INVALID_PARAMETER;
  }
  const auto key = algorithms::decode_rsa_public_key(public_key);
  if (!key) {
    trace("Bad rsa public key");
    return NTE_FAIL;
  }
  if (key->modulus.empty()) {
    trace("Bad rsa modulus byte length");
    return NTE_FAIL;
  }
  return static_cast<std::uint32_t>(8 * (key->modulus.size() - 1) + std::bit_width(key->modulus.front()));
}

bool verify_fp(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CARRIER_KEY& slot, const CRYPT_KEY_MATERIAL& private_key) {
  if (is_symmetric_key(slot.algorithm)) {
    return starts_with(slot.fingerprint, hash_sym_key(slot.algorithm, private_key));
  }
  auto public_key = get_public_material_from_private(call, generator, slot.algorithm, private_key, slot.params);
  if (public_key.failed()) {
    return false;
  }
  if (!slot.public_key.empty()) {
    return constantTimeEqual(slot.public_key, *public_key);
  }
  // A classic header need not have a fingerprint of its second key.
  if (!slot.fingerprint.empty() && !starts_with(slot.fingerprint, get_fp_from_pubkey(slot.algorithm, *public_key))) {
    return false;
  }
  slot.public_key = *std::move(public_key);
  return true;
}

}  // namespace krsdk::csp
