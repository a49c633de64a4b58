#pragma once

#include <cstddef>
#include <cstdint>

#include "provider/keys/material/data_blob.h"
#include "provider/keys/random/generator.h"

// Keys as the provider holds them in memory: a value and a mask, neither of which says anything alone.
//
// Numbers are little-endian, and `order` is the order q of a curve's group, as long as the key. Fresh masks come from
// the effective generator. An operation that fails leaves the material as it was; damaged material gives `NTE_BAD_KEY`.

namespace krsdk::csp {

/// How the value V follows from the key K and the mask M. Container files store V and M, so these are frozen.
enum class MaskKind : std::uint32_t {
  ADD32 = 0x00,   ///< V = K + M in each 32-bit word, with no carry between words.
  ADD2 = 0x10,    ///< V = K xor M.
  MULGFQ = 0x30,  ///< V = K * M mod q.
  ADD8 = 0x50,    ///< V = K + M in each byte.
};

/// A masked key. It is a value: copies are independent, and each wipes itself.
class CRYPT_KEY_MATERIAL {
 public:
  /// No key.
  CRYPT_KEY_MATERIAL() = default;
  /// The key that a stored value and mask define. `order` is kept for `MULGFQ` only.
  CRYPT_KEY_MATERIAL(MaskKind kind, SecretBytes value, SecretBytes mask, ByteView order = {});

  MaskKind kind() const { return kind_; }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return size() == 0; }
  ByteView value() const { return value_.view(); }
  ByteView mask() const { return mask_.view(); }
  ByteView order() const { return order_; }

 private:
  friend bool VerifyKeyMaterial(const CRYPT_KEY_MATERIAL& material);

  MaskKind kind_ = MaskKind::ADD32;
  DataBlob value_;
  DataBlob mask_;
  Bytes order_;
};

/// Whether there is a key, and its value and mask are of one length and still match their check words.
bool VerifyKeyMaterial(const CRYPT_KEY_MATERIAL& material);

/// Masks `key`. A `MULGFQ` key is reduced modulo `order` first, and refused with `NTE_BAD_KEY` if that leaves 0.
Expected<CRYPT_KEY_MATERIAL> CreateKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView key, MaskKind kind,
                                               ByteView order = {});

/// A random key of `size` bytes, which never exists in the clear.
Expected<CRYPT_KEY_MATERIAL> CreateKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, std::size_t size,
                                               MaskKind kind, ByteView order = {});

/// `key` under the neutral mask, where there is no generator to make a real one.
Expected<CRYPT_KEY_MATERIAL> CreateKeyMaterial(ByteView key, MaskKind kind, ByteView order = {});

/// Takes random bits as the masked value and draws a mask for them, so that the new key never exists in the clear.
/// A `MULGFQ` key lies in 2..q-1; bits that are 0 modulo q give `NTE_BAD_KEY`.
Expected<CRYPT_KEY_MATERIAL> create_key_material_from_value(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView value,
                                                            MaskKind kind, ByteView order = {});

/// The plain key, for an algorithm that must have it.
Expected<SecretBytes> DemaskKeyMaterial(const CRYPT_KEY_MATERIAL& material);

/// Whether both hold the same key, whatever their masks. The time taken does not depend on the keys.
bool CmpKeyMaterial(const CRYPT_KEY_MATERIAL& a, const CRYPT_KEY_MATERIAL& b);

/// A fresh mask of the same kind.
Status RemaskKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CRYPT_KEY_MATERIAL& material);

/// A fresh mask of the kind `target`. `order` is needed to get to `MULGFQ` from another kind.
Status RemaskKeyMaterialAny(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CRYPT_KEY_MATERIAL& material, MaskKind target,
                            ByteView order = {});

/// Makes `mask`, which is as long as the key, the material's mask. The key and the kind stay.
Status RemaskKeyMaterial_Fix(CRYPT_KEY_MATERIAL& material, ByteView mask);

/// A copy under a fresh mask of the kind `target`.
Expected<CRYPT_KEY_MATERIAL> DuplicateKeyMaterialAndRemask(CSP_CALL_CTX& call, CRYPT_PRSG& generator,
                                                           const CRYPT_KEY_MATERIAL& material, MaskKind target,
                                                           ByteView order = {});

/// Keeps `size` bytes of the key from `offset` on, under a fresh mask of the kind `target`.
Status TruncateKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CRYPT_KEY_MATERIAL& material, std::size_t size,
                           std::size_t offset, MaskKind target);

}  // namespace krsdk::csp
