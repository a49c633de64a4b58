#pragma once

#include <string>

#include <krsdk/secret_bytes.h>

#include "provider/support/status.h"

// The passwords that a user has asked the provider to remember. They are sealed in the platform's keychain, each under
// its key of the configuration; one that somebody wrote into the configuration itself is honoured too.

namespace krsdk::csp {

inline constexpr std::string_view RDR_DEFAULT_PASSWD_PATH_LOCAL = R"(\local\KeyDevices\passwords)";
inline constexpr std::string_view RDR_DEFAULT_PASSWD_PATH_GLOBAL = R"(\global\KeyDevices\passwords)";

/// Whose password it is. Empty names are left out of the key.
struct SavedPasswordKey {
  bool machine = false;
  std::string reader;
  std::string unique;
  std::string folder;
};

/// Which copies of a password a call reaches besides the one sealed under its key as it is spelt. Earlier releases
/// sealed a password under its key in lower case, and the configuration compares keys without case: neither tells the
/// folder `Pay.000` from `pay.000`, which are two containers. So they belong to a container only where no other on its
/// carrier has the same name but for case, which the caller must know.
enum class CaseBlindCopies { Skip, Include };

/// Seals the password under its key. Included, the copies filed without case go, so that the new one is the only one.
Status rdr_passwd_default_set(const SavedPasswordKey& key, const SecretBytes& password,
                              CaseBlindCopies copies = CaseBlindCopies::Include);
/// The one sealed under the key as it is spelt. `ERROR_FILE_NOT_FOUND` if none is saved.
Expected<SecretBytes> rdr_passwd_default_get(const SavedPasswordKey& key);
/// One filed without case: sealed by an earlier release, or written into the configuration by hand.
/// `ERROR_FILE_NOT_FOUND` if there is none.
Expected<SecretBytes> rdr_passwd_default_get_case_blind(const SavedPasswordKey& key);

// Each erases every password at or under its key. That there is none is no failure.
Status rdr_passwd_default_clear(const SavedPasswordKey& key, CaseBlindCopies copies = CaseBlindCopies::Include);
/// Erases the one password at the key, and none under it. That there is none is no failure.
Status rdr_passwd_default_erase(const SavedPasswordKey& key, CaseBlindCopies copies = CaseBlindCopies::Include);
Status rdr_passwd_default_clear_all(bool machine);

}  // namespace krsdk::csp
