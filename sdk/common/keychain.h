#pragma once

#include <optional>
#include <string>

namespace krsdk {

/// Small texts in the platform's key store. Failures are logged, never thrown.
class Keychain {
 public:
  struct Address {
    std::string account;
    std::optional<std::string> service;
    std::optional<std::string> accessGroup;
  };

  /// Nothing if there is no item, or it cannot be read.
  static std::optional<std::string> retrieve(const Address& address);
  /// Creates the item, or replaces its value.
  static void save(std::string_view text, const Address& address, bool thisDeviceOnly);
  static void remove(const Address& address);
  /// Moves the account's item, from whichever group it lies in.
  static void setAccessGroup(const std::string& accessGroup, const std::string& account);
};

}  // namespace krsdk
