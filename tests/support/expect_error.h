#pragma once

#include <optional>

#include <gtest/gtest.h>

#include <krsdk/error.h>
#include <krsdk/json.h>

namespace krsdk {

inline void PrintTo(const Json& json, std::ostream* out) { *out << json.dump(); }
inline void PrintTo(const KRError& error, std::ostream* out) {
  *out << "KRError " << error.code() << ": " << error.what();
}
inline void PrintTo(const KRServerError& error, std::ostream* out) {
  *out << "KRServerError " << error.errorCode() << ": " << error.what();
}

namespace test {

/// The `Error` that `action` throws, or nothing if it succeeds. Any other exception fails the test.
template <typename Error, typename Action>
std::optional<Error> thrownBy(Action action) {
  try {
    action();
    return std::nullopt;
  } catch (const Error& error) {
    return error;
  }
}

/// The same, for an error that has a `code()`.
template <typename Error, typename Action>
std::optional<typename Error::Code> codeThrownBy(Action action) {
  const auto error = thrownBy<Error>(action);
  return error ? std::optional{error->code()} : std::nullopt;
}

}  // namespace test
}  // namespace krsdk

/// `EXPECT_KRERROR(submit(user, "wrong").get(), invalidPassword);`
#define EXPECT_KRERROR(statement, name) \
  EXPECT_EQ(::krsdk::test::codeThrownBy<::krsdk::KRError>([&] { (void)(statement); }), ::krsdk::KRError::name)

#define EXPECT_SERVER_ERROR(statement, name)                                             \
  EXPECT_EQ(::krsdk::test::thrownBy<::krsdk::KRServerError>([&] { (void)(statement); }), \
            ::krsdk::KRServerError{::krsdk::KRServerError::name})
