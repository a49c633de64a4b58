#include "provider/support/config_file.h"

#include "fuzz/harness.h"

namespace krsdk::test {

// The provider rewrites the file whenever it stores a value, so nothing in it may change on the way.
void fuzzOne(ByteView input) {
  const std::string written = csp::ConfigFile{asText(input)}.text();
  expect(csp::ConfigFile{written}.text() == written, "what is written reads back the same");

  csp::ConfigFile file{written};
  const auto key = csp::split_key(R"(config\Parameters\value)");
  file.put(key, std::string{asText(input)});
  const csp::ConfigFile reread{file.text()};
  const auto* value = std::get_if<std::string>(reread.find(key));
  expect(value && *value == asText(input), "any text can be stored beside any content");
}

}  // namespace krsdk::test
