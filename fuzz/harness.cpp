#include "fuzz/harness.h"

#include "tests/support/sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const krsdk::test::Sandbox sandbox;
  krsdk::test::fuzzOne({data, size});
  return 0;
}
