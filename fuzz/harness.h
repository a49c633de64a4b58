#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <krsdk/bytes.h>

namespace krsdk::test {

/// Stands between the pieces of an input that has several.
inline constexpr std::string_view kSeparator = "\n--\n";

/// Each target defines this. It runs in a sandbox, many times in one process.
void fuzzOne(ByteView input);

/// What the last input came to, in words, where a target tells it: the replay of its corpus checks that each seed
/// still gives what it gave when it was added.
inline std::string& outcome() {
  static std::string words;
  return words;
}

/// Reports a finding the way a crash does.
inline void expect(bool invariant, const char* what) {
  if (!invariant) {
    std::fprintf(stderr, "Broken invariant: %s\n", what);
    std::abort();
  }
}

/// Takes the byte with which the fuzzer picks one of `count` ways to use the rest.
inline std::size_t takeChoice(ByteView& input, std::size_t count) {
  const std::size_t choice = input.empty() ? 0 : input.front() % count;
  input = input.subspan(input.empty() ? 0 : 1);
  return choice;
}

}  // namespace krsdk::test
