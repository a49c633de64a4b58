#pragma once

#include <stdexcept>

#include <openssl/err.h>

#include "platform/base/in_libcrypto.h"

namespace krsdk::platform {

/// Throws `std::runtime_error` with `failure` unless a libcrypto call succeeded.
inline void require(bool succeeded, const char* failure) {
  if (!succeeded) {
    const InLibcrypto inLibcrypto;
    ERR_clear_error();  // The queue belongs to the thread, and the host's own TLS code reads it.
    throw std::runtime_error{failure};
  }
}

}  // namespace krsdk::platform
