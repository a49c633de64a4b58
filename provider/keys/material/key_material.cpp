#include "provider/keys/material/key_material.h"

#include "provider/algorithms/modular.h"
#include "provider/keys/material/mask_arithmetic.h"
#include "provider/keys/material/random_numbers.h"

namespace krsdk::csp {
namespace {

Status check_shape(std::size_t size, MaskKind kind, ByteView order) {
  if (kind == MaskKind::MULGFQ && order.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  const bool fits = kind == MaskKind::MULGFQ ? size == order.size() : size != 0;
  return fits ? ERROR_SUCCESS : NTE_BAD_LEN;
}

Status check_intact(const CRYPT_KEY_MATERIAL& material) {
  return VerifyKeyMaterial(material) ? ERROR_SUCCESS : NTE_BAD_KEY;
}

/// `number` as a key or a value of that kind can hold it.
Expected<SecretBytes> normalised(ByteView number, MaskKind kind, ByteView order) {
  RETURN_IF_FAILED(check_shape(number.size(), kind, order));
  if (kind != MaskKind::MULGFQ) {
    return SecretBytes{number};
  }
  SecretBytes reduced = algorithms::reduce_mod(number, order);
  if (algorithms::is_zero(reduced.view())) {
    return NTE_BAD_KEY;
  }
  return reduced;
}

/// Draws the masks of one key.
struct Masker {
  CSP_CALL_CTX& call;
  CRYPT_PRSG& generator;
  std::size_t size;
  ByteView order;

  Expected<SecretBytes> draw(MaskKind kind) const {
    return kind == MaskKind::MULGFQ ? CreateUserKeyData(call, generator, size, order)
                                    : random_secret(call, generator, size);
  }

  Expected<CRYPT_KEY_MATERIAL> refresh(const CRYPT_KEY_MATERIAL& material) const {
    const MaskKind kind = material.kind();
    ASSIGN_OR_RETURN(const SecretBytes change, draw(kind));
    return CRYPT_KEY_MATERIAL{kind, apply_mask(kind, material.value(), change.view(), order),
                              apply_mask(kind, material.mask(), change.view(), order), order};
  }

  /// The kinds convert along the chain ADD8, ADD2, ADD32, MULGFQ, one link at a time.
  Expected<CRYPT_KEY_MATERIAL> convert(const CRYPT_KEY_MATERIAL& material, MaskKind target) const {
    const MaskKind next = next_link(material.kind(), target);
    ASSIGN_OR_RETURN(CRYPT_KEY_MATERIAL converted, convert_to_neighbour(material, next));
    return next == target ? std::move(converted) : convert(converted, target);
  }

 private:
  static MaskKind next_link(MaskKind from, MaskKind target) {
    switch (from) {
      case MaskKind::ADD8:
        return MaskKind::ADD2;
      case MaskKind::ADD2:
        return target == MaskKind::ADD8 ? MaskKind::ADD8 : MaskKind::ADD32;
      case MaskKind::ADD32:
        return target == MaskKind::MULGFQ ? MaskKind::MULGFQ : MaskKind::ADD2;
      case MaskKind::MULGFQ:
        break;
    }
    return MaskKind::ADD32;
  }

  Expected<CRYPT_KEY_MATERIAL> convert_to_neighbour(const CRYPT_KEY_MATERIAL& material, MaskKind next) const {
    FreshMask fresh;
    ASSIGN_OR_RETURN(fresh.mask, draw(next));
    ASSIGN_OR_RETURN(fresh.helper, draw(material.kind() == MaskKind::MULGFQ ? MaskKind::MULGFQ : next));
    if (material.kind() == MaskKind::MULGFQ) {
      return multiplicative_to_words(material, std::move(fresh));
    }
    if (next == MaskKind::MULGFQ) {
      return words_to_multiplicative(material, order, std::move(fresh));
    }
    return next == MaskKind::ADD2 ? additive_to_boolean(material, std::move(fresh))
                                  : boolean_to_additive(material, next, std::move(fresh));
  }
};

}  // namespace

CRYPT_KEY_MATERIAL::CRYPT_KEY_MATERIAL(MaskKind kind, SecretBytes value, SecretBytes mask, ByteView order)
    : kind_{kind},
      value_{std::move(value)},
      mask_{std::move(mask)},
      order_{kind == MaskKind::MULGFQ ? toBytes(order) : Bytes{}} {}

bool VerifyKeyMaterial(const CRYPT_KEY_MATERIAL& material) {
  return check_shape(material.size(), material.kind_, material.order_).ok() &&
         material.mask_.size() == material.size() && material.value_.intact() && material.mask_.intact();
}

Expected<CRYPT_KEY_MATERIAL> CreateKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView key, MaskKind kind,
                                               ByteView order) {
  ASSIGN_OR_RETURN(CRYPT_KEY_MATERIAL material, CreateKeyMaterial(key, kind, order));
  RETURN_IF_FAILED(RemaskKeyMaterial(call, generator, material));
  return material;
}

Expected<CRYPT_KEY_MATERIAL> CreateKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, std::size_t size,
                                               MaskKind kind, ByteView order) {
  RETURN_IF_FAILED(check_shape(size, kind, order));
  ASSIGN_OR_RETURN(const SecretBytes value, Masker{call, generator, size, order}.draw(kind));
  return create_key_material_from_value(call, generator, value.view(), kind, order);
}

