#include "tests/support/server/envelope.h"

namespace krsdk::test::server {
namespace {

constexpr int kBadRequest = 400;
constexpr int kNoError = 0;

Json envelope(const std::string& type, int code, const std::string& message) {
  const Json result{{"error_code", code}, {"error_message", message}};
  return {{"answer_type", type}, {"answer_version", 1}, {"answer", {{"result", result}}}};
}

}  // namespace

HttpReply Refusal::reply() const {
  const Json refusal = envelope("result", static_cast<int>(code), message);
  // The message may quote a malformed request.
  return {kBadRequest, refusal.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

HttpReply answer(const std::string& type, Json output) {
  Json success = envelope(type, kNoError, "Success");
  success["answer"][type] = std::move(output);
  return {.body = success.dump()};
}

HttpReply accepted() { return {.body = envelope("result", kNoError, "Success").dump()}; }

HttpReply replyOf(const std::function<HttpReply()>& route) {
  try {
    return route();
  } catch (const Refusal& refusal) {
    return refusal.reply();
  } catch (const Json::exception& error) {
    return Refusal{ErrorCode::JsonRequestIncorrect, error.what()}.reply();
  }
}

}  // namespace krsdk::test::server
