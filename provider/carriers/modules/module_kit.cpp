#include "provider/carriers/modules/module_kit.h"

#include <climits>
#include <utility>

namespace krsdk::csp {

Status answer_version(ModuleVersion& version) {
  version = kModuleVersion;
  return {};
}

Status answer_name(ModuleName& name, std::string_view text) {
  name[text.copy(name.data(), kMaxModuleNameLength)] = '\0';
  return {};
}

Status answer_text(TextBuffer& buffer, std::string_view text) {
  const std::size_t capacity = std::exchange(buffer.length, text.size());
  if (buffer.text == nullptr) {
    return {};
  }
  if (capacity < text.size()) {
    return ERROR_MORE_DATA;
  }
  buffer.text[text.copy(buffer.text, text.size())] = '\0';
  return {};
}

Status answer_flags(FlagsRequest& request, std::size_t known, std::uint8_t bits) {
  const std::size_t given = std::min(std::exchange(request.count, known), known);
  if (request.bits != nullptr && given > 0) {
    const std::size_t unasked = CHAR_BIT - given;
    request.bits[0] = static_cast<std::uint8_t>(bits >> unasked << unasked);
  }
  return {};
}

}  // namespace krsdk::csp
