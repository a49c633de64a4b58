#include "provider/carriers/functional/carrier_signature.h"

#include <algorithm>

#include "platform/base/byte_order.h"
#include "platform/base/ownership.h"
#include "provider/algorithms/foreign_signatures.h"
#include "provider/algorithms/signature.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/reader/functional.h"

namespace krsdk::csp {
namespace {

/// What precedes a SHA-256 digest in its DigestInfo (RFC 8017, section 9.2).
constexpr auto kSha256DigestInfo = std::to_array<std::uint8_t>(
    {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20});

Expected<Bytes> ask_for_signature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                  const CARRIER_KEY& key, const CarrierHash* hash, ByteView number) {
  const algorithms::Curve& curve = *key.params->curve();
  const CarrierKeyName name{static_cast<std::uint32_t>(key.key_spec), key.algorithm};
  if (!carrier.fkc_flags.has(FkcFlag::WeakSignature)) {
    return car_signature_simple(call, container, carrier, name, hash, number, 2 * curve.size());
  }
  ASSIGN_OR_RETURN(WeakSignature joint, car_weak_signature_simple(call, container, carrier, name, curve.order(), hash,
                                                                  number, 2 * curve.size()));
  return std::move(joint.signature);
}

Expected<Bytes> generate_elliptic_signature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                            const CARRIER_KEY& key, const CarrierHash* hash, ByteView digest) {
  const algorithms::Curve* curve = key.params != nullptr ? key.params->curve() : nullptr;
  if (curve == nullptr) {
    return NTE_FAIL;
  }
  const bool is_ecdsa = is_ecdsa_key(key.algorithm);
  if (!is_ecdsa && digest.size() != curve->size()) {
    return NTE_BAD_ALGID;
  }
  // GOST R 34.10 reads a digest with its least significant byte first, ECDSA the other way round.
  const Bytes number = is_ecdsa ? reversed(digest.first(std::min(digest.size(), curve->size()))) : toBytes(digest);
  ASSIGN_OR_RETURN(Bytes signature, ask_for_signature(call, container, carrier, key, hash, number));
  const auto verify = is_ecdsa ? algorithms::ecdsa_verify : algorithms::gost_verify;
  if (!verify(*curve, key.public_key, number, signature)) {
    return NTE_BAD_KEY;
  }
  return signature;
}

Expected<Bytes> do_rsa_exptmod(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               const CARRIER_KEY& key, const CarrierHash* hash, ByteView digest) {
  constexpr std::array<std::uint8_t, 2> kBlockType{0x00, 0x01};
  constexpr std::uint8_t kFiller = 0xFF;
  constexpr std::size_t kMinFillerSize = 8;
  const Bytes tail = concat(Bytes{0}, kSha256DigestInfo, digest);
  const auto public_key = algorithms::decode_rsa_public_key(key.public_key);
  if (!public_key || public_key->modulus.size() < kBlockType.size() + kMinFillerSize + tail.size()) {
    return NTE_BAD_KEY;
  }
  const Bytes filler(public_key->modulus.size() - kBlockType.size() - tail.size(), kFiller);
  ASSIGN_OR_RETURN(const SecretBytes signature,
                   car_rsa_exptmod(call, container, carrier, static_cast<std::uint32_t>(key.key_spec), {}, hash,
                                   reversed(concat(kBlockType, filler, tail))));
  return reversed(signature.view());
}

}  // namespace

Expected<Bytes> sign_on_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                const CARRIER_KEY& key, const HashedMessage& message) {
  const auto sign = is_rsa_key(key.algorithm) ? do_rsa_exptmod : generate_elliptic_signature;
  auto hash = message.content && carrier.fkc_flags.has(FkcFlag::HashesDocument)
                  ? car_hash_init(call, container, carrier, message.algorithm)
                  : ERROR_NOT_SUPPORTED;
  if (hash.status() == ERROR_NOT_SUPPORTED) {
    return sign(call, container, carrier, key, nullptr, message.digest);
  }
  RETURN_IF_FAILED(hash);
  const ScopeExit destroy{[&] { static_cast<void>(car_hash_destroy(call, container, carrier, *hash)); }};
  RETURN_IF_FAILED(car_hash_data(call, container, carrier, *hash, message.content.value()));
  ASSIGN_OR_RETURN(const Bytes carrier_digest, car_hash_getval(call, container, carrier, *hash));
  if (!constantTimeEqual(carrier_digest, message.digest)) {
    return NTE_FAIL;
  }
  return sign(call, container, carrier, key, &*hash, message.digest);
}

}  // namespace krsdk::csp
