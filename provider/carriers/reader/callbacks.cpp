#include "provider/carriers/reader/callbacks.h"

#include <algorithm>
#include <new>
#include <utility>

#include <fmt/core.h>

#include "provider/algorithms/digest.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/functional/secure_messaging.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/pins/protected_store.h"
#include "provider/carriers/windows/reader_message.h"
#include "provider/containers/load/public_keys.h"
#include "provider/keys/hash/hash.h"
#include "provider/keys/random/generator.h"

namespace krsdk::csp {
namespace {

bool has_context(const CallerRecord& caller) { return caller.call != nullptr && caller.container != nullptr; }

template <auto protect>
Status with_carrier(const CallerRecord& caller, ByteView data, ByteBuffer& output) {
  return caller.carrier != nullptr ? protect(*caller.carrier, data, output) : Status{ERROR_INVALID_PARAMETER};
}

Status Carrier_GetCachedPassword(const CallerRecord& caller, AuthKind kind, TextBuffer& password) {
  if (!has_context(caller) || caller.carrier == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  ASSIGN_OR_RETURN(SecretBytes pin, get_cached_carrier_pin(*caller.carrier, kind));
  ByteBuffer output{std::exchange(password.length, pin.size()), reinterpret_cast<std::uint8_t*>(password.text)};
  pin.resize(pin.size() + 1);
  return give_to_module(output, pin.view());
}

Status Carrier_ComputeHash(const CallerRecord& caller, ALG_ID algorithm, ByteView data, ByteBuffer& value) {
  if (!has_context(caller) || data.empty() || value.bytes == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  const auto digest = digest_algorithm_of(algorithm);
  return digest ? give_to_module(value, algorithms::digest(*digest, {data}).view()) : Status{NTE_BAD_ALGID};
}

Status Carrier_ComputeHMAC(const CallerRecord& caller, ALG_ID algorithm, ByteView key, ByteView data,
                           ByteBuffer& value) {
  if (!has_context(caller) || data.empty() || key.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  const bool is_gost =
      algorithm == CALG_GR3411 || algorithm == CALG_GR3411_2012_256 || algorithm == CALG_GR3411_2012_512;
  const auto digest = is_gost ? digest_algorithm_of(algorithm) : std::nullopt;
  return digest ? give_to_module(value, algorithms::hmac(*digest, key, {data}).view()) : Status{NTE_BAD_ALGID};
}

Status Carrier_GenRandom(const CallerRecord& caller, MutableByteView output, std::uint32_t /*flags*/) {
  if (!has_context(caller) || output.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  return PRSGMakeRandom(*caller.call, caller.container->generator(), output).ok() ? ERROR_SUCCESS : NTE_FAIL;
}

std::string entry_name(bool machine, std::string_view name) {
  return fmt::format("{}{}", machine ? kMachineSid : kUserSid, name);
}

ProtectedStore* Carrier_ProtectedStore_Create(const CallerRecord& caller) {
  return has_context(caller) ? new (std::nothrow) ProtectedStore : nullptr;
}

void Carrier_ProtectedStore_Destroy(ProtectedStore* store) { delete store; }

Status Carrier_ProtectedStore_Put(const CallerRecord& caller, ProtectedStore* store, bool machine,
                                  std::string_view name, ByteView value) {
  if (!has_context(caller) || store == nullptr || value.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  return store->put(*caller.call, caller.container->generator(), entry_name(machine, name), value);
}

Status Carrier_ProtectedStore_Get(ProtectedStore* store, bool machine, std::string_view name, ByteBuffer& value) {
  if (store == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::optional<SecretBytes> kept = store->get(entry_name(machine, name));
  return kept ? give_to_module(value, kept->view()) : Status{ERROR_FILE_NOT_FOUND};
}

void Carrier_ProtectedStore_Remove(ProtectedStore* store, bool machine, std::string_view name) {
  if (store != nullptr) {
    store->remove(entry_name(machine, name));
  }
}

Status decode_asn1_blob(const CallerRecord& caller, std::uint32_t kind, ByteView der, CarrierRsaPublicKey* key,
                        std::size_t& size) {
  return caller.call != nullptr ? Carrier_DecodeAsn1blob(kind, der, key, size) : Status{ERROR_INVALID_PARAMETER};
}

/// A module gets a code, and never an exception through its own frames.
template <auto function, typename... Arguments>
std::uint32_t callback(Arguments... arguments) {
  try {
    return function(arguments...).code();
  } catch (const std::bad_alloc&) {
    return NTE_NO_MEMORY;
  } catch (const std::exception&) {
    return NTE_FAIL;
  }
}

constexpr CARRIER_PROVIDER_CALLBACKS kCallbacks{
    .encrypt = callback<with_carrier<Carrier_Encrypt>>,
    .decrypt = callback<with_carrier<Carrier_Decrypt>>,
    .compute_mac = callback<with_carrier<Carrier_ComputeMac>>,
    .get_cached_password = callback<Carrier_GetCachedPassword>,
    .show_message = callback<Carrier_ShowMessage>,
    .compute_hash = callback<Carrier_ComputeHash>,
    .compute_hmac = callback<Carrier_ComputeHMAC>,
    .gen_random = callback<Carrier_GenRandom>,
    .store_create = Carrier_ProtectedStore_Create,
    .store_destroy = Carrier_ProtectedStore_Destroy,
    .store_put = callback<Carrier_ProtectedStore_Put>,
    .store_get = callback<Carrier_ProtectedStore_Get>,
    .store_remove = Carrier_ProtectedStore_Remove,
    .decode_asn1_blob = callback<decode_asn1_blob>,
};

}  // namespace

const CARRIER_PROVIDER_CALLBACKS& provider_callbacks() { return kCallbacks; }

Status give_to_module(ByteBuffer& output, ByteView value) {
  const std::size_t capacity = std::exchange(output.length, value.size());
  if (output.bytes == nullptr) {
    return {};
  }
  if (capacity < value.size()) {
    return ERROR_MORE_DATA;
  }
  std::copy(value.begin(), value.end(), output.bytes);
  return {};
}

}  // namespace krsdk::csp
