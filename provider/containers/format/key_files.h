#pragma once

#include <cstddef>
#include <variant>

#include <krsdk/csp/algorithms.h>
#include <krsdk/csp/reader_module.h>

#include "provider/containers/format/key_schema.h"
#include "provider/containers/format/token_schema.h"
#include "provider/keys/material/key_material.h"
#include "provider/support/status.h"

// primary.key and masks.key. On reading, the carrier's errors pass through and a malformed file gives
// `SCARD_W_UNSUPPORTED_CARD`.

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct current_params;
struct PasswordRecord;

/// The shortest mask of the classic form. The last bytes of a mask, as many as this, key the MAC of the random status.
inline constexpr std::size_t kMaskKeySize = 32;
inline constexpr std::size_t kRandomStatusSize = 12;
/// The shortest mask of generation 4: a key, and a random status.
inline constexpr std::size_t kMinCspMaskSize = kMaskKeySize + kRandomStatusSize;
/// Where the share of the mask begins from which an encryption carrier's key is derived.
inline constexpr std::size_t kEncryptionCarrierMaskOffset = 20;

enum class KeyFileCopy { First, Mirror };

constexpr ContainerFile primary_file(KeyFileCopy copy) {
  return copy == KeyFileCopy::First ? ContainerFile::Primary : ContainerFile::Primary2;
}

constexpr ContainerFile masks_file(KeyFileCopy copy) {
  return copy == KeyFileCopy::First ? ContainerFile::Masks : ContainerFile::Masks2;
}

/// How the classic form combines a key of that algorithm with the mask.
MaskKind classic_mask_kind(ALG_ID algorithm);

struct KeyFileImages {
  SecretBytes primary;
  SecretBytes masks;
};

/// Encodes the keys of the carrier object's write plan under fresh masks, in the form that the plan calls for. Two
/// calls give different bytes of the same lengths. `password` may be null; it is used only if the plan asks for one.
Expected<KeyFileImages> format_master(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                      const PasswordRecord* password);

template <typename Content>
struct KeyFile {
  Content content;
  std::size_t size = 0;  ///< Of the file, stale tail included.
};

using StoredKeys = std::variant<CspPrivateKeys, GostPrivateKeys, AuthenticatedData>;

/// `SCARD_E_UNEXPECTED` if the header announces a second key that a classic file lacks.
Expected<KeyFile<StoredKeys>> read_master(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                          KeyFileCopy copy);
Expected<KeyFile<GostPrivateMasks>> read_gost_mask(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                   current_params& carrier, KeyFileCopy copy);
Expected<KeyFile<CspPrivateMasks>> read_csp_mask(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, KeyFileCopy copy);

struct KeyFileMac {
  AlgorithmIdentifier algorithm;
  Bytes value;
};

/// The MAC of a generation-4 key or mask file over `data` and then `parameters`, under the first 32 bytes of `mask`.
/// `protection_oid` names one of the two PBKDF2 derivations; any other gives `ERROR_INVALID_PARAMETER`.
Expected<KeyFileMac> make_new_universal_cmac(std::string_view protection_oid, ByteView mask, ByteView data,
                                             ByteView parameters);

}  // namespace krsdk::csp
