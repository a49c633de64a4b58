#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "provider/core/container.h"
#include "provider/core/provider.h"

namespace krsdk::csp {

inline std::ostream& operator<<(std::ostream& out, Status status) { return out << fmt::format("{:#x}", status.code()); }

}  // namespace krsdk::csp

/// For a `Status` or an `Expected`.
#define EXPECT_STATUS(result, code) EXPECT_EQ(::krsdk::csp::status_of(result), ::krsdk::csp::Status{code})
#define EXPECT_OK(result) EXPECT_STATUS(result, ERROR_SUCCESS)
#define ASSERT_OK(result) ASSERT_EQ(::krsdk::csp::status_of(result), ::krsdk::csp::Status{})

namespace krsdk::test {

/// The value; a failure ends the test.
template <typename T>
T valueOf(csp::Expected<T> result) {
  if (result.failed()) {
    throw std::runtime_error{fmt::format("provider error {:#x}", result.status().code())};
  }
  return *std::move(result);
}

/// For tests beneath the CryptoAPI: a provider of their own, a call into it and a verify context.
struct ProviderTest : testing::Test {
  std::unique_ptr<csp::Provider> provider = valueOf(csp::create_provider());
  csp::CSP_CALL_CTX call{*provider};
  csp::CRYPT_CONTAINER container{*provider};
};

}  // namespace krsdk::test
