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

Status rdr_passwd_default_set(const SavedPasswordKey& key, const SecretBytes& password);
/// `ERROR_FILE_NOT_FOUND` if none is saved.
Expected<SecretBytes> rdr_passwd_default_get(const SavedPasswordKey& key);

// Each erases every password at or under its key. That there is none is no failure.
Status rdr_passwd_default_clear(const SavedPasswordKey& key);
/// Erases the one password at the key, and none under it. That there is none is no failure.
Status rdr_passwd_default_erase(const SavedPasswordKey& key);
Status rdr_passwd_default_clear_all(bool machine);

}  // namespace krsdk::csp
