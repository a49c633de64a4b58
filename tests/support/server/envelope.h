#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/server/http_listener.h"
#include "tests/support/server/refusal.h"

namespace krsdk::test::server {

using Json = nlohmann::json;

/// Status 200, and an envelope with `output` under the name `type`.
HttpReply answer(const std::string& type, Json output);

/// Status 200, and an envelope with nothing but its result.
HttpReply accepted();

/// The reply of `route`, or of the `Refusal` that it throws. A body that is malformed, or lacks a member that the route
/// reads with `at`, is refused too.
HttpReply replyOf(const std::function<HttpReply()>& route);

}  // namespace krsdk::test::server
