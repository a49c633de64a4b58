#pragma once

#include "platform/json_coding.h"

namespace krsdk {

/// What a server answers when a user with online credentials sets or proves the password.
struct CredentialResponse {
  /// For the proofs of this password.
  Bytes salt;
  /// The secret that the stored keys are under, in place of the password.
  SecretBytes credentialValue;
};

inline CredentialResponse fromJson(const JsonDecoder& json, As<CredentialResponse>) {
  return {json.required<Bytes>("salt"), json.required<SecretBytes>("credential_value")};
}

}  // namespace krsdk
