#pragma once

#include "provider/keys/material/key_material.h"

// The arithmetic of masks. Only `remove_mask` ever forms the key itself, even a word at a time.
//
// All operands of one call are equally long. A last word that is incomplete is treated as a narrower one.

namespace krsdk::csp {

/// `operand` combined with `mask` as a key is with its mask.
SecretBytes apply_mask(MaskKind kind, ByteView operand, ByteView mask, ByteView order);

/// Undoes `apply_mask`. `NTE_BAD_KEY` for a multiplicative mask that has no inverse.
Expected<SecretBytes> remove_mask(MaskKind kind, ByteView operand, ByteView mask, ByteView order);

/// The randomness of one conversion.
struct FreshMask {
  SecretBytes mask;    ///< Of the result.
  SecretBytes helper;  ///< Hides the intermediate values, and is thrown away.
};

/// From `ADD32` or `ADD8` to `ADD2`.
CRYPT_KEY_MATERIAL additive_to_boolean(const CRYPT_KEY_MATERIAL& material, FreshMask fresh);

/// From `ADD2` to `ADD32` or `ADD8`.
CRYPT_KEY_MATERIAL boolean_to_additive(const CRYPT_KEY_MATERIAL& material, MaskKind target, FreshMask fresh);

/// From `ADD32` to `MULGFQ`. Both random numbers are below `order`.
CRYPT_KEY_MATERIAL words_to_multiplicative(const CRYPT_KEY_MATERIAL& material, ByteView order, FreshMask fresh);

/// From `MULGFQ` to `ADD32`. The helper is below the material's order.
Expected<CRYPT_KEY_MATERIAL> multiplicative_to_words(const CRYPT_KEY_MATERIAL& material, FreshMask fresh);

}  // namespace krsdk::csp
