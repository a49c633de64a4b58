#include "tests/support/child_process.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "platform/base/atomic.h"
#include "platform/base/in_foreign_library.h"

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

/// Names a function and its source line, with the functions inlined into it, or says nothing if the tool is missing.
bool describe(const char* file, std::uintptr_t offset) {
  std::string fileArgument = file;
  std::string where = fmt::format("{:#x}", offset);
  std::array<char*, 8> argv{const_cast<char*>("addr2line"),
                            const_cast<char*>("-Cfip"),
                            const_cast<char*>("-e"),
                            fileArgument.data(),
                            where.data(),
                            nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t tool = 0;
  const int error = posix_spawnp(&tool, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return error == 0 && TEMP_FAILURE_RETRY(waitpid(tool, &status, 0)) == tool && status == 0;
}

void printCalls() {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  std::array<void*, 64> frames{};
  const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  for (int i = 2; i < count; ++i) {  // From the function that the signal interrupted.
    Dl_info symbol{};
    std::cerr << "  ";
    std::cerr.flush();
    // A return address lies after its call.
    const auto called = reinterpret_cast<std::uintptr_t>(frames[i]) - 1;
    if (::dladdr(frames[i], &symbol) == 0 || !describe(symbol.dli_fname[0] == '/' ? symbol.dli_fname : program.c_str(),
                                                       called - reinterpret_cast<std::uintptr_t>(symbol.dli_fbase))) {
      std::cerr << (symbol.dli_sname != nullptr ? symbol.dli_sname : "?") << " " << frames[i] << "\n";
    }
  }
  std::cerr.flush();
}

constexpr int kReportSignal = SIGUSR2;
std::atomic<bool> reported = false;

void reportOwnCalls(int) {
  printCalls();
  reported = true;
}

/// Names the calls in which each thread of a forked child that has run out of patience waits, one thread at a time,
/// then ends the child as the alarm would have. What it uses is not safe in a signal handler; but the child's threads
/// wait, and hold no lock of the C library's.
void reportWhereItWaits(int signal) {
  std::cerr << "The forked child has waited too long. Its threads wait in:\n";
  std::signal(kReportSignal, reportOwnCalls);
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
    const pid_t thread = std::stoi(task.path().filename());
    if (thread == self) {
      continue;
    }
    std::cerr << "thread " << thread << ":\n";
    reported = false;
    ::syscall(SYS_tgkill, ::getpid(), thread, kReportSignal);
    for (int waited = 0; !reported && waited < 3000; ++waited) {
      ::usleep(10'000);
    }
  }
  std::cerr << "thread " << self << ":\n";
  printCalls();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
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
  return runForked(body, [] {});
}

int runForked(const std::function<void()>& body, const std::function<void()>& inParent) {
  std::cout.flush();
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::system_error{errno, std::generic_category(), "fork"};
  }
  if (child == 0) {
    std::signal(SIGALRM, reportWhereItWaits);
    ::alarm(kPatienceSeconds);
    try {
      body();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "The forked child threw: " << error.what();
    }
    std::cout.flush();
    ::_exit(testing::Test::HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS);
  }
  inParent();
  int status = 0;
  TEMP_FAILURE_RETRY(waitpid(child, &status, 0));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

testing::AssertionResult forkAmongWork(int forks, const std::function<void()>& round,
                                       const std::function<void(int fork)>& inChild, unsigned patienceSeconds) {
  std::atomic<bool> working = true;
  std::atomic<int> rounds = 0;
  std::thread worker{[&] {
    while (working) {
      round();
      ++rounds;
    }
  }};
  int fork = 0;
  int outcome = 0;
  while (outcome == 0 && fork < forks) {
    ++fork;
    while (rounds < fork) {
      std::this_thread::yield();
    }
    outcome = runForked([&] {
      ::alarm(patienceSeconds);
      inChild(fork);
    });
  }
  working = false;
  worker.join();
  if (outcome == -SIGALRM) {
    return testing::AssertionFailure() << "the child of fork " << fork << " of " << forks << " waited for ever";
  }
  if (outcome != 0) {
    return testing::AssertionFailure() << "the child of fork " << fork << " of " << forks << " ended with " << outcome;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult forkAmongCalls(int forks, int callsARound, const std::function<void()>& call) {
  return forkAmongWork(
      forks,
      [&] {
        for (int i = 0; i < callsARound; ++i) {
          call();
        }
      },
      [&](int) { call(); });
}

std::vector<pid_t> lockWaiters(const std::filesystem::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  const std::string inode = fmt::format(":{} ", status.st_ino);
  std::vector<pid_t> waiters;
  std::ifstream locks{"/proc/locks"};
  for (std::string line; std::getline(locks, line);) {
    // As in "2: -> FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF".
    std::istringstream fields{line};
    std::string number;
    std::string arrow;
    std::string kind;
    std::string advisory;
    std::string access;
    pid_t waiter = 0;
    if (line.find(inode) != std::string::npos && fields >> number >> arrow >> kind >> advisory >> access >> waiter &&
        arrow == "->") {
      waiters.push_back(waiter);
    }
  }
  return waiters;
}

namespace {

/// The lock for which the thread sleeps, if it does.
std::optional<std::uintptr_t> awaitedLock(pid_t thread) {
  // As in "202 0x55d0c0a1b260 0x80 0x2 ...": the system call under way, and its arguments.
  std::ifstream call{fmt::format("/proc/self/task/{}/syscall", thread)};
  long number = -1;
  std::string address;
  if (!(call >> number >> address) || number != SYS_futex) {
    return std::nullopt;
  }
  return static_cast<std::uintptr_t>(std::stoull(address, nullptr, 16));
}

}  // namespace

bool waitsForLockIn(pid_t thread, const void* object, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(object);
  const std::optional<std::uintptr_t> awaited = awaitedLock(thread);
  return awaited && *awaited >= begin && *awaited < begin + size;
}

bool waitsForLock(pid_t thread) { return awaitedLock(thread).has_value(); }

namespace {

std::atomic<unsigned> forksMade = 0;

}  // namespace

testing::AssertionResult forkAtABusyMoment(const BusyMoment& moment) {
  static const int noticing = ::pthread_atfork(
      nullptr, [] { ++forksMade; }, nullptr);
  if (noticing != 0) {
    return testing::AssertionFailure() << "no fork handler";
  }
  const unsigned before = forksMade;
  const auto forked = [&] { return forksMade != before; };
  const pid_t forker = ::gettid();
  const auto awaitsTheValue = [&] { return waitsForLockIn(forker, moment.held, moment.heldSize); };

  std::atomic<int> ready = 0;
  std::atomic<bool> valueLetGo = false;
  std::atomic<bool> libraryLetGo = false;
  const auto until = [](const std::atomic<bool>& letGo) {
    while (!letGo) {
      std::this_thread::yield();
    }
  };
  std::thread holding{[&] {
    moment.hold([&] {
      ++ready;
      until(valueLetGo);
    });
  }};
  std::thread inside{[&] {
    const InForeignLibrary inForeignLibrary;
    ++ready;
    until(libraryLetGo);
  }};
  while (ready < 2) {
    std::this_thread::yield();
  }

  std::thread conducting{[&] {
    while (!forked() && !waitsForLock(forker)) {
      std::this_thread::yield();
    }
    if (!forked() && awaitsTheValue()) {  // The fork waits for the value first, then for the library.
      valueLetGo = true;
      while (!forked() && (awaitsTheValue() || !waitsForLock(forker))) {
        std::this_thread::yield();
      }
    }
    if (!forked() && moment.firstUse) {
      std::atomic<pid_t> maker = 0;
      std::atomic<bool> made = false;
      std::thread making{[&] {
        maker = ::gettid();
        moment.firstUse();
        made = true;
      }};
      while (!made && (maker == 0 || !waitsForLock(maker))) {
        std::this_thread::yield();
      }
      libraryLetGo = true;
      making.join();
    }
    libraryLetGo = true;
    while (!forked()) {
      std::this_thread::yield();
    }
    valueLetGo = true;  // A fork that did not wait for it has left it held in the child.
  }};

  const int outcome = runForked([&] {
    ::alarm(kForkedChildPatienceSeconds);
    moment.inChild();
  });
  conducting.join();
  inside.join();
  holding.join();
  if (outcome == -SIGALRM) {
    return testing::AssertionFailure() << "the child waited for ever";
  }
  if (outcome != 0) {
    return testing::AssertionFailure() << "the child ended with " << outcome;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult forkAtABusyMoment(const std::function<void()>& firstUse) {
  Atomic<int> value{7};
  return forkAtABusyMoment(
      {.hold = [&](const std::function<void()>& whileHeld) { value.update([&](int&) { whileHeld(); }); },
       .held = &value,
       .heldSize = sizeof value,
       .firstUse = firstUse,
       .inChild =
           [&] {
             EXPECT_EQ(value.load(), 7);
             if (firstUse) {
               firstUse();
             }
           }});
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
