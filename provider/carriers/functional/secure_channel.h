#pragma once

#include <unistd.h>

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

  /// A command and its answer share a number, and the numbers have 24 bits: the channel carries this many messages.
  /// Past them a keystream and a MAC would repeat, so the channel ends, and a login must agree a new key.
  static constexpr std::uint64_t kMessageLimit = std::uint64_t{2} << 24;

  /// `credential` is the one whose login has agreed the key. `messages_sent` is where the count begins: with a new key,
  /// nothing.
  SecureChannel(AuthKind credential, const SmParams& params, CRYPT_KEY_MATERIAL key, std::uint64_t messages_sent = 0);

  AuthKind credential() const { return credential_; }
  /// What the carrier expects of each MAC, which may be less than the cipher gives.
  std::size_t mac_size() const { return mac_size_; }

  // Each answers `READER_LOGOUT` once the channel has carried all its messages, and in a child that the host has forked
  // since the key was agreed: the parent goes on counting under the same key, so the child's messages would repeat the
  // parent's keystream and MACs, and a thread of the parent may have held the lock for ever.

  /// Encrypts or decrypts in place. `NTE_BAD_DATA` for part of a block in CBC, `NTE_BAD_ALGID` in an unknown mode.
  Status transform(Direction direction, MutableByteView data);
  /// The MAC of the next message. `NTE_NOT_SUPPORTED` in an unknown mode.
  Expected<Bytes> next_mac(ByteView data);

 private:
  const AuthKind credential_;
  const SmParams params_;
  const CRYPT_KEY_MATERIAL key_;
  const std::size_t mac_size_;
  const pid_t process_ = ::getpid();

  std::mutex mutex_;
  std::uint64_t counter_;
  std::optional<algorithms::ModeState> stream_;
};

}  // namespace krsdk::csp
