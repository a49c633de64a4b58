#include <iostream>

#include <gmock/gmock.h>

#include <krsdk/task.h>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

/// The SDK is process-wide state, so a test needs a process to itself. CTest starts one for each; this does the same
/// when the program is run by hand.
class OneProcessPerTest : public testing::EmptyTestEventListener {
  void OnTestProgramStart(const testing::UnitTest& tests) override {
    if (tests.test_to_run_count() <= 1) {
      sandbox_.emplace();
      return;
    }
    int failed = 0;
    for (int i = 0; i < tests.total_test_suite_count(); ++i) {
      const testing::TestSuite& suite = *tests.GetTestSuite(i);
      for (int j = 0; j < suite.total_test_count(); ++j) {
        failed += suite.GetTestInfo(j)->should_run() && !passesAlone(*suite.GetTestInfo(j));
      }
    }
    std::cout << tests.test_to_run_count() - failed << " passed, " << failed << " failed" << std::endl;
    std::exit(failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
  }

  void OnTestProgramEnd(const testing::UnitTest&) override {
    waitForBackgroundWork();
    sandbox_.reset();
  }

  static bool passesAlone(const testing::TestInfo& test) {
    const std::string name = std::string{test.test_suite_name()} + "." + test.name();
    ChildProcess child{ChildArguments{"--gtest_filter=" + name}};
    std::string output;
    while (const auto line = child.readLine()) {
      output += *line + "\n";
    }
    std::cout << (child.succeeds() ? "ok      " : output + "FAILED  ") << name << std::endl;
    return child.succeeds();
  }

  std::optional<Sandbox> sandbox_;
};

}  // namespace
}  // namespace krsdk::test

/// Read by the thread sanitizer at start-up. It sees no atomic operation of a library that was built without it, and
/// then takes what they order for races: libstdc++ counts the references to an exception that way, so a failed task's
/// exception, read by the thread that waited and freed by the task's own, looks like one; so do the stand-in servers'
/// threads.
extern "C" KRSDK_API const char* __tsan_default_suppressions() {
  return "race:std::__exception_ptr::exception_ptr::_M_release\n"
         "called_from_lib:libcpp-httplib.so\n";
}

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  if (const auto exitCode = krsdk::test::runChildRoutine(argc, argv)) {
    return *exitCode;
  }
  testing::UnitTest::GetInstance()->listeners().Append(new krsdk::test::OneProcessPerTest);
  return RUN_ALL_TESTS();
}
