#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <krsdk/secret_bytes.h>

namespace krsdk::platform {

enum class OSStatus : std::int32_t {
  success = 0,
  ioError = -36,
  notAvailable = -25291,  ///< The installation key cannot be had.
  duplicateItem = -25299,
  itemNotFound = -25300,
  damagedStore = -26275,
};

enum class KeychainClass { genericPassword, key };
enum class KeychainAccessibility { whenUnlocked, afterFirstUnlock, afterFirstUnlockThisDeviceOnly };

/// Together these identify an item. In a query, an absent attribute matches any value.
struct KeychainAttributes {
  KeychainClass itemClass = KeychainClass::genericPassword;
  std::optional<std::string> account;
  std::optional<std::string> service;
  std::optional<std::string> applicationTag;
  std::optional<std::string> applicationLabel;
  std::optional<std::string> accessGroup;

  bool operator==(const KeychainAttributes&) const = default;
};

struct KeychainItem {
  KeychainAttributes attributes;
  KeychainAccessibility accessibility = KeychainAccessibility::afterFirstUnlock;
  SecretBytes value;
};

/// What an update replaces; an absent field stays as it is.
struct KeychainChanges {
  std::optional<SecretBytes> value;
  std::optional<KeychainAccessibility> accessibility;
  std::optional<std::string> accessGroup;
};

struct KeychainLookup {
  OSStatus status = OSStatus::itemNotFound;
  KeychainItem item;  ///< Meaningful on success.
};

/// Where private keys and small secrets are kept.
///
/// Called from any thread. A change that reports success is durable. `itemNotFound` must mean that the store was read
/// and has no such item, never that it could not be read: the SDK answers it by making a new key.
class KRSDK_API KeychainStore {
 public:
  virtual ~KeychainStore() = default;

  /// The oldest item that matches.
  virtual KeychainLookup find(const KeychainAttributes& query) = 0;
  /// `duplicateItem` if one with the same attributes is there.
  virtual OSStatus add(const KeychainItem& item) = 0;
  /// Changes every item that matches, or none: `duplicateItem` if two would end up with the same attributes.
  virtual OSStatus update(const KeychainAttributes& query, const KeychainChanges& changes) = 0;
  /// Removes every item that matches.
  virtual OSStatus remove(const KeychainAttributes& query) = 0;
};

/// Supplies the key under which the built-in store is sealed. By default it lies in an owner-only file.
class KRSDK_API InstallationKeySource {
 public:
  virtual ~InstallationKeySource() = default;

  /// The same 32 bytes at every call. It may make a new key only if `mayCreate`, which holds while there is no store
  /// yet. Throws if the key cannot be had.
  virtual SecretBytes installationKey(bool mayCreate) = 0;
};

}  // namespace krsdk::platform
