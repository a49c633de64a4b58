#include "tests/support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

namespace krsdk::test {
namespace {

constexpr std::string_view kRoutineOption = "--child-routine";
/// Ends a forked child that would otherwise hang.
constexpr unsigned kPatienceSeconds = 120;

auto& routines() {
  static std::map<std::string, void (*)(const ChildArguments&)> table;
  return table;
}

ChildArguments commandLineFor(const ChildRoutine& routine, ChildArguments arguments) {
  arguments.insert(arguments.begin(), {std::string{kRoutineOption}, routine.name});
  return arguments;
}

}  // namespace

ChildRoutine::ChildRoutine(std::string name, void (*body)(const ChildArguments&)) : name{std::move(name)} {
  routines()[this->name] = body;
}

ChildProcess::ChildProcess(const ChildRoutine& routine, const ChildArguments& arguments)
    : ChildProcess{commandLineFor(routine, arguments)} {}

ChildProcess::ChildProcess(ChildArguments commandLine) {
  commandLine.insert(commandLine.begin(), std::filesystem::read_symlink("/proc/self/exe"));
  std::vector<char*> argv;
  for (std::string& argument : commandLine) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::system_error{errno, std::generic_category(), "pipe2"};
  }
  output_ = FileDescriptor{ends[0]};
  const FileDescriptor input{ends[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.get(), STDOUT_FILENO);
  const int error = posix_spawn(&process_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::system_error{error, std::generic_category(), "posix_spawn"};
  }
}

ChildProcess::~ChildProcess() { kill(); }

std::optional<std::string> ChildProcess::readLine() {
  std::string line;
  for (char c = 0; TEMP_FAILURE_RETRY(read(output_.get(), &c, 1)) == 1; line += c) {
    if (c == '\n') {
      return line;
    }
  }
  return line.empty() ? std::nullopt : std::optional{line};
}

int ChildProcess::wait() {
  if (!outcome_) {
    while (const auto line = readLine()) {
      std::cout << *line << std::endl;
    }
    int status = 0;
    TEMP_FAILURE_RETRY(waitpid(process_, &status, 0));
    outcome_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  return *outcome_;
}

void ChildProcess::kill() {
  if (!outcome_) {
    ::kill(process_, SIGKILL);
    wait();
  }
}

int runForked(const std::function<void()>& body) {
  std::cout.flush();
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::system_error{errno, std::generic_category(), "fork"};
  }
  if (child == 0) {
    ::alarm(kPatienceSeconds);
    try {
      body();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "The forked child threw: " << error.what();
    }
    std::cout.flush();
    ::_exit(testing::Test::HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS);
  }
  int status = 0;
  TEMP_FAILURE_RETRY(waitpid(child, &status, 0));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::optional<int> runChildRoutine(int argc, char** argv) {
  if (argc < 3 || argv[1] != kRoutineOption) {
    return std::nullopt;
  }
  try {
    routines().at(argv[2])({argv + 3, argv + argc});
  } catch (const std::exception& error) {
    ADD_FAILURE() << argv[2] << " threw: " << error.what();
  }
  return testing::Test::HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace krsdk::test
