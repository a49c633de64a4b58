#pragma once

#include <optional>
#include <string>
#include <vector>

#include <krsdk/csp/algorithms.h>
#include <krsdk/csp/auth_code.h>
#include <krsdk/csp/reader_keys.h>
#include <krsdk/secret_bytes.h>

#include "provider/carriers/modules/context.h"

// The keys and hashes of the reader API. Numbers are in the carrier's byte order. An answer whose lengths do not fit
// its record is `ERROR_INVALID_PARAMETER`.

namespace krsdk::csp {

Expected<std::vector<CarrierCurve>> rdr_get_userkey_algids(const SUPSYS_CONTEXT& reader);
Expected<std::vector<CarrierCurve>> rdr_get_sespake_algids(const SUPSYS_CONTEXT& reader, AuthKind kind);
Expected<std::vector<std::string>> rdr_get_oids(const SUPSYS_CONTEXT& reader);
Expected<RsaLengthRange> rdr_get_available_rsa_length(const SUPSYS_CONTEXT& reader);

// Each fills the outputs of its record.
Status rdr_crypt_simple_key_gen(const SUPSYS_CONTEXT& reader, KeyGenRequest& request);
Status rdr_crypt_simple_rsa_key_gen(const SUPSYS_CONTEXT& reader, RsaKeyGenRequest& request);
Status rdr_crypt_simple_key_set_step1(const SUPSYS_CONTEXT& reader, KeySetRequest& request);
Status rdr_crypt_simple_key_set_step2(const SUPSYS_CONTEXT& reader, KeySetRequest& request);
Status rdr_crypt_signature(const SUPSYS_CONTEXT& reader, SignatureRequest& request);
Status rdr_crypt_weak_signature_1(const SUPSYS_CONTEXT& reader, WeakSignatureStart& request);
Status rdr_crypt_weak_signature_2(const SUPSYS_CONTEXT& reader, WeakSignatureFinish& request);
/// `NTE_FAIL` unless the output is as long as the input.
Status rdr_crypt_rsa_exptmod(const SUPSYS_CONTEXT& reader, RsaExptmodRequest& request);
Status rdr_crypt_agreement(const SUPSYS_CONTEXT& reader, AgreementRequest& request);
Status rdr_crypt_set_gost_2001(const SUPSYS_CONTEXT& reader);

struct CarrierKeyParams {
  CarrierCurve curve;
  ALG_ID algorithm;
};

Expected<CarrierPoint> rdr_crypt_get_public_key(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec);
Expected<CarrierRsaPublicKey> rdr_crypt_get_rsa_public_key(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec);
Expected<ALG_ID> rdr_crypt_get_key_algid(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec);
Expected<CarrierKeyParams> rdr_crypt_get_public_key_param(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec);
Expected<std::string> rdr_crypt_get_public_key_oid(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec);
Expected<std::uint32_t> rdr_crypt_get_able_dh(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec);
Expected<std::uint32_t> rdr_crypt_get_key_permissions(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec);

/// A hash that is computed on the carrier, where it lives until `rdr_crypt_hash_destroy`.
struct CarrierHash {
  void* handle = nullptr;
  ALG_ID algorithm = 0;
  std::size_t size = 0;
  std::optional<SecretBytes> value{};  ///< Once it is taken, no more data is accepted.
};

/// `ERROR_INVALID_PARAMETER` for an algorithm that no carrier computes.
Expected<CarrierHash> rdr_crypt_hash_init(const SUPSYS_CONTEXT& reader, ALG_ID algorithm);
/// Drops from the front of `data` what the carrier has taken, so that a retry goes on where a failure left off.
Status rdr_crypt_hash_data(const SUPSYS_CONTEXT& reader, const CarrierHash& hash, ByteView& data);
/// The carrier is asked only once.
Expected<Bytes> rdr_crypt_hash_getval(const SUPSYS_CONTEXT& reader, CarrierHash& hash);
Status rdr_crypt_hash_destroy(const SUPSYS_CONTEXT& reader, const CarrierHash& hash);

}  // namespace krsdk::csp
