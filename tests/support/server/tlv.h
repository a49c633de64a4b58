#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The server's own build of the bytes that codes and signatures cover.

namespace krsdk::test::server {

enum class Tag : char {
  Payload = 17,
  UserID = 18,
  Fingerprint = 19,
  TimeInterval = 20,
  TransactionID = 21,
  SystemID = 22,
  DeviceType = 23,
  DeviceToken = 24,
  TransactionStatus = 25,
  PublicKey = 33,
  Snippet = 35,
};

/// The shortest big-endian form of a positive number, padded with zeros to `minimumSize`.
inline std::string bigEndian(std::uint64_t value, std::size_t minimumSize = 0) {
  std::string bytes;
  for (; value != 0 || bytes.size() < minimumSize; value >>= 8) {
    bytes.insert(bytes.begin(), static_cast<char>(value));
  }
  return bytes;
}

inline std::string tlv(Tag tag, std::string_view value) {
  return static_cast<char>(tag) + bigEndian(value.size(), sizeof(std::uint32_t)).append(value);
}

inline std::string timeIntervalItem(std::uint64_t interval) {
  return tlv(Tag::TimeInterval, bigEndian(interval, interval == 0 ? sizeof interval : 0));
}

}  // namespace krsdk::test::server
