#include "provider/keys/session/uec.h"

#include <ctime>

#include <fmt/core.h>
#include <openssl/x509v3.h>

#include "provider/algorithms/asn1.h"
#include "provider/carriers/container/extensions.h"
#include "provider/containers/format/der.h"
#include "provider/containers/format/identifiers.h"
#include "provider/keys/pairs/user_keys.h"

namespace krsdk::csp {
namespace {

constexpr std::string_view kUsagePeriodOid = id_RaredeRur_private_keys_extension_usage_period;
constexpr std::string_view kVersionOid = id_RaredeRur_private_keys_extension_uec_derive_counter;

bool set_time(ASN1_GENERALIZEDTIME*& field, const std::optional<SystemTime>& time) {
  const InLibcrypto in_libcrypto;
  if (!time) {
    return true;
  }
  const std::string text = fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}Z", time->year, time->month, time->day,
                                       time->hour, time->minute, time->second);
  field = algorithms::required(ASN1_GENERALIZEDTIME_new());
  return ASN1_GENERALIZEDTIME_set_string(field, text.c_str()) == 1;
}

bool get_time(const ASN1_GENERALIZEDTIME* field, std::optional<SystemTime>& time) {
  const InLibcrypto in_libcrypto;
  constexpr int kFirstYear = 1900;
  if (field == nullptr) {
    return true;
  }
  std::tm parts{};
  if (ASN1_TIME_to_tm(field, &parts) != 1) {
    return false;
  }
  const auto narrow = [](int value) { return static_cast<std::uint16_t>(value); };
  time = {narrow(parts.tm_year + kFirstYear),
          narrow(parts.tm_mon + 1),
          narrow(parts.tm_mday),
          narrow(parts.tm_hour),
          narrow(parts.tm_min),
          narrow(parts.tm_sec)};
  return true;
}

bool decode_extension(const Extension& extension, UecParameters& parameters) {
  if (extension.oid == kVersionOid) {
    parameters.version = der_decode<std::uint32_t>(extension.value);
    return parameters.version.has_value();
  }
  if (extension.oid == kUsagePeriodOid) {
    const auto period = algorithms::decode_der<PKEY_USAGE_PERIOD>(ASN1_ITEM_rptr(PKEY_USAGE_PERIOD), extension.value);
    return period && get_time(period->notBefore, parameters.not_before) &&
           get_time(period->notAfter, parameters.not_after);
  }
  return true;
}

bool counts_in_container(const CRYPT_CONTAINER& container, const CRYPT_KEY& key) {
  return keeps_keys_on_carrier(container) && key.permissions.has(KeyPermission::Stored);
}

}  // namespace

Status set_uec_params(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const UecParameters& parameters) {
  std::vector<ExtensionChange> changes;
  if (parameters.not_before || parameters.not_after) {
    const auto period = algorithms::make_asn1<PKEY_USAGE_PERIOD>(ASN1_ITEM_rptr(PKEY_USAGE_PERIOD));
    if (!set_time(period->notBefore, parameters.not_before) || !set_time(period->notAfter, parameters.not_after)) {
      return NTE_BAD_DATA;
    }
    changes.push_back({std::string{kUsagePeriodOid}, algorithms::encode_der(period)});
  }
  if (parameters.version) {
    changes.push_back({std::string{kVersionOid}, der_encode(*parameters.version).value()});
  }
  return changes.empty() ? Status{} : kcar_set_extension(call, container, changes);
}

Expected<UecParameters> get_uec_params(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  ASSIGN_OR_RETURN(const ExtensionEnumeration present, kcar_enum_extensions_open(call, container));
  UecParameters parameters;
  for (const Extension& extension : present.extensions) {
    if (!decode_extension(extension, parameters)) {
      return NTE_BAD_DATA;
    }
  }
  return parameters;
}

Expected<std::uint32_t> get_use_counter(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_SESSION_KEY& key) {
  if (!has_use_counter(key)) {
    return NTE_BAD_KEY;
  }
  if (!counts_in_container(container, key)) {
    return key.state.use_counter;
  }
  const Expected<UecParameters> stored = get_uec_params(call, container);
  if (stored.failed() || !stored->version) {
    return NTE_BAD_KEY_STATE;
  }
  return *stored->version;
}

Status lower_use_counter(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, std::uint32_t value) {
  ASSIGN_OR_RETURN(const std::uint32_t left, get_use_counter(call, container, key));
  if (value >= left) {
    return value == left ? ERROR_SUCCESS : NTE_BAD_DATA;
  }
  if (counts_in_container(container, key) && set_uec_params(call, container, {.version = value}).failed()) {
    return NTE_BAD_KEY_STATE;
  }
  key.state.use_counter = value;
  key.permissions.set(KeyPermission::ExportsSpent, value == 0);
  return {};
}

Status spend_use(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key) {
  if (!has_use_counter(key)) {
    return {};
  }
  ASSIGN_OR_RETURN(const std::uint32_t left, get_use_counter(call, container, key));
  if (left == 0 || key.permissions.has(KeyPermission::ExportsSpent)) {
    return NTE_BAD_KEY;
  }
  return lower_use_counter(call, container, key, left - 1);
}

}  // namespace krsdk::csp
