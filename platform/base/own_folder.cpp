#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/immortal.h"

// The rule that tells the app's own folders from those that another local user could change.

namespace krsdk {
namespace {

namespace fs = std::filesystem;

/// Far more than any user's or group's entry needs.
constexpr std::size_t kMaxEntryTexts = 1 << 20;
/// As many as the kernel follows in one path.
constexpr int kMaxLinks = 40;

/// Calls a `get..._r` function of the user or group database with room enough for the entry's texts. Null if there is
/// no such entry; nothing if the database cannot be read.
template <typename Entry, typename Lookup>
std::optional<Entry*> lookUp(Entry& entry, std::vector<char>& texts, Lookup lookup) {
  texts.resize(1024);
  Entry* found = nullptr;
  int error = 0;
  while ((error = lookup(&entry, texts.data(), texts.size(), &found)) == ERANGE && texts.size() < kMaxEntryTexts) {
    texts.resize(texts.size() * 2);
  }
  return error == 0 ? std::optional{found} : std::nullopt;
}

/// Whether the group database lists a member of the group who is not `user`. One that cannot be read lists one.
bool listsOtherMember(gid_t groupID, uid_t user) {
  group entry{};
  std::vector<char> texts;
  const auto found = lookUp(entry, texts, [&](auto... out) { return ::getgrgid_r(groupID, out...); });
  if (!found || *found == nullptr) {
    return !found.has_value();
  }
  for (char** name = entry.gr_mem; *name != nullptr; ++name) {
    passwd member{};
    std::vector<char> memberTexts;
    const auto listed = lookUp(member, memberTexts, [&](auto... out) { return ::getpwnam_r(*name, out...); });
    if (!listed || *listed == nullptr || member.pw_uid != user) {
      return true;
    }
  }
  return false;
}

/// Whether the group is the own group of a user besides `user`, who is in it without being listed. The user database's
/// file is read on a stream of its own, which no other thread moves and no fork leaves locked. One that cannot be read
/// names such a user.
bool isOthersOwnGroup(gid_t groupID, uid_t user) {
  const std::unique_ptr<FILE, int (*)(FILE*)> users{std::fopen("/etc/passwd", "re"), &std::fclose};
  if (!users) {
    return true;
  }
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> texts;
  int error = 0;
  while ((error = ::fgetpwent_r(users.get(), &entry, texts.data(), texts.size(), &found)) == 0) {
    if (entry.pw_gid == groupID && entry.pw_uid != user) {
      return true;
    }
  }
  return error != ENOENT;
}

bool isSticky(const struct stat& status) { return (status.st_mode & S_ISVTX) != 0; }

/// Root's alone: no other user can replace what lies in it, nor the folder itself.
bool isRootsAlone(const struct stat& status) {
  return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/// A name that leaves the path where it is.
bool isNoStep(const std::string& name) { return name.empty() || name == "."; }

bool isOurs(uid_t owner) { return owner == ::geteuid() || owner == 0; }

/// Why a check cannot finish, which refuses as another user's folder does.
struct Refusal {
  std::string reason;
};

enum class Target : bool { folder, file };

struct Judgement {
  fs::path resolved;
  /// Where the path is not there yet: `resolved` is the real path of the folder that would hold it, and the rest as
  /// written.
  bool isComplete = true;
};

[[noreturn]] void refuseUnchecked(const fs::path& path, int error) {
  throw Refusal{path.native() + " cannot be checked: " + std::strerror(error)};
}

}  // namespace

/// The threads of one call share it.
struct JudgedFolders::Memo {
  using Verdict = std::variant<Judgement, UntrustedFolder>;

  template <typename Value, typename Key>
  std::optional<Value> find(const std::map<Key, Value>& map, const Key& key) {
    const std::scoped_lock lock{mutex};
    const auto found = map.find(key);
    return found == map.end() ? std::nullopt : std::optional{found->second};
  }

