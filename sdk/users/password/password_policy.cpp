#include <krsdk/user_options.h>

#include "platform/unicode.h"

namespace krsdk {
namespace {

constexpr std::size_t kShortLength = 6;
constexpr std::size_t kLongLength = 8;

}  // namespace

bool validate(KRPasswordPolicy policy, std::string_view password) {
  const std::size_t length = graphemeCount(password);
  if (policy == KRPasswordPolicy::optional || policy == KRPasswordPolicy::short_) {
    return length >= kShortLength;
  }
  return length >= kLongLength && containsAny(password, CharacterClass::lowercaseLetter) &&
         containsAny(password, CharacterClass::uppercaseLetter) &&
         (policy == KRPasswordPolicy::longWithLetters || containsAny(password, CharacterClass::decimalDigit));
}

}  // namespace krsdk
