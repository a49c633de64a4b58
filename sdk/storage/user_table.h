#pragma once

#include <vector>

#include "sdk/storage/sqlite.h"
#include "sdk/storage/user_entity.h"

namespace krsdk {

/// The store's one table. Each change is atomic, and durable once it returns. Failures throw `std::runtime_error`.
class UserTable {
 public:
  /// Refuses a file that is damaged or was written by a newer SDK, and leaves it as it is.
  explicit UserTable(const std::filesystem::path& path);

  /// The entries that are not marked removed, oldest first.
  std::vector<KRUserEntity> fetchListed();
  std::optional<KRUserEntity> fetch(const std::string& storageID);

  /// Fails if the `storageID` is taken.
  void insert(const KRUserEntity& entity);
  void update(const KRUserEntity& entity);
  void erase(const std::string& storageID);

 private:
  sqlite::Database database_;
};

}  // namespace krsdk
