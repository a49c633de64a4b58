#pragma once

#include <vector>

#include "sdk/storage/sqlite.h"
#include "sdk/storage/user_entity.h"

namespace krsdk {

/// The store's one table. Each change is atomic, and durable once it returns or once the transaction around it commits.
/// Failures throw `std::runtime_error`.
class UserTable {
 public:
  /// Makes the reads and changes within it one unit. The outermost takes the store's write lock before anything is
  /// read, so that another process waits until it commits, or gives up after the store's time-out and throws the
  /// database's error. One within another is a savepoint of the outer one. Dropped without `commit`, it takes back
  /// its changes.
  class Transaction {
   public:
    explicit Transaction(UserTable& table);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();

   private:
    UserTable& table_;
    bool isOpen_ = true;
  };

  /// Refuses a file that is damaged or was written by a newer SDK, and leaves it as it is.
  explicit UserTable(const std::filesystem::path& path);

  /// The entries that are not marked removed, oldest first.
  std::vector<KRUserEntity> fetchListed();
  /// Every entry, those marked removed too, oldest first.
  std::vector<KRUserEntity> fetchAll();
  std::optional<KRUserEntity> fetch(const std::string& storageID);

  /// Fails if the `storageID` is taken.
  void insert(const KRUserEntity& entity);
  void update(const KRUserEntity& entity);
  void erase(const std::string& storageID);

 private:
  /// A key under a former password must not linger in the log, once nothing holds it back.
  void emptyWriteAheadLog();

  sqlite::Database database_;
  unsigned transactionDepth_ = 0;
};

}  // namespace krsdk
