#include "provider/keys/pairs/signatures.h"

#include "platform/base/byte_order.h"
#include "provider/algorithms/signature.h"
#include "provider/carriers/functional/carrier_check.h"
#include "provider/carriers/functional/key_operations.h"
#include "provider/carriers/parameters/key_queries.h"
#include "provider/containers/key_families.h"
#include "provider/keys/material/random_numbers.h"
#include "provider/keys/pairs/user_keys.h"

namespace krsdk::csp {
namespace {

/// A nonce is useless about once in 2^250 draws, so a second miss means a broken generator.
constexpr int kNonceAttempts = 2;

Status check_hash_suits_key(const CRYPT_COMMON_HASH& hash, const CRYPT_KEY_PAIR& pair) {
  const bool suits = !is_gost_key_pair(pair.alg_id)
                         ? is_one_of(hash.alg_id(), {CALG_SHA1, CALG_SHA_224, CALG_SHA_256, CALG_SHA_384, CALG_SHA_512})
                         : hash.alg_id() == get_def_hash_params_by_algid(pair.alg_id)->hash_alg_id();
  return suits ? ERROR_SUCCESS : NTE_BAD_ALGID;
}

// GOST R 34.10 reads a digest with its least significant byte first, ECDSA the other way round.

Expected<Bytes> sign_digest(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const CRYPT_KEY_PAIR& pair, ByteView digest) {
  const algorithms::Curve& curve = pair.curve();
  ASSIGN_OR_RETURN(const SecretBytes key, DemaskKeyMaterial(pair.private_key));
  for (int attempt = 0; attempt < kNonceAttempts; ++attempt) {
    ASSIGN_OR_RETURN(const SecretBytes nonce, create_signature_nonce(call, generator, curve.order()));
    auto signature = is_gost_key_pair(pair.alg_id)
                         ? algorithms::gost_sign(curve, key.view(), digest, nonce.view())
                         : algorithms::ecdsa_sign(curve, key.view(), reversed(digest), nonce.view());
    if (signature) {
      return *std::move(signature);
    }
  }
  return NTE_FAIL;
}

bool verify_digest(const CRYPT_KEY_PAIR& pair, ByteView digest, ByteView signature) {
  return is_gost_key_pair(pair.alg_id)
             ? algorithms::gost_verify(pair.curve(), pair.public_key, digest, signature)
             : algorithms::ecdsa_verify(pair.curve(), pair.public_key, reversed(digest), signature);
}

Expected<Bytes> sign_with_user_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY_PAIR& pair,
                                   CRYPT_COMMON_HASH& hash) {
  ASSIGN_OR_RETURN(const SecretBytes digest, hash.value());
  if (keeps_keys_on_carrier(container)) {
    RETURN_IF_FAILED(kcar_confirm_signature(call, container, hash.alg_id(), digest.view(), hash.document()));
    if (!kcar_is_old_csp(container)) {
      return kcar_create_full_fkc_signature(call, container, hash, pair.slot);
    }
  }
  RETURN_IF_FAILED(CompleteUserKey(call, container, &pair));
  return sign_digest(call, container.generator(), pair, digest.view());
}

}  // namespace

Status SignHash(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_COMMON_HASH& hash, KeySpec slot,
                OutputBuffer output) {
  ASSIGN_OR_RETURN(const KeyPairPtr pair, open_user_key_pair(call, container, slot));
  RETURN_IF_FAILED(check_hash_suits_key(hash, *pair));
  RETURN_IF_FAILED(output.reserve(2 * pair->key_length));
  if (output.is_size_query()) {
    return {};
  }
  ASSIGN_OR_RETURN(const Bytes signature, sign_with_user_key(call, container, *pair, hash));
  return output.write(signature);
}

Status VerifySignature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_COMMON_HASH& hash, ByteView signature,
                       CRYPT_KEY& key) {
  CRYPT_KEY_PAIR* pair = as_key_pair(&key);
  if (pair == nullptr) {
    return NTE_BAD_KEY;
  }
  RETURN_IF_FAILED(check_hash_suits_key(hash, *pair));
  RETURN_IF_FAILED(complete_public_key(call, container, *pair));
  ASSIGN_OR_RETURN(const SecretBytes digest, hash.value());
  return verify_digest(*pair, digest.view(), signature) ? ERROR_SUCCESS : NTE_BAD_SIGNATURE;
}

}  // namespace krsdk::csp
