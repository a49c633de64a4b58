#include "provider/support/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <vector>

#include "platform/base/atomic.h"
#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kUserRecordSize = 16384;

std::string name_of(uid_t user) {
  std::vector<char> texts(kUserRecordSize);
  passwd record{};
  passwd* found = nullptr;
  ::getpwuid_r(user, &record, texts.data(), texts.size(), &found);
  return found != nullptr ? std::string{found->pw_name} : std::to_string(user);
}

/// The name of the keys folder must not change in mid-run: the first name found for each user stays.
using KnownNames = Atomic<std::map<uid_t, std::string>, ForkSafeMutex>;

KnownNames& known_names() {
  static Immortal<KnownNames> known;
  return *known;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread for
// ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (known_names(), true);

}  // namespace

std::string support_user_id() {
  const uid_t user = ::geteuid();
  const auto known = [user](auto& names) -> std::optional<std::string> {
    const auto found = names.find(user);
    return found != names.end() ? std::optional{found->second} : std::nullopt;
  };
  if (auto name = known_names().update(known)) {
    return *std::move(name);
  }
  // A look-up may go to the network, so the lock, which a fork waits for, is not held across it.
  std::string found = name_of(user);
  return known_names().update([&](auto& names) { return names.try_emplace(user, std::move(found)).first->second; });
}

}  // namespace krsdk::csp
