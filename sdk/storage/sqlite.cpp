#include "sdk/storage/sqlite.h"

#include <fcntl.h>

#include <sqlite3.h>

#include "platform/base/files.h"

namespace krsdk::sqlite {
namespace {

/// How long to wait while another process, such as an app extension, writes.
constexpr int kBusyTimeoutMilliseconds = 10'000;

void checkResult(sqlite3* connection, int result) {
  if (result != SQLITE_OK) {
    throw Error{result, connection ? sqlite3_system_errno(connection) : 0, sqlite3_errmsg(connection)};
  }
}

/// SQLite would create a file that everyone can read, and gives its companions the mode of the file.
void createPrivateFile(const std::filesystem::path& path) {
  createPrivateDirectories(path.parent_path());
  // An existing file is left unopened: closing it would release the locks that this process holds on it.
  const FileDescriptor created{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode)};
  if (is_regular_file(path)) {
    std::error_code notOurs;
    permissions(path, std::filesystem::perms{kPrivateFileMode}, notOurs);
  }
}

}  // namespace

FileError Error::asFileError() const {
  switch (result_ & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return FileError::deviceOrResourceBusy;
    case SQLITE_FULL:
      return FileError::noSpaceLeftOnDevice;
    case SQLITE_READONLY:
      return FileError::readOnlyFileSystem;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return FileError::permissionDenied;
    case SQLITE_NOMEM:
      return FileError::notEnoughMemory;
    default:
      return systemError_ != 0 ? FileError::fromErrno(systemError_) : FileError::iOError;
  }
}

void Close::operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
void Close::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

void Statement::check(int result) const { checkResult(sqlite3_db_handle(statement_.get()), result); }

void Statement::bindNull() { check(sqlite3_bind_null(statement_.get(), ++boundCount_)); }
void Statement::bind(std::int64_t value) { check(sqlite3_bind_int64(statement_.get(), ++boundCount_, value)); }
void Statement::bind(double value) { check(sqlite3_bind_double(statement_.get(), ++boundCount_, value)); }

void Statement::bind(const std::string& value) {
  check(
      sqlite3_bind_text64(statement_.get(), ++boundCount_, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind(const Bytes& value) {
  // An empty vector has no address, which SQLite would take for a null.
  check(value.empty()
            ? sqlite3_bind_zeroblob(statement_.get(), ++boundCount_, 0)
            : sqlite3_bind_blob64(statement_.get(), ++boundCount_, value.data(), value.size(), SQLITE_TRANSIENT));
}

bool Statement::step() {
  const int result = sqlite3_step(statement_.get());
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    check(result);
  }
  nextColumn_ = 0;
  return result == SQLITE_ROW;
}

bool Statement::skipNull() {
  const bool isNull = sqlite3_column_type(statement_.get(), nextColumn_) == SQLITE_NULL;
  nextColumn_ += isNull;
  return isNull;
}

void Statement::read(std::int64_t& value) { value = sqlite3_column_int64(statement_.get(), nextColumn_++); }
void Statement::read(double& value) { value = sqlite3_column_double(statement_.get(), nextColumn_++); }
void Statement::read(bool& value) { value = sqlite3_column_int64(statement_.get(), nextColumn_++) != 0; }

void Statement::read(std::string& value) {
  Bytes bytes;
  read(bytes);
  value = asText(bytes);
}

void Statement::read(Bytes& value) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.get(), nextColumn_));
  value.assign(bytes, bytes + sqlite3_column_bytes(statement_.get(), nextColumn_++));
}

Database::Database(const std::filesystem::path& path) {
  const std::filesystem::path file = absolute(path);  // SQLite gives some relative names a meaning of their own.
  createPrivateFile(file);
  sqlite3* connection = nullptr;
  const int result = sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr);
  connection_.reset(connection);
  checkResult(connection, result);
  sqlite3_busy_timeout(connection, kBusyTimeoutMilliseconds);
}

Statement Database::prepare(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  checkResult(connection_.get(), sqlite3_prepare_v2(connection_.get(), sql.c_str(), -1, &statement, nullptr));
  return Statement{statement};
}

void Database::execute(const std::string& sql) {
  checkResult(connection_.get(), sqlite3_exec(connection_.get(), sql.c_str(), nullptr, nullptr, nullptr));
}

void Database::tryExecute(const std::string& sql) noexcept {
  sqlite3_exec(connection_.get(), sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace krsdk::sqlite