  template <typename Value, typename Key>
  void keep(std::map<Key, Value>& map, Key key, Value value) {
    const std::scoped_lock lock{mutex};
    map.insert_or_assign(std::move(key), std::move(value));
  }

  const pid_t process = ::getpid();
  const uid_t user = ::geteuid();
  std::mutex mutex;
  std::map<std::string, struct stat> entries;
  std::map<std::string, std::string> targets;
  std::map<gid_t, bool> groups;
  std::map<std::pair<std::string, Target>, Verdict> verdicts;
  std::optional<UntrustedFolder> firstRefusal;  ///< Of a file.
};

namespace {

/// Empty whenever its thread ends, since each `JudgedFolders` puts back what it found: it needs no destructor.
thread_local Immortal<std::shared_ptr<JudgedFolders::Memo>> tJudged;

/// This thread's memo, unless a fork or a change of user has made it another's. A child never locks it.
JudgedFolders::Memo* judged() {
  const auto& memo = *tJudged;
  return memo != nullptr && memo->process == ::getpid() && memo->user == ::geteuid() ? memo.get() : nullptr;
}

/// `fresh()`, or what this call has found of `key` already.
template <typename Key, typename Value, typename Fresh>
Value remembered(std::map<Key, Value> JudgedFolders::Memo::*map, const Key& key, Fresh fresh) {
  JudgedFolders::Memo* memo = judged();
  if (memo == nullptr) {
    return fresh();
  }
  if (auto found = memo->find(memo->*map, key)) {
    return *std::move(found);
  }
  Value value = fresh();
  memo->keep(memo->*map, key, value);
  return value;
}

/// What the file system says of an entry, without following it; nothing if it is not there, which is not kept: it may
/// be made next.
std::optional<struct stat> entryStatus(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    refuseUnchecked(path, errno);
  }
  return status;
}

std::optional<struct stat> rememberedStatus(const fs::path& path) {
  JudgedFolders::Memo* memo = judged();
  if (memo != nullptr) {
    if (auto found = memo->find(memo->entries, path.native())) {
      return found;
    }
  }
  auto status = entryStatus(path);
  if (memo != nullptr && status) {
    memo->keep(memo->entries, path.native(), *status);
  }
  return status;
}

std::string linkTarget(const fs::path& link) {
  return remembered(&JudgedFolders::Memo::targets, link.native(), [&] {
    std::error_code error;
    std::string target = fs::read_symlink(link, error);
    if (error) {
      refuseUnchecked(link, error.value());
    }
    return target;
  });
}

/// Only when the folder's group may write to it, since it costs a look into the user and group databases.
bool hasOtherMember(gid_t groupID) {
  return remembered(&JudgedFolders::Memo::groups, groupID, [&] {
    const uid_t user = ::geteuid();
    return listsOtherMember(groupID, user) || isOthersOwnGroup(groupID, user);
  });
}

/// Why another user controls the folder, or nothing. `isAbove` for one that holds the folder to be used, which its
/// sticky bit guards well enough.
std::optional<std::string> foreignControl(const fs::path& folder, const struct stat& status, bool isAbove) {
  if (!isOurs(status.st_uid)) {
    return folder.native() + " belongs to user " + std::to_string(status.st_uid);
  }
  if (isAbove && isSticky(status)) {
    return std::nullopt;
  }
  if ((status.st_mode & S_IWOTH) != 0) {
    return folder.native() + " can be written by every user";
  }
  if ((status.st_mode & S_IWGRP) != 0 && hasOtherMember(status.st_gid)) {
    return folder.native() + " can be written by group " + std::to_string(status.st_gid) + ", which has other members";
  }
  return std::nullopt;
}

/// Follows the path from the top as the kernel does, one entry at a time, and holds each folder on the way to the rule.
class Walk {
 public:
  Walk(const fs::path& path, Target target) : target_{target} {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) {
      refuseUnchecked(path, error.value());
    }
    for (const fs::path& name : absolute.relative_path()) {
      rest_.push_back(name.native());
    }
    const fs::path top = absolute.root_path();
    const auto status = rememberedStatus(top);
    if (!status) {
      refuseUnchecked(top, ENOENT);
    }
    levels_.push_back({top, foreignControl(top, *status, true)});
  }

