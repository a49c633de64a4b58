#pragma once

#include <krsdk/server_error.h>

namespace krsdk {

/// Whether the server refused a request because it does not hold the key that signed it: after a renewal, the key of
/// the entry that was replaced, or of one that was never registered.
inline bool refusesTheKey(const KRServerError& error) {
  switch (error.errorCode()) {
    case KRServerError::httpAuthCodeInvalid:
    case KRServerError::keyIndexObsoleted:
    case KRServerError::keyIndexWrong:
      return true;
    default:
      return false;
  }
}

}  // namespace krsdk
