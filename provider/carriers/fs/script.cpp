#include "provider/carriers/fs/script.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "platform/base/ownership.h"
#include "provider/carriers/fs/system_calls.h"

namespace krsdk::csp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxOutputSize = 1024;
constexpr std::chrono::milliseconds kExitPollPeriod{1};

/// The child leads a process group, so that whatever it starts can be killed with it.
Expected<pid_t> spawn(std::array<std::string, 3> words, int output) {
  posix_spawn_file_actions_t files;
  ::posix_spawn_file_actions_init(&files);
  const ScopeExit destroy_files{[&] { ::posix_spawn_file_actions_destroy(&files); }};
  ::posix_spawn_file_actions_adddup2(&files, output, STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  const ScopeExit destroy_attributes{[&] { ::posix_spawnattr_destroy(&attributes); }};
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_RESETIDS | POSIX_SPAWN_SETPGROUP);

  std::string only_entry = "test";
  const std::array<char*, 4> arguments{words[0].data(), words[1].data(), words[2].data(), nullptr};
  const std::array<char*, 2> environment{only_entry.data(), nullptr};
  pid_t child = 0;
  const int error = ::posix_spawn(&child, arguments[0], &files, &attributes, arguments.data(), environment.data());
  if (error != 0) {
    return carrier_error(error);
  }
  return child;
}

/// Reads to the end, so that a talkative child is never blocked, and keeps the whole lines that fit.
Expected<std::string> read_output(int descriptor, Clock::time_point deadline) {
  std::string output;
  std::array<char, kMaxOutputSize> chunk{};
  for (ssize_t count = -1; count != 0;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return SCARD_E_TIMEOUT;
    }
    pollfd readable{descriptor, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left)) > 0) {
      count = ::read(descriptor, chunk.data(), chunk.size());
      if (count > 0 && output.size() <= kMaxOutputSize) {
        output.append(chunk.data(), static_cast<std::size_t>(count));
      }
    }
  }
  if (output.size() > kMaxOutputSize) {
    output.resize(output.rfind('\n', kMaxOutputSize) + 1);
  }
  return output;
}

/// The child has been reaped when this returns.
Status wait_for_exit(pid_t child, Clock::time_point deadline) {
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(-child, SIGKILL);
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      return SCARD_E_TIMEOUT;
    }
    std::this_thread::sleep_for(kExitPollPeriod);
  }
  if (ended != child || !WIFEXITED(status)) {
    return SCARD_W_UNSUPPORTED_CARD;
  }
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream{text};
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.find('\0') == std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

/// One script runs at a time. It is held while the script runs, which may take as long as its limit, so a fork does
/// not wait for it: a child starts with a lock of its own, and its scripts run beside the parent's as another process's
/// would.
std::mutex& one_script_at_a_time() {
  static Immortal<std::mutex> mutex;
  return *mutex;
}

// Made and registered at load, before any thread can fork: a child forked while another thread made it would wait for
// that thread for ever at its own first use.
[[maybe_unused]] const int renewed_in_a_child =
    (one_script_at_a_time(),
     registerForkHandlers(nullptr, nullptr, [] { std::construct_at(&one_script_at_a_time()); }));

}  // namespace

Expected<std::vector<std::string>> run_script(const std::string& path, const std::string& command,
                                              const std::string& argument, std::chrono::milliseconds limit) {
  const std::lock_guard lock{one_script_at_a_time()};

  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    return carrier_error(errno);
  }
  const FileDescriptor from_child{ends[0]};
  FileDescriptor to_parent{ends[1]};
  ASSIGN_OR_RETURN(const pid_t child, spawn({path, command, argument}, to_parent.get()));
  to_parent = FileDescriptor{};

  const Clock::time_point deadline = Clock::now() + limit;
  const Expected<std::string> output = read_output(from_child.get(), deadline);
  RETURN_IF_FAILED(wait_for_exit(child, deadline));
  RETURN_IF_FAILED(output);
  return lines_of(*output);
}

}  // namespace krsdk::csp
