#include "tests/support/server/router.h"

namespace krsdk::test::server {
namespace {

HttpReply reportEvent(Call& call) {
  if (call.body.contains("event_type")) {
    call.user().events.push_back(call.text("event_type"));
  }
  return accepted();
}

HttpReply reportInvalidPassword(Call& call) {
  call.user().events.emplace_back("password_invalid");
  return accepted();
}

}  // namespace

void addEventRoutes(Router& router) {
  router.paths.push_back({"POST", "{system}/users/{user}/events", reportEvent});
  router.legacy.push_back({"password_invalid", reportInvalidPassword});
}

}  // namespace krsdk::test::server
