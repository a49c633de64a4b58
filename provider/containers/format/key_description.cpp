#include "provider/containers/format/key_description.h"

namespace krsdk::csp {
namespace {

NamedBits attribute_bits(const CARRIER_KEY& key, KeySpec key_spec) {
  return {set_private_key_attribute({key.attributes.rawValue(), key_spec})};
}

Expected<CspPrivateKeyParameters> make_and_set_sym_key_parameters(const CARRIER_KEY& key) {
  const bool named_by_its_set = key.algorithm == CALG_G28147;
  const KeyAlgorithm* row = find_key_algorithm(key.algorithm);
  if (row == nullptr || (named_by_its_set && key.params == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  AlgorithmIdentifier identifier{std::string{named_by_its_set ? key.params->oid : row->oid}};
  if (has_variable_length(key.algorithm) && key.key_length != 0) {
    ASSIGN_OR_RETURN(identifier.parameters, encode_for_container(8 * key.key_length));
  }
  NamedBits attributes = attribute_bits(key, KeySpec::Exchange);
  attributes.word |= key.attributes.has(KeyAttribute::Rewritable) ? 0 : kPermanentMasterKeyBit;
  return CspPrivateKeyParameters{attributes, std::move(identifier)};
}

Expected<CspPrivateKeyParameters> universal_make_and_set_pki_key_parameters(const CARRIER_KEY& key,
                                                                            const KeyParameters& sets) {
  ASSIGN_OR_RETURN(AlgorithmIdentifier identifier, b_2_AlgorithmIdentifier(key.algorithm, sets));
  return CspPrivateKeyParameters{attribute_bits(key, key.key_spec), std::move(identifier)};
}

/// A certificate may leave out the sets that are not the key's own, but a reader of the header must learn them: they
/// make its MAC and decrypt the keys.
Bytes parameters_naming_all_sets(ALG_ID algorithm, const KeyParameters& sets) {
  GostR3410_PublicKeyParameters parameters = b_2_GostR3410_PublicKeyParameters(algorithm, sets);
  if (sets.cipher != get_def_cipher_params_by_algid(algorithm)) {
    parameters.cipher = sets.cipher->oid;
  }
  if (!parameters.cipher.empty() || GetGR3410DigestParam(parameters) != sets.digest->oid) {
    parameters.digest = sets.digest->oid;
  }
  return encode_public_key_parameters(parameters);
}

CspPublicKeyInfo make_and_set_key_public_info(const CARRIER_KEY& key) {
  if (is_symmetric_key(key.algorithm)) {
    return BitString{key.fingerprint};
  }
  return key.certificate.empty() ? CspPublicKeyInfo{BitString{key.public_key}} : CspPublicKeyInfo{key.certificate};
}

}  // namespace

Expected<CspPrivateKeyParameters> primary_key_parameters(const ContainerContent& content) {
  const CARRIER_KEY& key = content.keys.primary;
  if (is_symmetric_key(key.algorithm)) {
    return make_and_set_sym_key_parameters(key);
  }
  const KeyParameters sets{key.params, content.hash_params, content.cipher_params, key.has_digest_params};
  ASSIGN_OR_RETURN(CspPrivateKeyParameters parameters, universal_make_and_set_pki_key_parameters(key, sets));
  if (is_gost_key_pair(key.algorithm) && sets.digest != nullptr && sets.cipher != nullptr) {
    parameters.algorithm->parameters = parameters_naming_all_sets(key.algorithm, sets);
  }
  return parameters;
}

Expected<CspPrivateKeyParameters> secondary_key_parameters(const CARRIER_KEY& key) {
  return universal_make_and_set_pki_key_parameters(key, {.curve = key.params, .digest_present = key.has_digest_params});
}

Expected<KeyInfos> key_infos(const ContainerContent& content) {
  const KeySlots& keys = content.keys;
  KeyInfos infos;
  ASSIGN_OR_RETURN(infos.primary.private_key_parameters, primary_key_parameters(content));
  if (keys.has_keys) {
    infos.primary.public_key_info = make_and_set_key_public_info(keys.primary);
  }
  if (keys.secondary) {
    ASSIGN_OR_RETURN(CspPrivateKeyParameters parameters, secondary_key_parameters(*keys.secondary));
    infos.secondary = {std::move(parameters), make_and_set_key_public_info(*keys.secondary)};
  }
  return infos;
}

}  // namespace krsdk::csp