  Judgement run() {
    while (!rest_.empty()) {
      std::string name = std::move(rest_.front());
      rest_.pop_front();
      if (isNoStep(name)) {
        continue;
      }
      if (missing_) {
        if (name == "..") {
          throw Refusal{holder().path.native() + " cannot be checked: " + missing_->native() + " is not there"};
        }
        *missing_ /= name;
      } else if (name == "..") {
        requireOwn(holder());
        if (levels_.size() > 1) {
          levels_.pop_back();
        }
      } else if (enter(holder().path / name)) {
        return {holder().path / name};
      }
    }
    if (missing_) {
      if (target_ == Target::file) {
        requireOwnTarget();
      }
      return {holder().path / *missing_, false};
    }
    if (target_ == Target::file) {
      throw fs::filesystem_error{"cannot check", holder().path, std::make_error_code(std::errc::is_a_directory)};
    }
    requireOwnTarget();
    return {holder().path};
  }

 private:
  struct Level {
    fs::path path;
    /// Why another user could change what the folder holds: they control it, or one above it up to the first that none
    /// but root can change or that is sticky.
    std::optional<std::string> foreign;
  };

  const Level& holder() const { return levels_.back(); }

  static void requireOwn(const Level& folder) {
    if (folder.foreign) {
      throw Refusal{*folder.foreign};
    }
  }

  /// The folder that is to be used, or that holds the file to be used. Its sticky bit does not keep other users from
  /// adding what the app would take, and being root's alone does not keep the folder above from losing it.
  void requireOwnTarget() const {
    const Level& folder = holder();
    if (auto reason = foreignControl(folder.path, *rememberedStatus(folder.path), false)) {
      throw Refusal{*std::move(reason)};
    }
    if (levels_.size() > 1) {
      requireOwn(levels_[levels_.size() - 2]);
    }
  }

  /// Takes the next entry in. True if it is the file that the path names.
  bool enter(const fs::path& entry) {
    const auto status = rememberedStatus(entry);
    if (!status) {
      requireOwn(holder());
      missing_ = entry.filename();
      return false;
    }
    if (S_ISLNK(status->st_mode)) {
      follow(entry, *status);
      return false;
    }
    if (S_ISDIR(status->st_mode)) {
      auto foreign = foreignControl(entry, *status, true);
      if (!foreign && !isSticky(*status) && !isRootsAlone(*status)) {
        foreign = holder().foreign;
      }
      levels_.push_back({entry, std::move(foreign)});
      return false;
    }
    requireOwn(holder());
    if (target_ == Target::file && std::all_of(rest_.begin(), rest_.end(), isNoStep)) {
      requireOwnTarget();
      return true;
    }
    // Nothing can be put in a file of the app's own in the place of a folder: it is missing, not refused.
    throw fs::filesystem_error{"cannot check", entry, std::make_error_code(std::errc::not_a_directory)};
  }

  /// A link is part of the folder that holds it, and as safe as its owner.
  void follow(const fs::path& link, const struct stat& status) {
    requireOwn(holder());
    if (!isOurs(status.st_uid)) {
      throw Refusal{link.native() + " is a link of user " + std::to_string(status.st_uid)};
    }
    if (++links_ > kMaxLinks) {
      refuseUnchecked(link, ELOOP);
    }
    const fs::path target = linkTarget(link);
    const fs::path names = target.relative_path();
    rest_.insert(rest_.begin(), names.begin(), names.end());
    if (target.is_absolute()) {
      levels_.resize(1);
    }
  }

