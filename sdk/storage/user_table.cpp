#include "sdk/storage/user_table.h"

#include <tuple>

#include <fmt/core.h>

namespace krsdk {
namespace {

constexpr std::int64_t kSchemaVersion = 1;

template <typename T>
struct Column {
  std::string_view name;
  std::string_view type;
  T KRUserEntity::*field;
};
template <typename T>
Column(const char*, const char*, T KRUserEntity::*) -> Column<T>;

constexpr std::tuple kColumns{
    Column{"storageID", "TEXT NOT NULL PRIMARY KEY", &KRUserEntity::storageID},
    Column{"userID", "TEXT", &KRUserEntity::userID},
    Column{"systemID", "TEXT", &KRUserEntity::systemID},
    Column{"name", "TEXT", &KRUserEntity::name},
    Column{"interactionURL", "TEXT", &KRUserEntity::interactionURL},
    Column{"systemName", "TEXT", &KRUserEntity::systemName},
    Column{"suggestedUserName", "TEXT", &KRUserEntity::suggestedUserName},
    Column{"registeredDeviceToken", "TEXT", &KRUserEntity::registeredDeviceToken},
    Column{"publicKey", "TEXT", &KRUserEntity::publicKey},
    Column{"extAuthMethods", "TEXT", &KRUserEntity::extAuthMethods},
    Column{"flags", "INTEGER", &KRUserEntity::flags},
    Column{"cryptingType", "INTEGER", &KRUserEntity::cryptingType},
    Column{"keyVersion", "INTEGER", &KRUserEntity::keyVersion},
    Column{"apiVersion", "INTEGER", &KRUserEntity::apiVersion},
    Column{"keyIndex", "INTEGER", &KRUserEntity::keyIndex},
    Column{"confirmationTSI", "REAL", &KRUserEntity::confirmationTSI},
    Column{"authorizationTSI", "REAL", &KRUserEntity::authorizationTSI},
    Column{"expirationTimestamp", "REAL", &KRUserEntity::expirationTimestamp},
    Column{"credentialsSalt", "BLOB", &KRUserEntity::credentialsSalt},
    Column{"keyAuth", "BLOB", &KRUserEntity::keyAuth},
    Column{"keyHMAC", "BLOB", &KRUserEntity::keyHMAC},
    Column{"formerContainerPin", "BLOB", &KRUserEntity::formerContainerPin},
    Column{"hardwareEncrypted", "INTEGER", &KRUserEntity::hardwareEncrypted},
    Column{"hasDefaultContainerPin", "INTEGER", &KRUserEntity::hasDefaultContainerPin},
    Column{"pendingChange", "BLOB", &KRUserEntity::pendingChange},
    Column{"isRemoved", "INTEGER NOT NULL DEFAULT 0", &KRUserEntity::isRemoved},
    Column{"createdAt", "REAL", &KRUserEntity::createdAt},
    Column{"modifiedAt", "REAL", &KRUserEntity::modifiedAt},
};

template <typename Action>
void forEachColumn(Action action) {
  std::apply([&](const auto&... column) { (action(column), ...); }, kColumns);
}

/// `pattern` for each column, joined by commas; {0} is the column's name and {1} its type.
std::string listColumns(std::string_view pattern) {
  std::string list;
  forEachColumn([&](const auto& column) {
    list += list.empty() ? "" : ", ";
    list += fmt::format(fmt::runtime(pattern), column.name, column.type);
  });
  return list;
}

sqlite::Statement prepareSelect(sqlite::Database& database, std::string_view clause) {
  return database.prepare(fmt::format("SELECT {} FROM KRUserEntity {}", listColumns("{0}"), clause));
}

KRUserEntity readRow(sqlite::Statement& row) {
  KRUserEntity entity;
  forEachColumn([&](const auto& column) { row.read(entity.*column.field); });
  return entity;
}

std::vector<KRUserEntity> selectRows(sqlite::Database& database, std::string_view clause) {
  sqlite::Statement query = prepareSelect(database, clause);
  std::vector<KRUserEntity> entities;
  while (query.step()) {
    entities.push_back(readRow(query));
  }
  return entities;
}

void bindRow(sqlite::Statement& statement, const KRUserEntity& entity) {
  forEachColumn([&](const auto& column) { statement.bind(entity.*column.field); });
}

std::int64_t schemaVersion(sqlite::Database& database) {
  sqlite::Statement query = database.prepare("PRAGMA user_version");
  std::int64_t version = 0;
  if (query.step()) {
    query.read(version);
  }
  return version;
}

}  // namespace

UserTable::Transaction::Transaction(UserTable& table) : table_{table} {
  table_.database_.execute(table_.transactionDepth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT nested");
  ++table_.transactionDepth_;
}

UserTable::Transaction::~Transaction() {
  if (!isOpen_) {
    return;
  }
  --table_.transactionDepth_;
  table_.database_.tryExecute(table_.transactionDepth_ == 0 ? "ROLLBACK" : "ROLLBACK TO nested; RELEASE nested");
}

void UserTable::Transaction::commit() {
  table_.database_.execute(table_.transactionDepth_ == 1 ? "COMMIT" : "RELEASE nested");
  isOpen_ = false;
  if (--table_.transactionDepth_ == 0) {
    table_.emptyWriteAheadLog();
  }
}

UserTable::UserTable(const std::filesystem::path& path) : database_{path} {
  const std::int64_t version = schemaVersion(database_);
  if (version > kSchemaVersion) {
    throw std::runtime_error{"The store was written by a newer version of the SDK"};
  }
  // Of two processes that switch the journal at once one is refused, and then finds it switched.
  database_.tryExecute("PRAGMA journal_mode = WAL");
  database_.execute("PRAGMA synchronous = FULL; PRAGMA secure_delete = ON");
  if (version < kSchemaVersion) {
    database_.execute(
        fmt::format("BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS KRUserEntity ({}); PRAGMA user_version = {}; COMMIT",
                    listColumns("{0} {1}"), kSchemaVersion));
  }
}

std::vector<KRUserEntity> UserTable::fetchListed() {
  return selectRows(database_, "WHERE NOT isRemoved ORDER BY rowid");
}

std::vector<KRUserEntity> UserTable::fetchAll() { return selectRows(database_, "ORDER BY rowid"); }

std::optional<KRUserEntity> UserTable::fetch(const std::string& storageID) {
  sqlite::Statement query = prepareSelect(database_, "WHERE storageID = ?");
  query.bind(storageID);
  return query.step() ? std::optional{readRow(query)} : std::nullopt;
}

void UserTable::insert(const KRUserEntity& entity) {
  sqlite::Statement statement =
      database_.prepare(fmt::format("INSERT INTO KRUserEntity ({}) VALUES ({})", listColumns("{0}"), listColumns("?")));
  bindRow(statement, entity);
  statement.step();
}

void UserTable::update(const KRUserEntity& entity) {
  sqlite::Statement statement =
      database_.prepare(fmt::format("UPDATE KRUserEntity SET {} WHERE storageID = ?", listColumns("{0} = ?")));
  bindRow(statement, entity);
  statement.bind(entity.storageID);
  statement.step();
  emptyWriteAheadLog();
}

void UserTable::erase(const std::string& storageID) {
  sqlite::Statement statement = database_.prepare("DELETE FROM KRUserEntity WHERE storageID = ?");
  statement.bind(storageID);
  statement.step();
  emptyWriteAheadLog();
}

void UserTable::emptyWriteAheadLog() {
  if (transactionDepth_ == 0) {
    database_.tryExecute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
}

}  // namespace krsdk
