#include "sdk/network/interaction_context.h"

#include <algorithm>

#include <fmt/core.h>

#include "sdk/network/endpoint.h"

namespace krsdk {

std::string requestsURL(std::string_view url, std::int64_t version) {
  // Every version that has paths shares the endpoint of the first.
  return appendingPathComponents(url, {fmt::format("jsonrequest_v{}", std::min(version, kFirstPathVersion))});
}

std::string InteractionContext::description() const { return fmt::format("APIv{}, {}", version, baseURL); }

}  // namespace krsdk
