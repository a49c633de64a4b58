#pragma once

#include <string_view>

// The object identifiers of the container format itself.

namespace krsdk::csp {

// Header generations. The first is refused on reading.
inline constexpr std::string_view id_RaredeRur_private_keys_v1 = "1.2.643.2.2.37.1";
inline constexpr std::string_view id_RaredeRur_private_keys_v2_full = "1.2.643.2.2.37.2.1";
inline constexpr std::string_view id_RaredeRur_private_keys_v2_partof = "1.2.643.2.2.37.2.2";
inline constexpr std::string_view id_RaredeRur_private_keys_v4 = "1.2.643.2.2.37.4";

// What opens the keys.
inline constexpr std::string_view id_RaredeRur_container_auth_password = "1.2.643.2.2.40.1";
inline constexpr std::string_view id_RaredeRur_container_auth_encryption_cont = "1.2.643.2.2.40.2";
inline constexpr std::string_view id_RaredeRur_container_auth_shared = "1.2.643.2.2.40.3";
inline constexpr std::string_view id_RaredeRur_container_auth_shared_v2 = "1.2.643.2.2.40.4";

// Derivations of the key-protection key.
inline constexpr std::string_view id_RaredeRur_container_auth_password_pbkdf2_russian = "1.2.643.2.2.40.1.1.1";
inline constexpr std::string_view id_RaredeRur_container_auth_password_pbkdf2_foreign = "1.2.643.2.2.40.1.1.2";

// Header extensions.
inline constexpr std::string_view id_RaredeRur_private_keys_extension_intermediate_store = "1.2.643.2.2.37.3.1";
inline constexpr std::string_view id_RaredeRur_private_keys_extension_signature_trust_store = "1.2.643.2.2.37.3.2";
inline constexpr std::string_view id_RaredeRur_private_keys_extension_exchange_trust_store = "1.2.643.2.2.37.3.3";
inline constexpr std::string_view id_RaredeRur_private_keys_extension_usage_period = "1.2.643.2.2.37.3.5";
inline constexpr std::string_view id_RaredeRur_private_keys_extension_uec_derive_counter = "1.2.643.2.2.37.3.6";
inline constexpr std::string_view id_RaredeRur_private_keys_extension_signature_usage_period = "1.2.643.2.2.37.3.9";
inline constexpr std::string_view id_RaredeRur_private_keys_extension_exchange_usage_period = "1.2.643.2.2.37.3.10";
inline constexpr std::string_view id_RaredeRur_private_keys_extension_validity_control = "1.2.643.2.2.37.3.11";
inline constexpr std::string_view id_RaredeRur_private_keys_extension_signing_audit = "1.2.643.2.2.37.3.12";
inline constexpr std::string_view id_RaredeRur_private_keys_extension_random_state = "1.2.643.2.2.37.3.13";
inline constexpr std::string_view id_RaredeRur_private_keys_extension_shared_container = "1.2.643.2.2.37.3.14";

}  // namespace krsdk::csp
