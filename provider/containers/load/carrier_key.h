#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <krsdk/csp/constants.h>
#include <krsdk/flags.h>

#include "provider/containers/key_families.h"
#include "provider/core/key_algorithms.h"
#include "provider/keys/material/key_material.h"

namespace krsdk::csp {

inline constexpr std::size_t kFingerprintSize = 8;

/// The flags that a key was made with. An RSA key has the bits of its modulus in the upper half of the word.
enum class KeyAttribute : std::uint32_t {
  Exportable = CRYPT_EXPORTABLE,
  UserProtected = CRYPT_USER_PROTECTED,
  AgreementAllowed = CRYPT_AGREEMENT_ALLOWED,
  StrongProtection = CRYPT_USER_PROTECTED_STRONG,
  Rewritable = 0x20000,  ///< A master key that another one may replace.
};

inline constexpr unsigned kModulusBitsShift = 16;

/// One key of a container.
struct CARRIER_KEY {
  Flags<KeyAttribute> attributes;
  bool has_digest_params = false;  ///< Its public-key parameters name the digest set.
  KeySpec key_spec = KeySpec::None;
  ALG_ID algorithm = 0;
  LPCRYPT_PARAMS params = nullptr;  ///< The curve, or the cipher set of a master key.
  CRYPT_KEY_MATERIAL private_key;   ///< Empty until the keys are loaded.
  Bytes public_key;                 ///< X and then Y, or the DER `RsaPubKey`. Empty while it is unknown.
  Bytes certificate;
  Bytes fingerprint;
  std::string cipher_oid;  ///< The encryption set that a functional carrier's certificate names.
  /// The private key was loaded for a rewrite that has not happened yet, and may not be used until it has.
  bool rewrite_pending = false;
  std::uint32_t key_length = 0;  ///< In bytes, for a key that `has_variable_length`.

  /// The user is asked before the key is read or written.
  bool needs_consent() const {
    return attributes.has(KeyAttribute::UserProtected) && !attributes.has(KeyAttribute::StrongProtection);
  }
  /// The user authenticates before the key is read.
  bool needs_authentication() const {
    return attributes.has({KeyAttribute::UserProtected, KeyAttribute::StrongProtection});
  }
};

/// The keys of a container, in the order of its files. Either may be the signature key.
struct KeySlots {
  /// Without keys, `primary` is only the placeholder that the header describes.
  bool has_keys = false;
  CARRIER_KEY primary;
  std::optional<CARRIER_KEY> secondary;

  /// The keys that exist, the primary one first.
  std::vector<CARRIER_KEY*> present() { return present_in<CARRIER_KEY>(*this); }
  std::vector<const CARRIER_KEY*> present() const { return present_in<const CARRIER_KEY>(*this); }

  /// Null if the container has no such key.
  CARRIER_KEY* find(KeySpec key_spec) { return find_in(present(), key_spec); }
  const CARRIER_KEY* find(KeySpec key_spec) const { return find_in(present(), key_spec); }

  bool are_loaded() const { return has_keys && !primary.private_key.empty(); }
  bool need_consent() const { return std::ranges::any_of(present(), &CARRIER_KEY::needs_consent); }
  bool need_authentication() const { return std::ranges::any_of(present(), &CARRIER_KEY::needs_authentication); }

  /// Forgets the private keys.
  void unload() {
    for (CARRIER_KEY* key : present()) {
      key->private_key = {};
      key->rewrite_pending = false;
    }
  }

 private:
  template <typename Key, typename Slots>
  static std::vector<Key*> present_in(Slots& slots) {
    if (!slots.has_keys) {
      return {};
    }
    return slots.secondary ? std::vector<Key*>{&slots.primary, &*slots.secondary} : std::vector<Key*>{&slots.primary};
  }

  template <typename Key>
  static Key* find_in(const std::vector<Key*>& keys, KeySpec key_spec) {
    const auto found = std::ranges::find(keys, key_spec, &CARRIER_KEY::key_spec);
    return found != keys.end() ? *found : nullptr;
  }
};

}  // namespace krsdk::csp
