#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "fuzz/harness.h"
#include "platform/base/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

/// "name: outcome" lines, one for each seed of a corpus.
std::map<std::string, std::string> readExpectations(const std::filesystem::path& path) {
  std::map<std::string, std::string> expected;
  std::ifstream lines{path};
  for (std::string line; std::getline(lines, line);) {
    if (const auto colon = line.find(": "); colon != std::string::npos) {
      expected[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  return expected;
}

}  // namespace

/// Stands in for libFuzzer in the ordinary builds: runs a target once over every file of a corpus. After
/// `--expect FILE`, each seed must give the outcome that the file names for it.
int main(int argc, char** argv) {
  std::optional<std::map<std::string, std::string>> expected;
  int inputs = 0;
  int wrong = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view{argv[i]} == "--expect" && i + 1 < argc) {
      expected = readExpectations(argv[++i]);
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator{argv[i]}) {
      std::cerr << entry.path() << '\n';
      const krsdk::Bytes input = krsdk::readFileIfPresent(entry.path()).value();
      krsdk::test::outcome().clear();
      LLVMFuzzerTestOneInput(input.data(), input.size());
      ++inputs;
      if (!expected) {
        continue;
      }
      const std::string name = entry.path().filename();
      const auto wanted = expected->find(name);
      if (wanted == expected->end() || wanted->second != krsdk::test::outcome()) {
        std::cerr << name << " should give \"" << (wanted == expected->end() ? "(not written down)" : wanted->second)
                  << "\" but gave \"" << krsdk::test::outcome() << "\"\n";
        ++wrong;
      }
    }
  }
  return inputs > 0 && wrong == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
