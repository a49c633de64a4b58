#pragma once

#include <vector>

#include <krsdk/certificate_info.h>
#include <krsdk/push_address.h>
#include <krsdk/task.h>
#include <krsdk/user.h>

namespace krsdk {

/// What a server answers to a registration.
struct KRSDK_API RegistrationResult {
  /// Free-form data for the host app.
  Json::Object appExtra;

  /// From `{"app_extra": "..."}`, where the text holds a JSON object. Throws `DecodingError`.
  static RegistrationResult decode(const Json& json);
};

/// Takes a person from a key document to a user who signs, and through the whole life of the key.
///
///     KRUser user = KRUsersManager::importUser(qrValue);
///     if (!user.isActivated()) {
///       KRUsersManager::activate(user, activationCode).get();
///     }
///     KRUsersManager::registerUser(user, pushToken, PushNotificationsService::apns()).get();
///     KRUsersManager::store(user, "Salary account", password).get();
///     user = KRUsersManager::users().back();  // Only the stored copy has the public key and the password's salt.
///     KRUsersManager::submit(password, user).get();
///
/// Besides the errors named below, a task fails with `KRServerError` if the server refuses, `DecodingError` or
/// `invalidJSON` if its answer is malformed, `URLError` or `endpointUnavailable` if there is none, and `FileError` if a
/// file of the SDK or the user store fails.
class KRSDK_API KRUsersManager {
 public:
  KRUsersManager() = delete;

  /// The stored users, oldest first.
  static std::vector<KRUser> users();
  /// Identifies this installation to servers. Empty before `KRSDK::initialize`.
  static std::string fingerprint();

  /// Reads a key document or QR code in JSON, XML or plain text, and stores nothing. Throws `invalidSource`.
  static KRUser importUser(std::string_view source);

  /// Unlocks the keys of an imported user. A wrong code fails with `invalidActivationCode`, or with the server's error
  /// if the user has online credentials.
  static Task<void> activate(KRUser user, std::string_view activationCode);

  /// Tells the server what it does not know yet: the public key of a signing key, which is made now if the user has
  /// none, and the push token. A failure leaves no new key behind. Registrations run one at a time.
  ///
  /// If the app was away too long between registering and storing, a stored GOST user lacks the public key, which is
  /// sent again; that fails with `handleInvalid` until the password has been submitted.
  static Task<RegistrationResult> registerUser(KRUser user, std::optional<std::string> deviceToken,
                                               PushNotificationsService pushNotificationsService);

  /// Stores an activated user, which takes a name and a password, or changes those of a stored one. A new password
  /// needs the old one submitted first; afterwards read the user again from `users`, and submit the new one.
  ///
  /// If a change is cut short, by a kill, a full disk or a lost answer, the old or the new password works. Fails with
  /// `emptyName`, `emptyPassword`, `passwordDoesNotMatchTheConditions`, `userIsNotActivated` or `handleInvalid`.
  /// A new password waits for the user's other password work, in this process or another; if that has changed the
  /// password, this fails with `handleInvalid` or `invalidPassword` before it asks the server anything.
  static Task<void> store(KRUser user, std::optional<std::string> name, std::optional<std::string_view> password);

  /// Makes a stored user ready to sign, for a limited time. With online credentials, a wrong password fails with the
  /// server's error and a deleted user with `userNotFound`. Without, the password is checked on the device, and any
  /// failure of that, a deleted user's too, is `invalidPassword`.
  static Task<void> submit(std::string_view password, KRUser user);

  /// Leaves a second factor with the server. Fails with `apiIsNotSupported` below API version 4.
  static Task<void> registerExtAuthTemplate(KRExtendedAuthTemplate extAuthTemplate, KRUser user);

  /// Replaces a stored user by one with new keys and the same name and password, and yields that one.
  ///
  /// Fails with `handleInvalid` unless the password has been submitted since it was last changed, in this process or
  /// another, and with `apiIsNotSupported` below API version 4. After a failure read `users` again: it holds the user
  /// whose key the server knows, or both the old and the new one if the server's decision never arrived. Fails with
  /// `userNotFound`, and stores nothing, if the user has been deleted or renewed before the new one could take its
  /// place.
  static Task<KRUser> renew(KRUser user);

  /// Fails with `apiIsNotSupported` below API version 4.
  static Task<KRCertificateInfo> getCertificateInfo(KRUser user);

  /// Removes the user with all keys, and tells the server in the background. Throws `storageNotInitialized`.
  ///
  /// It waits for the calls for the user that are under way, and those that have not sent their requests yet fail.
  /// Afterwards every call with a value of this user fails with `userNotFound`, or `invalidPassword` for a `submit`
  /// without online credentials, and sends nothing. Given the value of a user whom one renewal or more have replaced,
  /// here or in another process, it removes and reports the latest renewed user while that one is listed, but not the
  /// person enrolled again after a deletion; a renewal that has yet to return fails with `userNotFound`. Given the
  /// value of an entry that a renewal cut short had left beside the person's other one, and that the SDK has settled
  /// away since, it removes and reports the entry that stayed. Called from the logger while a call for the user is
  /// under way, which may be the one that logs, it throws `internalError` and removes nothing.
  static void deleteUser(const KRUser& user);

  /// Stores a user whom an earlier version of the app kept, and adopts that installation's fingerprint for the whole
  /// device. `record` is a plain-text key document with two more lines: the fingerprint and the private key. A
  /// migration that fails leaves the device's own fingerprint and no user; one that is cut short by a kill can be
  /// repeated, and a user that it has listed is whole.
  ///
  /// Fails like `importUser` and `store`, with `missingRequestedData` if the key's line is empty, and with
  /// `unsupportedKeyVersion` if it is absent or holds no key.
  static Task<KRUser> migrate(std::string_view record, std::string name, std::string_view password);
  static void migrate(std::string_view record, std::string name, std::string_view password, TargetQueue targetQueue,
                      Callback<KRUser> completion);
};

}  // namespace krsdk
