#include "provider/containers/load/key_slots.h"

#include <array>

#include "provider/containers/format/der.h"
#include "provider/containers/load/public_keys.h"
#include "provider/containers/write/fingerprints.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

struct KeyLengths {
  ALG_ID algorithm;
  std::size_t shortest;
  std::size_t longest;
};

constexpr std::array kKeyLengths{
    KeyLengths{CALG_GR3410EL, 32, 32},
    KeyLengths{CALG_DH_EL_SF, 32, 32},
    KeyLengths{CALG_GR3410_12_256, 32, 32},
    KeyLengths{CALG_DH_GR3410_12_256_SF, 32, 32},
    KeyLengths{CALG_GR3410_12_512, 64, 64},
    KeyLengths{CALG_DH_GR3410_12_512_SF, 64, 64},
    KeyLengths{CALG_G28147, 32, 32},
    KeyLengths{CALG_GR3412_2015_M, 32, 32},
    KeyLengths{CALG_GR3412_2015_K, 32, 32},
    KeyLengths{CALG_GOST_GENERIC_SECRET, 8, 512},
    KeyLengths{CALG_DES, 8, 8},
    KeyLengths{CALG_3DES_112, 16, 16},
    KeyLengths{CALG_3DES, 24, 24},
    KeyLengths{CALG_AES_128, 16, 16},
    KeyLengths{CALG_AES_192, 24, 24},
    KeyLengths{CALG_AES_256, 32, 32},
    KeyLengths{CALG_RC2, 5, 16},
    KeyLengths{CALG_RC4, 5, 16},
    KeyLengths{CALG_GENERIC_SECRET, 1, 600},
    KeyLengths{CALG_HYBRID_SECRET, 64, 64},
};

Status read_master_key_parameters(const AlgorithmIdentifier& identifier, NamedBits attributes, CARRIER_KEY& slot) {
  slot.attributes.set(KeyAttribute::Rewritable, (attributes.word & kPermanentMasterKeyBit) == 0);
  if (has_variable_length(slot.algorithm)) {
    const auto bits = identifier.parameters.empty() ? 0 : der_decode<std::uint32_t>(identifier.parameters);
    if (!bits) {
      return traced(NTE_BAD_KEYSET, "read parameters");
    }
    slot.key_length = *bits / 8;
  } else if (is_gost_symmetric_key(slot.algorithm)) {
    slot.params = FindeOIDPointer(identifier.algorithm);
    if (slot.params == nullptr || !slot.params->is_cipher()) {
      return NTE_BAD_KEYSET;
    }
  }
  return {};
}

Expected<KeyParameters> decode_pubkey_params_from_header(const AlgorithmIdentifier& identifier, ALG_ID algorithm) {
  if (is_rsa_key(algorithm)) {
    return KeyParameters{};
  }
  if (algorithm == CALG_ED25519) {
    return KeyParameters{.curve = FindeOIDPointer(id_Curve25519)};
  }
  const auto parameters = AlgorithmIdentifier_2_b(identifier);
  return parameters.ok() ? parameters : traced(NTE_BAD_KEYSET, "read parametres");
}

/// A point may have been stored with shorter coordinates than its curve has.
Expected<Bytes> widen_point(ByteView stored, std::size_t coordinate_size) {
  const std::size_t half = stored.size() / 2;
  if (stored.size() > 2 * coordinate_size) {
    return NTE_BAD_KEYSET;
  }
  Bytes point(2 * coordinate_size);
  std::ranges::copy(stored.first(half), point.begin());
  std::ranges::copy(stored.subspan(half, half), point.begin() + static_cast<std::ptrdiff_t>(coordinate_size));
  return point;
}

Status read_public_key(const CspPublicKeyInfo& info, CARRIER_KEY& slot) {
  if (const auto* certificate = std::get_if<Bytes>(&info)) {
    auto certified = parse_certificate_for_public_key(*certificate);
    if (certified.failed()) {
      return NTE_NO_KEY;
    }
    slot.certificate = *certificate;
    slot.public_key = std::move(certified->public_key);
  } else if (is_rsa_key(slot.algorithm)) {
    slot.public_key = std::get<BitString>(info).bytes;
  } else {
    ASSIGN_OR_RETURN(slot.public_key, widen_point(std::get<BitString>(info).bytes, slot.params->key_size()));
  }
  RETURN_IF_FAILED(note_modulus_length(slot));
  ASSIGN_OR_RETURN(slot.fingerprint, get_fp_from_pubkey(slot.algorithm, slot.public_key));
  return {};
}

}  // namespace

