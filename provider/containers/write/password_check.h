#pragma once

#include "provider/containers/load/header_info.h"

// The check value by which a header tells a wrong password from the right one.

namespace krsdk::csp {

struct PasswordRecord;

/// The check value of `password` (null for none) under the content's salt and protection.
Expected<Bytes> get_passwd_universal_mac(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const ContainerContent& content,
                                         const PasswordRecord* password);

/// `SCARD_W_WRONG_CHV` unless the password gives the content's check value in one of the encodings, which is then
/// recorded in it.
Status check_passwd_universal_mac(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const ContainerContent& content,
                                  PasswordRecord& password);

}  // namespace krsdk::csp