  Target target_;
  std::deque<std::string> rest_;
  std::vector<Level> levels_;
  std::optional<fs::path> missing_;
  int links_ = 0;
};

/// Judges the path afresh, and keeps the verdict.
Judgement judgeAfresh(const fs::path& path, Target target, const fs::path& named) {
  JudgedFolders::Memo* memo = judged();
  try {
    Judgement judgement = Walk{path, target}.run();
    if (memo != nullptr) {
      memo->keep(memo->verdicts, {path.native(), target}, JudgedFolders::Memo::Verdict{judgement});
    }
    return judgement;
  } catch (const Refusal& refusal) {
    UntrustedFolder refused{named, refusal.reason};
    if (memo != nullptr) {
      memo->keep(memo->verdicts, {path.native(), target}, JudgedFolders::Memo::Verdict{refused});
      if (const std::scoped_lock lock{memo->mutex}; target == Target::file && !memo->firstRefusal) {
        memo->firstRefusal = refused;
      }
    }
    throw refused;
  }
}

Judgement judge(const fs::path& path, Target target, const fs::path& named) {
  if (JudgedFolders::Memo* memo = judged()) {
    if (const auto found = memo->find(memo->verdicts, {path.native(), target})) {
      if (const auto* refused = std::get_if<UntrustedFolder>(&*found)) {
        throw *refused;
      }
      return std::get<Judgement>(*found);
    }
  }
  return judgeAfresh(path, target, named);
}

/// Makes the folders that the check found missing below the real path of the one that holds them. Stops at one that
/// has been made meanwhile by someone else than the user or root, or that is not a folder: the second check judges it.
void createJudged(const fs::path& path) {
  fs::path made;
  for (const fs::path& name : path) {
    made /= name;
    if (::mkdir(made.c_str(), kPrivateDirectoryMode) == 0) {
      syncDirectory(made.parent_path());
      continue;
    }
    struct stat status {};
    if (errno != EEXIST) {
      throw fs::filesystem_error{"cannot create directory", made, std::error_code{errno, std::generic_category()}};
    }
    if (::lstat(made.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || !isOurs(status.st_uid)) {
      return;
    }
  }
}

}  // namespace

UntrustedFolder::UntrustedFolder(const fs::path& folder, std::string reason)
    : fs::filesystem_error{reason, folder, std::make_error_code(std::errc::permission_denied)},
      reason_{std::move(reason)} {}

std::string UntrustedFolder::message() const { return folder().native() + " is not the app's own: " + reason_; }

fs::path checkOwnFolder(const fs::path& folder) { return judge(folder, Target::folder, folder).resolved; }

fs::path checkOwnFile(const fs::path& file) { return judge(file, Target::file, file.parent_path()).resolved; }

fs::path createOwnDirectories(const fs::path& directory) {
  const Judgement judged = judge(directory, Target::folder, directory);
  if (judged.isComplete) {
    return judged.resolved;
  }
  createJudged(judged.resolved);
  // What was made must be judged anew: it was not there to be judged before.
  return judgeAfresh(directory, Target::folder, directory).resolved;
}

JudgedFolders::JudgedFolders() : JudgedFolders{judged() == nullptr ? std::make_shared<Memo>() : nullptr} {}

JudgedFolders::JudgedFolders(std::shared_ptr<Memo> shared) : outer_{*tJudged} {
  if (shared) {
    *tJudged = std::move(shared);
  }
}

JudgedFolders::~JudgedFolders() { *tJudged = std::move(outer_); }

std::shared_ptr<JudgedFolders::Memo> JudgedFolders::ofThisThread() { return judged() == nullptr ? nullptr : *tJudged; }

void JudgedFolders::throwIfAnyFileRefused() {
  Memo* memo = judged();
  if (memo == nullptr) {
    return;
  }
  const std::scoped_lock lock{memo->mutex};
  if (memo->firstRefusal) {
    throw *memo->firstRefusal;
  }
}

}  // namespace krsdk