Status get_private_key_parameters(const CspPrivateKeyParameters& parameters, ContainerContent& content,
                                  CARRIER_KEY& slot) {
  const NamedBits bits = parameters.attributes.value_or(NamedBits{});
  const auto attributes = get_private_key_attribute(bits.word);
  if (!attributes || attributes->spec == KeySpec::None || !parameters.algorithm) {
    return NTE_BAD_KEYSET;
  }
  slot.attributes = Flags<KeyAttribute>{attributes->flags};
  slot.key_spec = attributes->spec;
  slot.algorithm = ASN1OBJID_2_AlgID(parameters.algorithm->algorithm);

  KeyParameters sets;
  if (is_symmetric_key(slot.algorithm)) {
    RETURN_IF_FAILED(read_master_key_parameters(*parameters.algorithm, bits, slot));
  } else {
    // Some families have one identifier for both of their keys.
    slot.algorithm = SIGN_ASN1OBJID_AND_SPEC_2_AlgID(AlgID_2_SIGN_ASN1OBJID(slot.algorithm), slot.key_spec);
    if (slot.algorithm == 0) {
      return NTE_BAD_KEYSET;
    }
    ASSIGN_OR_RETURN(sets, decode_pubkey_params_from_header(*parameters.algorithm, slot.algorithm));
    slot.params = sets.curve;
    slot.has_digest_params = sets.digest_present;
  }

  if (&slot == &content.keys.primary) {
    use_default_parameter_sets(content);
    if (is_gost_key_pair(slot.algorithm)) {
      content.cipher_params = sets.cipher;
      content.hash_params = sets.digest;
    }
  }
  return {};
}

Status get_csp_private_key_parameters(const CspKeyInfo& info, ContainerContent& content, CARRIER_KEY& slot) {
  RETURN_IF_FAILED(get_private_key_parameters(info.private_key_parameters, content, slot));
  const auto* bits = std::get_if<BitString>(&info.public_key_info);
  if (!content.keys.has_keys) {
    return bits != nullptr ? Status{} : NTE_NO_KEY;
  }
  if (!is_symmetric_key(slot.algorithm)) {
    return read_public_key(info.public_key_info, slot);
  }
  if (bits == nullptr || bits->bit_count() != 8 * kFingerprintSize) {
    return NTE_NO_KEY;
  }
  slot.fingerprint = bits->bytes;
  return {};
}

void use_default_parameter_sets(ContainerContent& content) {
  const CARRIER_KEY& key = content.keys.primary;
  if (is_symmetric_key(key.algorithm)) {
    content.cipher_params = key.params;
    content.hash_params = is_gost_symmetric_key(key.algorithm) ? FindeOIDPointer(id_tc26_gost3411_2012_256) : nullptr;
  } else if (is_foreign_key_pair(key.algorithm)) {
    content.cipher_params = FindeOIDPointer(id_tc26_gost_28147_paramSetISO);
    content.hash_params = FindeOIDPointer(id_tc26_gost3411_2012_512);
  } else {
    content.cipher_params = get_def_cipher_params_by_algid(key.algorithm);
    content.hash_params = get_def_hash_params_by_algid(key.algorithm);
  }
}

Status note_modulus_length(CARRIER_KEY& slot) {
  if (is_rsa_key(slot.algorithm)) {
    ASSIGN_OR_RETURN(const std::uint32_t bits, get_len_from_rsa_pubkey(slot.public_key));
    slot.attributes.set(Flags<KeyAttribute>{bits << kModulusBitsShift});
  }
  return {};
}

Protection legacy_protection_of(const ContainerContent& content) {
  const CARRIER_KEY& key = content.keys.primary;
  return content.forced_gost
             ? make_gost_force_protection_params()
             : make_protection_params(key.algorithm, key.params, content.cipher_params, content.hash_params);
}

ByteView order_of(const CARRIER_KEY& slot) {
  const algorithms::Curve* curve = slot.params != nullptr ? slot.params->curve() : nullptr;
  return curve != nullptr ? curve->order() : ByteView{};
}

bool has_storable_length(ALG_ID algorithm, std::size_t size) {
  const auto lengths = std::ranges::find(kKeyLengths, algorithm, &KeyLengths::algorithm);
  return lengths != kKeyLengths.end() ? size >= lengths->shortest && size <= lengths->longest : size > 0;
}

}  // namespace krsdk::csp
