#include "sdk/network/snake_case.h"

#include "platform/text.h"

namespace krsdk {
namespace {

bool isUpper(char letter) { return letter >= 'A' && letter <= 'Z'; }
bool isLower(char letter) { return letter >= 'a' && letter <= 'z'; }

bool startsWord(std::string_view key, std::size_t at) {
  if (at == 0 || !isUpper(key[at])) {
    return false;
  }
  const bool continuesRun = at > 1 && isUpper(key[at - 1]);
  return !continuesRun || (at + 1 < key.size() && isLower(key[at + 1]));
}

}  // namespace

std::string snakeCased(std::string_view key) {
  std::string words;
  for (std::size_t at = 0; at < key.size(); ++at) {
    if (startsWord(key, at)) {
      words += '_';
    }
    words += key[at];
  }
  return lowercased(words);
}

Json withSnakeCaseKeys(const Json& value) {
  if (const auto* members = value.getIf<Json::Object>()) {
    Json::Object converted;
    for (const auto& [key, member] : *members) {
      converted.set(snakeCased(key), withSnakeCaseKeys(member));
    }
    return converted;
  }
  if (const auto* elements = value.getIf<Json::Array>()) {
    Json::Array converted;
    for (const Json& element : *elements) {
      converted.push_back(withSnakeCaseKeys(element));
    }
    return converted;
  }
  return value;
}

}  // namespace krsdk
