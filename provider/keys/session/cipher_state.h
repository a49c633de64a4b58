#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include <krsdk/csp/parameters.h>

#include "provider/algorithms/foreign_ciphers.h"
#include "provider/algorithms/mac.h"
#include "provider/algorithms/mgm.h"
#include "provider/core/parameter_sets.h"
#include "provider/keys/material/key_material.h"

namespace krsdk::csp {

struct CRYPT_KEY_PAIR;

/// The values of `KP_KEY_MESHING`. Any other is stored, and refused at use.
inline constexpr std::uint32_t kNoKeyMeshing = 0;
inline constexpr std::uint32_t kKeyMeshing = 1;

enum class CryptDirection { Encrypt, Decrypt };

/// A message between its first call and its final one.
struct OpenMessage {
  std::variant<algorithms::ModeState, algorithms::Mgm, algorithms::AesGcm, algorithms::Rc4> engine;
  /// What the message runs under by now: the key itself, one derived for the message, or a meshed one.
  CRYPT_KEY_MATERIAL key;
  /// Whether `key` has been meshed. What follows is then no load on the key itself.
  bool meshed = false;
  /// Over the plaintext, in `CRYPT_MODE_CTR_ACPKM_OMAC`.
  std::optional<algorithms::Omac> mac;
  /// Nothing while it has taken only associated data, and when it comes from a state blob.
  std::optional<CryptDirection> direction;
};

/// How much a key has processed. The totals leave out the open message, and what ran under meshed keys.
struct KeyLoad {
  std::uint64_t message_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_blocks = 0;
  /// In blocks, for Magma and Kuznyechik; 0 for the others.
  std::uint64_t limit = 0;
};

/// What an agreed key knows until it has computed its key-encryption keys, one for each direction of travel.
struct KeyAgreement {
  /// Both are dropped once both keys are computed.
  std::shared_ptr<const CRYPT_KEY_PAIR> own;
  std::shared_ptr<const CRYPT_KEY_PAIR> peer;
  ALG_ID hash = CALG_GR3411_2012_256;
  /// The key for export is the session key's material.
  CRYPT_KEY_MATERIAL import_key;
};

/// The material of a session key, its settings and its open message. A copy shares nothing that can change.
struct CRYPT_CIPHER_STATE {
  /// With the S-box of `params`. Only for a key that has a `cipher`.
  algorithms::CipherSpec cipher_spec() const;
  bool is_gost28147() const { return cipher == algorithms::CipherAlgorithm::Gost28147; }
  bool is_gost3412() const {
    return cipher == algorithms::CipherAlgorithm::Magma || cipher == algorithms::CipherAlgorithm::Kuznyechik;
  }
  /// Whether its messages end with a tag.
  bool is_authenticated() const;

  /// What every message starts from. Empty while it is on the carrier or still to be agreed.
  CRYPT_KEY_MATERIAL material;
  /// What `material` was before it was diversified in place; empty if it never was.
  CRYPT_KEY_MATERIAL undiversified;
  /// A confined key can be neither duplicated nor diversified from.
  bool is_confined = false;
  /// Nothing for a generic secret and for RC4.
  std::optional<algorithms::CipherAlgorithm> cipher;
  /// Null for a generic secret and for a foreign key.
  LPCRYPT_PARAMS params = nullptr;
  /// The protection class of the context that made it.
  std::uint32_t level = 1;

  std::uint32_t mode = CRYPT_MODE_CBC;
  std::uint32_t key_meshing = kNoKeyMeshing;
  std::uint32_t padding = PKCS5_PADDING;
  /// `KP_MODE_BITS`, in bytes.
  std::size_t segment_size = 0;
  /// `KP_BLOCKLEN` as a caller has set it, or 0. It is only ever read back.
  std::uint32_t declared_block_bits = 0;
  std::uint32_t section_blocks = algorithms::kGost28147SectionBlocks;
  Bytes iv;

  KeyLoad load;
  /// The exports that a key marked `CountedExports` has left, where no container keeps the count.
  std::uint32_t use_counter = 0;

  std::optional<OpenMessage> message;
  /// The tag of the last message.
  std::optional<Bytes> tag;
  /// Only the tag of an encryption may be read, and only that of a decryption compared.
  bool tag_is_readable = false;
  /// What the next decryption must end with.
  std::optional<Bytes> expected_tag;

  /// Nothing once an agreed key has become an ordinary one.
  std::optional<KeyAgreement> agreement;
};

/// The state's block cipher under `material`. `NTE_BAD_KEY` if it has none, or the material is no key of it.
Expected<algorithms::BlockCipher> keyed_cipher(const CRYPT_CIPHER_STATE& state, const CRYPT_KEY_MATERIAL& material);

}  // namespace krsdk::csp
