#include "provider/keys/pairs/key_pair.h"

#include "provider/algorithms/modular.h"
#include "provider/algorithms/signature.h"
#include "provider/keys/material/public_key.h"
#include "provider/keys/random/seeding.h"

namespace krsdk::csp {
namespace {

ParameterKind default_curve_kind(KeyFamily family) {
  switch (family) {
    case KeyFamily::Gost2001:
      return ParameterKind::Curve2001;
    case KeyFamily::Gost512:
      return ParameterKind::Curve512;
    case KeyFamily::Ecdsa:
      return ParameterKind::EcdsaCurve;
    default:
      return ParameterKind::Curve256;
  }
}

Expected<const KeyAlgorithm*> find_elliptic_algorithm(ALG_ID algorithm) {
  const KeyAlgorithm* row = find_key_algorithm(algorithm);
  if (row == nullptr || row->family == KeyFamily::Symmetric) {
    return NTE_BAD_ALGID;
  }
  if (!row->is_gost() && row->family != KeyFamily::Ecdsa) {
    return NTE_NOT_SUPPORTED;
  }
  return row;
}

}  // namespace

Expected<KeyPairPtr> create_empty_key_pair(ALG_ID algorithm, const KeyParameters& parameters,
                                           std::uint32_t attributes) {
  ASSIGN_OR_RETURN(const KeyAlgorithm* row, find_elliptic_algorithm(algorithm));
  if (parameters.curve == nullptr || !row->fits(*parameters.curve)) {
    return NTE_BAD_ALGID;
  }
  auto pair = std::make_unique<CRYPT_KEY_PAIR>();
  pair->alg_id = algorithm;
  pair->slot = row->spec;
  pair->key_length = parameters.curve->key_size();
  pair->parameters = parameters;
  pair->attributes = attributes;
  pair->permissions.set(KeyPermission::Export, (attributes & CRYPT_EXPORTABLE) != 0);
  pair->permissions.set(KeyPermission::Agreement,
                        row->spec != KeySpec::Signature || (attributes & CRYPT_AGREEMENT_ALLOWED) != 0);
  return pair;
}

Expected<KeyPairPtr> create_public_key(ALG_ID algorithm, const KeyParameters& parameters, ByteView point) {
  ASSIGN_OR_RETURN(KeyPairPtr pair, create_empty_key_pair(algorithm, parameters, 0));
  if (!pair->curve().is_public_key(point)) {
    return NTE_BAD_PUBLIC_KEY;
  }
  pair->kind = KeyKind::PublicOnly;
  pair->slot = KeySpec::None;
  pair->public_key = toBytes(point);
  return pair;
}

Expected<KeyPairPtr> create_key_pair(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID algorithm,
                                     const KeyParameters& parameters, CRYPT_KEY_MATERIAL private_key,
                                     std::uint32_t attributes) {
  ASSIGN_OR_RETURN(KeyPairPtr pair, create_empty_key_pair(algorithm, parameters, attributes));
  const algorithms::Curve& curve = pair->curve();
  if (private_key.size() != curve.size()) {
    return NTE_BAD_LEN;
  }
  RETURN_IF_FAILED(RemaskKeyMaterialAny(call, container.generator(), private_key, MaskKind::MULGFQ, curve.order()));
  ASSIGN_OR_RETURN(pair->public_key, CreatePublicKeyMaterial(call, container.generator(), private_key, curve));
  pair->private_key = std::move(private_key);
  return pair;
}

Expected<KeyParameters> parameters_for_new_key(const CRYPT_CONTAINER& container, ALG_ID algorithm) {
  ASSIGN_OR_RETURN(const KeyAlgorithm* row, find_elliptic_algorithm(algorithm));
  const ContextParameterSets& chosen = container.parameter_sets;
  LPCRYPT_PARAMS curve = row->spec == KeySpec::Signature ? chosen.signature_curve : chosen.exchange_curve;
  if (curve == nullptr) {
    curve = connect_container_lpcrypt_params(default_curve_kind(row->family));
  }
  if (!row->fits(*curve)) {
    return NTE_BAD_KEYSET_PARAM;
  }
  return default_key_parameters(algorithm, curve);
}

Expected<KeyPairPtr> generate_key_pair(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID algorithm,
                                       std::uint32_t attributes) {
  ASSIGN_OR_RETURN(const KeyParameters parameters, parameters_for_new_key(container, algorithm));
  const ByteView order = parameters.curve->curve()->order();
  const SeedingOptions options{.silent = container.is_silent(), .second_source = true};
  ASSIGN_OR_RETURN(SecretBytes bits, DUDUInitRSG(call, container.generator(), options, algorithms::bit_length(order)));
  bits.resize(order.size());
  ASSIGN_OR_RETURN(CRYPT_KEY_MATERIAL private_key,
                   create_key_material_from_value(call, container.generator(), bits.view(), MaskKind::MULGFQ, order));
  return create_key_pair(call, container, algorithm, parameters, std::move(private_key), attributes);
}

Status AddEllipticPublicKeys(PointCombination combination, CRYPT_KEY_PAIR& key, const CRYPT_KEY_PAIR& other) {
  const algorithms::Curve& curve = key.curve();
  if (&curve != &other.curve()) {
    return NTE_BAD_PUBLIC_KEY;
  }
  auto point = combination == PointCombination::Sum ? curve.add(key.public_key, other.public_key)
                                                    : curve.subtract(key.public_key, other.public_key);
  if (!point) {
    return NTE_BAD_PUBLIC_KEY;
  }
  key.public_key = *std::move(point);
  return {};
}

Expected<SecretBytes> CalculateEccDH(const CRYPT_KEY_PAIR& own, ByteView ukm, const CRYPT_KEY_PAIR& peer) {
  if (&own.curve() != &peer.curve()) {
    return NTE_BAD_PUBLIC_KEY;
  }
  ASSIGN_OR_RETURN(const SecretBytes secret, DemaskKeyMaterial(own.private_key));
  auto point = algorithms::vko_point(own.curve(), secret.view(), peer.public_key, ukm);
  if (!point) {
    return NTE_BAD_PUBLIC_KEY;
  }
  return *std::move(point);
}

}  // namespace krsdk::csp
