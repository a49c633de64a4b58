#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <krsdk/bytes.h>
#include <krsdk/csp/algorithms.h>
#include <krsdk/flags.h>

#include "provider/core/parameter_sets.h"
#include "provider/support/status.h"

// The provider parameters that are about the container of a context, or about its carrier.

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct CSP_CALL_CTX;
struct current_params;

/// The name of the container's reader.
Expected<std::string> kcar_get_smartcard_reader(CRYPT_CONTAINER& container);

/// The parameter sets that a functional carrier supports; `SCARD_E_UNSUPPORTED_FEATURE` for any other carrier.
Expected<std::vector<LPCRYPT_PARAMS>> kcar_get_key_oids(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

/// The unique name of the medium, if that is still the one in the reader; empty where media have no names.
/// Otherwise `SCARD_W_REMOVED_CARD`, and the container's passwords are forgotten.
Expected<std::string> kcar_same_media(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

/// As the caller's buffer receives it.
struct KeysetEnumeration {
  struct Key {
    std::uint32_t key_spec = 0;
    ALG_ID algorithm = 0;
  };

  std::uint32_t count = 0;
  std::array<Key, 2> keys;  ///< The exchange key first.
};

Expected<KeysetEnumeration> kcar_get_keyset_enum(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

Expected<std::uint32_t> kcar_get_container_version(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);
/// Rewrites the container in another header generation. `NTE_BAD_DATA` if that cannot hold it.
Status kcar_set_container_version(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t version);

enum class CarrierFlag : std::uint8_t {
  Removable = 0x01,
  UniqueName = 0x02,
  NeedsEncryptionCarrier = 0x04,
  Functional = 0x08,
  SecureMessaging = 0x10,
  AcceptsOutsideKeys = 0x20,
  ShowsDocuments = 0x40,
  VirtualSplitKeys = 0x80,
};

Flags<CarrierFlag> get_carrier_flags(const current_params& carrier);
Expected<Flags<CarrierFlag>> kcar_get_carrier_flags(CRYPT_CONTAINER& container);

/// These three give `NTE_NOT_SUPPORTED` on a carrier that cannot tell.
Expected<std::uint32_t> kcar_get_hardware_store_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);
Status kcar_set_hardware_store_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t flags);
Expected<std::uint32_t> kcar_get_free_space(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

/// Makes the container its carrier's default. `NTE_KEYSET_NOT_DEF` if it has not been written yet.
Status kcar_set_as_default(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

/// Hands a value to the carrier. `NTE_BAD_KEYSET_PARAM` if it is not of the form that its type has.
Status kcar_set_container_param(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t type, ByteView value);

/// As the caller's buffer receives it.
struct CarrierCacheSize {
  std::uint32_t size = 0;
  std::uint32_t maximum = 0;
  std::uint32_t writable = 0;  ///< 1 if the caller may store a new size.
};

Expected<CarrierCacheSize> kcar_cache_size_get(CSP_CALL_CTX& call);
/// Sets how many closed containers stay cached: for the calling user, or for all if that is the system.
Status kcar_cache_size_set(CSP_CALL_CTX& call, std::uint32_t size, bool store_in_configuration);

/// The word that says where passwords are kept: for the context's container, or else for one that it would open.
Expected<std::uint32_t> kcar_password_cache_get(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);
/// Sets the word for the containers that are opened from now on.
Status kcar_password_cache_set(CSP_CALL_CTX& call, std::uint32_t positions);

}  // namespace krsdk::csp
