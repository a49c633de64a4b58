#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>

#include <krsdk/bytes.h>
#include <krsdk/file_error.h>

struct sqlite3;
struct sqlite3_stmt;

// The little of SQLite that the user store needs. Whatever fails throws `sqlite::Error` with SQLite's message.
// A database and its statements are for one thread at a time.

namespace krsdk::sqlite {

class Error : public std::runtime_error {
 public:
  Error(int result, int systemError, const char* message)
      : std::runtime_error{message}, result_{result}, systemError_{systemError} {}

  /// What the failure means for the store's file: busy past the wait, full, read-only, or what the system reported.
  FileError asFileError() const;

 private:
  int result_;
  int systemError_;
};

struct Close {
  void operator()(sqlite3* connection) const;
  void operator()(sqlite3_stmt* statement) const;
};

class Statement {
 public:
  /// Each binds the next parameter.
  void bind(std::int64_t value);
  void bind(double value);
  void bind(bool value) { bind(std::int64_t{value}); }
  void bind(const std::string& value);
  void bind(const Bytes& value);
  template <typename T>
  void bind(const std::optional<T>& value) {
    value ? bind(*value) : bindNull();
  }

  /// Moves to the next row; false once the statement has run to its end.
  bool step();

  /// Each reads the next column of the row. A null gives zero, an empty value or nothing.
  void read(std::int64_t& value);
  void read(double& value);
  void read(bool& value);
  void read(std::string& value);
  void read(Bytes& value);
  template <typename T>
  void read(std::optional<T>& value) {
    value.reset();
    if (!skipNull()) {
      read(value.emplace());
    }
  }

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* statement) : statement_{statement} {}

  void bindNull();
  bool skipNull();
  void check(int result) const;

  std::unique_ptr<sqlite3_stmt, Close> statement_;
  int boundCount_ = 0;
  int nextColumn_ = 0;
};

class Database {
 public:
  /// Creates the file and its folder if need be. Only the owner can read it.
  explicit Database(const std::filesystem::path& path);

  Statement prepare(const std::string& sql);
  /// Runs statements that take no parameters.
  void execute(const std::string& sql);
  /// The same, for what is desirable but not needed.
  void tryExecute(const std::string& sql) noexcept;

 private:
  std::unique_ptr<sqlite3, Close> connection_;
};

}  // namespace krsdk::sqlite
