#pragma once

#include "provider/support/status.h"

namespace krsdk::csp {

class CRYPT_PRSG;
struct Provider;

/// What one call into the provider carries through all its layers.
struct CSP_CALL_CTX {
  Provider& provider;
  /// Takes the place of the container's generator while it is set.
  CRYPT_PRSG* generator = nullptr;
  /// Set when the root generator has failed. The provider then refuses every further call.
  bool critical_error = false;
};

}  // namespace krsdk::csp
