#pragma once

#include <krsdk/task.h>
#include <krsdk/user.h>

namespace krsdk {

/// What the host app keeps so that a user can be restored on another device. It holds none of the user's keys.
struct KRSDK_API KRUserBackupData {
  /// Empty if the user had no name.
  std::string username;
  std::string userID;
  std::string systemID;
  std::string interactionURL;
  /// Under the backup password.
  Bytes encryptedCodeword;
  KRUser::CryptingType cryptingType = KRUser::CryptingType::ecdsa;

  /// The JSON keys are the names of the fields. Throws `DecodingError`.
  static KRUserBackupData decode(const Json& json);
  Json encode() const;

  bool operator==(const KRUserBackupData&) const = default;
};

/// The content of a restoration QR code.
struct KRSDK_API KRQRRestorationRequisites {
  std::string userID;
  std::string systemID;
  std::string interactionURL;
  /// The kind of template to ask the person for.
  KRExtendedAuthType authenticationType = KRExtendedAuthType::codeword;

  /// Throws `DecodingError`.
  static KRQRRestorationRequisites decode(const Json& json);
  Json encode() const;
};

/// Gets a user back from the server in return for a template that was left there.
///
/// A restored user is activated, but neither registered nor stored: go on as with an imported one. Tasks fail like
/// those of `KRUsersManager`; backing up and restoring also with `apiIsNotSupported` below API version 4.
class KRSDK_API KRUserRestore {
 public:
  KRUserRestore() = delete;

  /// The kind of template that the server holds. Fails with `missingRequestedData` if it names no known kind.
  static Task<KRExtendedAuthType> getRegisteredExtAuthType(KRUser user);

  /// Leaves a new random codeword with the server. Fails with `remoteUpdateIsDisabled` or `extAuthNotFound` if the
  /// user may not be restored, or not by a codeword.
  static Task<KRUserBackupData> createBackupData(KRUser user, std::string_view backupPassword);

  /// Only the server can tell that the password is wrong, so that fails with its error.
  static Task<KRUser> restore(KRUserBackupData backupData, std::string_view backupPassword);
  /// Fails with `invalidJSON` if the text is no restoration QR code, and with `extAuthNotFound` if it asks for another
  /// kind of template.
  static Task<KRUser> restore(std::string qrValue, KRExtendedAuthTemplate extAuthTemplate);
  static Task<KRUser> restore(std::string userID, std::string systemID, std::string interactionURL,
                              KRExtendedAuthTemplate extAuthTemplate);
};

}  // namespace krsdk