Expected<CRYPT_KEY_MATERIAL> CreateKeyMaterial(ByteView key, MaskKind kind, ByteView order) {
  ASSIGN_OR_RETURN(SecretBytes value, normalised(key, kind, order));
  SecretBytes neutral{key.size()};
  if (kind == MaskKind::MULGFQ) {
    neutral.mutableView().front() = 1;
  }
  return CRYPT_KEY_MATERIAL{kind, std::move(value), std::move(neutral), order};
}

Expected<CRYPT_KEY_MATERIAL> create_key_material_from_value(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView value,
                                                            MaskKind kind, ByteView order) {
  ASSIGN_OR_RETURN(SecretBytes stored, normalised(value, kind, order));
  const Masker masker{call, generator, value.size(), order};
  for (;;) {
    ASSIGN_OR_RETURN(SecretBytes mask, masker.draw(kind));
    if (mask != stored) {  // Else the key would be the neutral one.
      return CRYPT_KEY_MATERIAL{kind, std::move(stored), std::move(mask), order};
    }
  }
}

Expected<SecretBytes> DemaskKeyMaterial(const CRYPT_KEY_MATERIAL& material) {
  RETURN_IF_FAILED(check_intact(material));
  return remove_mask(material.kind(), material.value(), material.mask(), material.order());
}

bool CmpKeyMaterial(const CRYPT_KEY_MATERIAL& a, const CRYPT_KEY_MATERIAL& b) {
  const auto key_a = DemaskKeyMaterial(a);
  const auto key_b = DemaskKeyMaterial(b);
  return key_a.ok() && key_b.ok() && *key_a == *key_b;
}

Status RemaskKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CRYPT_KEY_MATERIAL& material) {
  return RemaskKeyMaterialAny(call, generator, material, material.kind());
}

Status RemaskKeyMaterialAny(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CRYPT_KEY_MATERIAL& material, MaskKind target,
                            ByteView order) {
  ASSIGN_OR_RETURN(material, DuplicateKeyMaterialAndRemask(call, generator, material, target, order));
  return {};
}

Status RemaskKeyMaterial_Fix(CRYPT_KEY_MATERIAL& material, ByteView mask) {
  RETURN_IF_FAILED(check_intact(material));
  if (mask.size() != material.size()) {
    return NTE_BAD_LEN;
  }
  const MaskKind kind = material.kind();
  const ByteView order = material.order();
  RETURN_IF_FAILED(normalised(mask, kind, order));  // A multiple of q would erase the key.

  const SecretBytes doubly_masked = apply_mask(kind, material.value(), mask, order);
  ASSIGN_OR_RETURN(SecretBytes value, remove_mask(kind, doubly_masked.view(), material.mask(), order));
  material = CRYPT_KEY_MATERIAL{kind, std::move(value), SecretBytes{mask}, order};
  return {};
}

Expected<CRYPT_KEY_MATERIAL> DuplicateKeyMaterialAndRemask(CSP_CALL_CTX& call, CRYPT_PRSG& generator,
                                                           const CRYPT_KEY_MATERIAL& material, MaskKind target,
                                                           ByteView order) {
  RETURN_IF_FAILED(check_intact(material));
  const Masker masker{call, generator, material.size(), material.order().empty() ? order : material.order()};
  RETURN_IF_FAILED(check_shape(masker.size, target, masker.order));
  return material.kind() == target ? masker.refresh(material) : masker.convert(material, target);
}

Status TruncateKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CRYPT_KEY_MATERIAL& material, std::size_t size,
                           std::size_t offset, MaskKind target) {
  if (size == 0 || offset > material.size() || size > material.size() - offset) {
    return NTE_BAD_LEN;
  }
  // Only under a Boolean mask is every slice of the value a masked slice of the key.
  ASSIGN_OR_RETURN(const auto whole, DuplicateKeyMaterialAndRemask(call, generator, material, MaskKind::ADD2));
  const CRYPT_KEY_MATERIAL slice{MaskKind::ADD2, SecretBytes{whole.value().subspan(offset, size)},
                                 SecretBytes{whole.mask().subspan(offset, size)}};
  ASSIGN_OR_RETURN(material, DuplicateKeyMaterialAndRemask(call, generator, slice, target, material.order()));
  return {};
}

}  // namespace krsdk::csp
