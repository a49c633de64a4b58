#pragma once

#include <string>

#include <krsdk/user.h>

namespace krsdk {

/// Names the person whom a user stands for at one server. A renewal gives the person a new entry, with a new
/// `storageID` and `uniqueID`, under the same name.
inline std::string personOf(const KRUser& user) {
  return user.interactionURL + '\0' + user.systemID + '\0' + user.userID;
}

}  // namespace krsdk
