#pragma once

#include <initializer_list>
#include <vector>

#include "provider/containers/format/password_encoding.h"
#include "provider/containers/load/header_info.h"

// The ciphers, MACs and keys that protect a container's files.

namespace krsdk::csp {

struct PasswordRecord;
struct current_params;

/// The text and the encoding that keys are derived from, where null is no password.
ByteView text_of(const PasswordRecord* password);
PasswordEncoding encoding_of(const PasswordRecord* password);

/// GOST 28147-89, Magma or Kuznyechik: the cipher that a parameter set belongs to.
ALG_ID stored_key_cipher(const CRYPT_PARAMS& cipher_params);

/// The MAC of `first` and then `second` under the set's cipher: 4 bytes for GOST 28147-89, else one block.
Expected<Bytes> get_imito_4(LPCRYPT_PARAMS cipher_params, ByteView key, ByteView first, ByteView second = {});

/// The checksum of a classic header's content, for a container with this primary key and cipher set.
Expected<Bytes> get_content_imito_1_2(ALG_ID primary_key, LPCRYPT_PARAMS cipher_params, ByteView content);

/// One layer of encryption over the classic and the foreign key files.
struct KeyEncryption {
  /// The key is derived from these,
  LPCRYPT_PARAMS cipher_params = nullptr;
  LPCRYPT_PARAMS hash_params = nullptr;
  const PasswordRecord* password = nullptr;  ///< Null for none.
  ByteView salt = {};
  /// or is the exchange key of this container, with its own cipher set.
  current_params* key_container = nullptr;
  /// Keys have none. With one, the data is a stream under key meshing.
  ByteView iv = {};
};

/// Both work in place on each buffer in turn. Empty buffers are skipped.
Status encrypt_private_key(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const KeyEncryption& encryption,
                           std::initializer_list<MutableByteView> buffers);
Status decrypt_private_key(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const KeyEncryption& encryption,
                           std::initializer_list<MutableByteView> buffers);

inline constexpr std::size_t kKeyDerivationDataSize = 64;
inline constexpr std::uint32_t kMaxKeyDerivationIndex = 0x4000000;

/// One layer of wrapping over the key file of the CSP form.
struct KeyWrapping {
  /// The keys are derived from these,
  Protection protection = {};
  const PasswordRecord* password = nullptr;  ///< Null for none.
  /// or from the exchange key of this container, with the parameters as the mask file has them.
  current_params* key_container = nullptr;
  CspPrivateMasksEncV2Params derivation = {};
};

struct WrappingKey {
  ALG_ID algorithm = 0;  ///< `CALG_KEXP_2015_K`, or `CALG_AES_256` for GCM.
  SecretBytes key;
  Bytes iv;  ///< Of the size that the algorithm takes.
};

struct WrappingKeys {
  std::vector<WrappingKey> keys;  ///< One or two, in the order of wrapping.
  Protection protection;          ///< What the MACs of the files are made with.
};

/// `block` is the mask value, which gives the salt or the seed, and the IV.
Expected<WrappingKeys> make_new_encryption_key(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const KeyWrapping& wrapping,
                                               ByteView block);

}  // namespace krsdk::csp
