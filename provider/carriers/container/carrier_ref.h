#pragma once

#include <memory>

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct CSP_CALL_CTX;
struct CarrierLayer;
struct current_params;

/// Holds a container open. When the last holder lets go, the object is freed or waits in the cache.
using CarrierRef = std::shared_ptr<current_params>;

}  // namespace krsdk::csp
