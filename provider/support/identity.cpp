#include "provider/support/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "platform/base/atomic.h"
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

}  // namespace

std::string support_user_id() {
  // A look-up may go to the network, and the name of the keys folder must not change in mid-run.
  static Immortal<Atomic<std::map<uid_t, std::string>>> known;
  return known->update([user = ::geteuid()](auto& names) {
    const auto found = names.find(user);
    return found != names.end() ? found->second : names[user] = name_of(user);
  });
}

}  // namespace krsdk::csp
