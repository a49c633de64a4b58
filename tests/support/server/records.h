#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/server/crypto.h"

// What the server knows. Keys are raw bytes.

namespace krsdk::test::server {

struct UserRecord {
  std::string userID;
  Family family = Family::Ecdsa;
  std::string kHMAC = randomBytes(32);
  std::string kAuth = randomBytes(32);
  /// In seconds.
  std::int64_t authCodeTimeStep = 180;
  std::int64_t confirmCodeTimeStep = 180;
  /// The registered DER SubjectPublicKeyInfo.
  std::optional<std::string> publicKey;
  /// The registered device fingerprint.
  std::optional<std::string> fingerprint;

  /// The types of the events that were reported, in order.
  std::vector<std::string> events;
};

struct Records {
  std::string systemID = "s1";
  /// Seconds since 1970, for tests that pin the SDK's clock. Without it the system clock counts.
  std::optional<std::int64_t> pinnedTime;
  std::map<std::string, UserRecord> users;
};

}  // namespace krsdk::test::server
