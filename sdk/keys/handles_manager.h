#pragma once

#include <map>

#include <krsdk/user.h>

#include "platform/base/atomic.h"
#include "platform/life_cycle.h"

namespace krsdk {

enum class HandleType {
  kAuth,             ///< The authentication key, until the user is stored.
  kHMAC,             ///< The HMAC key, until the user is stored.
  deviceToken,       ///< A registered push token, until the user is saved.
  publicKey,         ///< A registered public key, until the user is saved.
  password,          ///< What opens the stored keys: the password, or the server's credential value for it.
  originalPassword,  ///< The password as typed, where that differs.
};

/// Holds in memory, for a limited time, the values of each user that must outlive one call.
///
/// They are encrypted with the local key pair, and a value is not kept while there is no pair to encrypt it, as between
/// `KRSDK::removeAllUsers` and the next start-up. Their age is told by the device's clock.
class HandlesManager {
 public:
  static constexpr double kForegroundTimeout = 7200;
  static constexpr double kDefaultBackgroundTimeout = 15;

  static HandlesManager& shared();

  /// Throws `handleInvalid` if there is no such value, or it has expired or can no longer be decrypted.
  SecretBytes getHandle(HandleType type, const KRUser& user);
  /// The same, with nothing in place of the error.
  std::optional<SecretBytes> findHandle(HandleType type, const KRUser& user);

  /// Replaces any earlier value of the type, also by none if this one cannot be sealed.
  void addHandle(const SecretBytes& value, HandleType type, const KRUser& user);
  void removeHandle(HandleType type, const KRUser& user);
  /// Every type of one user.
  void removeHandles(const KRUser& user);
  void removeAllHandles();

  /// How long the app may be inactive before its return drops the values.
  void setBackgroundTimeout(double seconds);
  /// Follows the app's life cycle from now on, in place of any earlier registration.
  void observeApplicationState();
  /// Stops following the life cycle and drops every value.
  void reset();

 private:
  struct Handle {
    Bytes value;  ///< Encrypted.
    Date created;

    bool operator==(const Handle&) const = default;
  };

  struct State {
    std::map<Bytes, Handle> handles;
    double backgroundTimeout = kDefaultBackgroundTimeout;
    std::optional<Date> backgroundEnteringTime;
  };

  /// Nothing if there is no local key pair to encrypt it with.
  static std::optional<Handle> seal(const SecretBytes& value);
  /// Nothing if it has expired or cannot be decrypted.
  static std::optional<SecretBytes> open(const Handle& handle);

  void applicationWillResignActive();
  void applicationDidBecomeActive();

  Atomic<State> state_;
  Atomic<std::vector<platform::ObserverToken>> observers_;
};

/// A user whose key document came with plain keys needs no activation: this leaves them where activation would.
void holdPlainKeys(const KRUser& user);

}  // namespace krsdk
