#include "provider/support/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/files.h"
#include "platform/base/fork_safe_mutex.h"
#include "platform/text.h"
#include "provider/support/config_file.h"
#include "provider/support/identity.h"
#include "provider/support/paths.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxKeyLength = 1024;

fs::path main_file() { return csp_get_paths().etc / "config.ini"; }

fs::path file_of(KeyPath key) {
  const std::string root = lowercased(key.front());
  if (root == "config" || root == "cryptography") {
    return main_file();
  }
  if (root == "policies") {
    return csp_get_paths().etc / "policies.ini";
  }
  if (root == "global") {
    return csp_get_paths().users / "global.ini";
  }
  return csp_get_paths().users / support_user_name() / "local.ini";
}

/// Tells one state of a file from the next. All zeros for a file that is not there.
struct FileStamp {
  ino_t inode = 0;
  off_t size = 0;
  std::time_t seconds = 0;
  long nanoseconds = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    return {};
  }
  return {status.st_ino, status.st_size, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

/// The parsed files. Each is read again when it has changed on disk.
class ConfigCache {
 public:
  /// Made at first use, which the environment may still change, but without a static's guard: a child forked while
  /// another thread made it would wait for that thread for ever. Never destroyed, as an `Immortal`.
  static ConfigCache& shared() {
    ConfigCache* current = cache_.load();
    if (current == nullptr) {
      std::unique_ptr<ConfigCache> made{new ConfigCache};
      current = cache_.compare_exchange_strong(current, made.get()) ? made.release() : current;
    }
    return *current;
  }

  /// A thread of the parent may hold the lock while it waits for another process's writer, so a fork does not wait
  /// for it; a child that finds it held forgets the files that the thread may have been changing, and reads them
  /// afresh. The forking thread never holds it.
  static void renew_in_child() {
    ConfigCache* current = cache_.load();
    if (current == nullptr) {
      return;
    }
    if (!current->mutex_.try_lock()) {
      cache_ = new ConfigCache;  // The old one is left as it is, held for ever.
    } else {
      current->mutex_.unlock();
    }
  }

  template <typename Query>
  auto read(const fs::path& file, Query query) {
    const std::scoped_lock lock{mutex_};
    if (!abandoned_writes_removed_) {
      const FileLock writers{lock_file()};
      remove_abandoned_writes();
    }
    std::optional<Entry>& entry = entries_[file];
    const FileStamp stamp = stamp_of(file);
    if (!entry || entry->stamp != stamp || always_reread_) {
      const bool needs_default = stamp == FileStamp{} && file == main_file();
      std::optional<FileLock> writers;
      if (needs_default || serialize_) {
        writers.emplace(lock_file());
      }
      entry = Entry{stamp, load(file)};
      if (needs_default) {
        save(file, entry->content);
      }
    }
    return query(entry->content);
  }

  /// Saves the file if `change` says that it has changed something.
  template <typename Change>
  Status write(const fs::path& file, Change change) {
    const std::scoped_lock lock{mutex_};
    const FileLock writers{lock_file()};
    remove_abandoned_writes();
    entries_.erase(file);
    ConfigFile content = load(file);
    if (!change(content)) {
      return ERROR_FILE_NOT_FOUND;
    }
    save(file, content);
    return {};
  }

 private:
  struct Entry {
    FileStamp stamp;
    ConfigFile content;
  };

  static fs::path lock_file() {
    createPrivateDirectories(csp_get_paths().tmp);
    return csp_get_paths().tmp / "config.lock";
  }

  /// Once in each process, under the writers' lock: removes the copies that writers killed in the middle of a write
  /// have left beside the files. A live writer holds the lock while its copy exists.
  void remove_abandoned_writes() {
    if (std::exchange(abandoned_writes_removed_, true)) {
      return;
    }
    const ProviderPaths& paths = csp_get_paths();
    for (const fs::path& folder : {paths.etc, paths.users, paths.users / support_user_name()}) {
      try {
        if (fs::is_directory(folder)) {
          removeAbandonedFiles(folder);
        }
      } catch (const fs::filesystem_error&) {
        // Left for a later start: the settings themselves are read and written all the same.
      }
    }
  }

  static ConfigFile load(const fs::path& file) {
    if (const auto text = readFileIfPresent(file)) {
      return ConfigFile{asText(*text)};
    }
    return ConfigFile{file == main_file() ? default_configuration() : ""};
  }

  void save(const fs::path& file, const ConfigFile& content) const {
    createPrivateDirectories(file.parent_path());
    PendingFile pending{file};
    pending.write(asBytes(content.text()));
    if (skip_sync_) {
      pending.commitUnsynced();
    } else {
      pending.commit();
    }
  }

  const bool always_reread_ = std::getenv("DADUZ_CONFIG_REREAD") != nullptr;
  const bool serialize_ = std::getenv("DADUZ_CONFIG_SERIALIZE") != nullptr;
  const bool skip_sync_ = std::getenv("DADUZ_CONFIG_NOSYNC") != nullptr;
  std::mutex mutex_;
  bool abandoned_writes_removed_ = false;
  std::map<fs::path, std::optional<Entry>> entries_;

  static constinit inline std::atomic<ConfigCache*> cache_{nullptr};
};

// Registered at load, before any thread can fork.
[[maybe_unused]] const int renewedInAChild =
    registerForkHandlers(nullptr, nullptr, [] { ConfigCache::renew_in_child(); });

/// Runs `operation(file, path)`, and reports what the file system throws as a code. A file in a folder that another
/// user could change is neither read nor written: its settings could name any library to load. The file is taken from
/// the real path of the folder as it was judged.
template <typename Result, typename Operation>
Result with_key(std::string_view key, Operation operation) {
  const std::vector<std::string> path = split_key(key);
  if (key.size() > kMaxKeyLength || path.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  try {
    const fs::path written = file_of(path);
    return operation(checkOwnFolder(written.parent_path()) / written.filename(), path);
  } catch (const UntrustedFolder& refused) {
    support_print(TSupportDbContext::Support, TraceLevel::Error, "{}", refused.message());
    return status_of_system_error(refused.code());
  } catch (const fs::filesystem_error& error) {
    return status_of_system_error(error.code());
  }
}

template <typename Result, typename Query>
Result read(std::string_view key, Query query) {
  return with_key<Result>(key, [&](const fs::path& file, KeyPath path) {
    return ConfigCache::shared().read(file, [&](const ConfigFile& content) -> Result { return query(content, path); });
  });
}

template <typename Change>
Status write(std::string_view key, Change change) {
  return with_key<Status>(key, [&](const fs::path& file, KeyPath path) {
    return ConfigCache::shared().write(file, [&](ConfigFile& content) { return change(content, path); });
  });
}

template <typename T>
Expected<T> get(std::string_view key) {
  return read<Expected<T>>(key, [](const ConfigFile& content, KeyPath path) -> Expected<T> {
    const ConfigValue* value = content.find(path);
    if (value == nullptr) {
      return ERROR_FILE_NOT_FOUND;
    }
    if (!std::holds_alternative<T>(*value)) {
      return ERROR_FILE_INVALID;
    }
    return std::get<T>(*value);
  });
}

Status put(std::string_view key, const ConfigValue& value) {
  if (split_key(key).size() < 2) {
    return ERROR_INVALID_PARAMETER;  // Every value lies in a section.
  }
  return write(key, [&](ConfigFile& content, KeyPath path) {
    content.put(path, value);
    return true;
  });
}

}  // namespace

Expected<std::int64_t> support_registry_get_long(std::string_view key) { return get<std::int64_t>(key); }

Expected<bool> support_registry_get_bool(std::string_view key) {
  if (const auto truth = get<bool>(key); truth.status() != ERROR_FILE_INVALID) {
    return truth;
  }
  ASSIGN_OR_RETURN(const std::int64_t number, get<std::int64_t>(key));
  return number != 0;
}

Expected<std::string> support_registry_get_string(std::string_view key) { return get<std::string>(key); }

Expected<Bytes> support_registry_get_hex(std::string_view key) { return get<Bytes>(key); }

Expected<std::vector<std::string>> support_registry_get_multi_string(std::string_view key) {
  return get<std::vector<std::string>>(key);
}

Status support_registry_put_long(std::string_view key, std::int64_t value) { return put(key, value); }

Status support_registry_put_bool(std::string_view key, bool value) { return put(key, value); }

Status support_registry_put_string(std::string_view key, std::string_view value) {
  return put(key, std::string{value});
}

Status support_registry_put_hex(std::string_view key, ByteView value) { return put(key, toBytes(value)); }

Status support_registry_put_multi_string(std::string_view key, const std::vector<std::string>& value) {
  return put(key, value);
}

Status support_registry_put_section(std::string_view key) {
  return write(key, [](ConfigFile& content, KeyPath path) {
    content.put_section(path);
    return true;
  });
}

Status support_registry_delete_param(std::string_view key) {
  return write(key, [](ConfigFile& content, KeyPath path) { return content.erase(path); });
}

Status support_registry_delete_section(std::string_view key) {
  return write(key, [](ConfigFile& content, KeyPath path) { return content.erase_section(path); });
}

Status support_registry_test_section(std::string_view key) {
  return read<Status>(key, [](const ConfigFile& content, KeyPath path) {
    return content.has_section(path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

Expected<std::vector<std::string>> support_registry_search(std::string_view section, RegistrySearch wanted) {
  using Names = Expected<std::vector<std::string>>;
  return read<Names>(section, [&](const ConfigFile& content, KeyPath path) -> Names {
    if (!content.has_section(path)) {
      return ERROR_FILE_NOT_FOUND;
    }
    return wanted == RegistrySearch::Values ? content.value_names(path) : content.section_names(path);
  });
}

Expected<RegistryAccess> support_registry_check_access(std::string_view key) {
  return with_key<Expected<RegistryAccess>>(key, [](const fs::path& file, KeyPath) {
    // A file is written by replacing it, so its folder decides.
    createPrivateDirectories(file.parent_path());
    return ::access(file.parent_path().c_str(), W_OK) == 0 ? RegistryAccess::ReadWrite : RegistryAccess::Read;
  });
}

}  // namespace krsdk::csp
