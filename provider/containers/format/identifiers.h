#pragma once

#include <string_view>

// The object identifiers that container files carry, apart from those of keys and their parameter sets.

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

// Standard ones.
inline constexpr std::string_view id_Gost28147_89_MAC = "1.2.643.2.2.22";
inline constexpr std::string_view id_sha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr std::string_view id_aes256_CBC = "2.16.840.1.101.3.4.1.42";
inline constexpr std::string_view id_aes256_CCM = "2.16.840.1.101.3.4.1.47";  ///< Here it labels AES-CMAC.
inline constexpr std::string_view id_aes128_wrap = "2.16.840.1.101.3.4.1.5";
inline constexpr std::string_view id_aes192_wrap = "2.16.840.1.101.3.4.1.25";
inline constexpr std::string_view id_aes256_wrap = "2.16.840.1.101.3.4.1.45";
inline constexpr std::string_view id_aes128_wrap_pad = "2.16.840.1.101.3.4.1.8";
inline constexpr std::string_view id_aes192_wrap_pad = "2.16.840.1.101.3.4.1.28";
inline constexpr std::string_view id_aes256_wrap_pad = "2.16.840.1.101.3.4.1.48";
inline constexpr std::string_view id_PBKDF2 = "1.2.840.113549.1.5.12";
inline constexpr std::string_view id_hmacWithSHA256 = "1.2.840.113549.2.9";
inline constexpr std::string_view id_data = "1.2.840.113549.1.7.1";
inline constexpr std::string_view id_contentType = "1.2.840.113549.1.9.3";
inline constexpr std::string_view id_messageDigest = "1.2.840.113549.1.9.4";
inline constexpr std::string_view pkcs15_ct_PKCS15Token = "1.2.840.113549.1.15.3.1";

}  // namespace krsdk::csp
