#include "provider/carriers/functional/carrier_signature.h"
#include "provider/carriers/functional/key_agreement.h"
#include "provider/carriers/functional/key_operations.h"
#include "provider/carriers/functional/secure_messaging.h"
#include "provider/carriers/functional/sespake.h"

namespace krsdk::csp {

Status sespake_authenticate(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*carrier*/,
                            const PasswordRecord& /*password*/) {
  return NTE_NOT_SUPPORTED;
}

Status sespake_change_password(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*carrier*/,
                               const PasswordRecord& /*password*/) {
  return NTE_NOT_SUPPORTED;
}

Expected<CarrierAgreement> kcar_is_able_dh(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/,
                                           KeySpec /*key_spec*/) {
  return NTE_NOT_SUPPORTED;
}

Expected<SecretBytes> kcar_perform_dh(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, KeySpec /*key_spec*/,
                                      ByteView /*ukm*/, ByteView /*peer_blob*/, ByteView /*mask*/) {
  return NTE_NOT_SUPPORTED;
}

void drop_sm(current_params& /*carrier*/) {}

Status check_sespake_counters(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*carrier*/,
                              AuthKind /*kind*/) {
  return NTE_NOT_SUPPORTED;
}

void delete_sm_context_from_cache(current_params& /*carrier*/, AuthKind /*kind*/) {}

Status Carrier_Encrypt(current_params& /*carrier*/, ByteView /*data*/, ByteBuffer& /*output*/) { return READER_LOGOUT; }

Status Carrier_Decrypt(current_params& /*carrier*/, ByteView /*data*/, ByteBuffer& /*output*/) { return READER_LOGOUT; }

Status Carrier_ComputeMac(current_params& /*carrier*/, ByteView /*data*/, ByteBuffer& /*output*/) {
  return READER_LOGOUT;
}

Expected<Bytes> kcar_create_full_fkc_signature(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/,
                                               CRYPT_COMMON_HASH& /*hash*/, KeySpec /*key_spec*/) {
  return NTE_NOT_SUPPORTED;
}

Expected<Bytes> kcar_fkc_create_user_key(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, const NewKey& /*key*/,
                                         const CRYPT_KEY_MATERIAL* /*material*/) {
  return NTE_NOT_SUPPORTED;
}

Expected<Bytes> generate_elliptic_signature(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/,
                                            current_params& /*carrier*/, const CARRIER_KEY& /*key*/,
                                            const CarrierHash* /*hash*/, ByteView /*digest*/) {
  return NTE_NOT_SUPPORTED;
}

Expected<Bytes> do_rsa_exptmod(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*carrier*/,
                               const CARRIER_KEY& /*key*/, const CarrierHash* /*hash*/, ByteView /*digest*/) {
  return NTE_NOT_SUPPORTED;
}

}  // namespace krsdk::csp
