#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "provider/algorithms/modes.h"
#include "provider/carriers/reader/api/login_api.h"
#include "provider/keys/material/key_material.h"

namespace krsdk::csp {

/// The key and the counter that protect the traffic to one carrier, in the mode that <krsdk/csp/reader_login.h>
/// describes. Any thread may use it.
class SecureChannel {
 public:
  enum class Direction { ToCarrier, FromCarrier };

  /// `credential` is the one whose login has agreed the key.
  SecureChannel(AuthKind credential, const SmParams& params, CRYPT_KEY_MATERIAL key);

  AuthKind credential() const { return credential_; }
  /// What the carrier expects of each MAC, which may be less than the cipher gives.
  std::size_t mac_size() const { return mac_size_; }

  /// Encrypts or decrypts in place. `NTE_BAD_DATA` for part of a block in CBC, `NTE_BAD_ALGID` in an unknown mode.
  Status transform(Direction direction, MutableByteView data);
  /// The MAC of the next message. `NTE_NOT_SUPPORTED` in an unknown mode.
  Expected<Bytes> next_mac(ByteView data);

 private:
  const AuthKind credential_;
  const SmParams params_;
  const CRYPT_KEY_MATERIAL key_;
  const std::size_t mac_size_;

  std::mutex mutex_;
  std::uint64_t counter_ = 0;
  std::optional<algorithms::ModeState> stream_;
};

}  // namespace krsdk::csp
