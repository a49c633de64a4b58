#include <algorithm>

#include <fmt/core.h>

#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "platform/base/random.h"
#include "platform/crypto/aes.h"
#include "platform/service_slot.h"
#include "platform/services.h"

// The built-in key store: all items in one sealed file, which every change replaces whole. A reader therefore needs no
// lock, a crash leaves the old or the new store, and a removed key lingers in no free page.
//
//     file  = magic, nonce, AES-256-GCM(item...) with the magic as associated data
//     item  = class, accessibility, five attributes, value
//     field = length + 1 in four bytes (0 for an absent attribute), content

namespace krsdk::platform {
namespace {

namespace fs = std::filesystem;
using Items = std::vector<KeychainItem>;

constexpr std::string_view kMagic = "KRKeys01";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kKeySize = 32;

constexpr std::optional<std::string> KeychainAttributes::*kAttributes[] = {
    &KeychainAttributes::account, &KeychainAttributes::service, &KeychainAttributes::applicationTag,
    &KeychainAttributes::applicationLabel, &KeychainAttributes::accessGroup};

/// Carries a status out to the store's interface.
struct Refusal {
  OSStatus status;
};

fs::path storeDirectory() {
  fs::path directory = documentsDirectory() / "keychain";
  createPrivateDirectories(directory);
  return directory;
}

class InstallationKeyFile final : public InstallationKeySource {
 public:
  SecretBytes installationKey(bool mayCreate) override {
    const fs::path path = storeDirectory() / "installation.key";
    if (auto content = readFileIfPresent(path)) {
      return SecretBytes{*std::move(content)};
    }
    if (!mayCreate) {
      throw std::runtime_error{"The installation key is gone"};
    }
    SecretBytes key = randomSecret(kKeySize);
    replaceFile(path, key.view());
    return key;
  }
};

using KeySourceSlot = ServiceSlot<InstallationKeySource, InstallationKeyFile>;

SecretBytes installationKey(bool mayCreate) {
  try {
    if (SecretBytes key = KeySourceSlot::current()->installationKey(mayCreate); key.size() == kKeySize) {
      return key;
    }
  } catch (const std::exception&) {
    // Reported like a key of the wrong size.
  }
  throw Refusal{OSStatus::notAvailable};
}

SecretBytes encode(const Items& items) {
  SecretBytes out;
  const auto putField = [&](std::optional<std::string_view> content) {
    out.append(bigEndianBytes(static_cast<std::uint32_t>(content ? content->size() + 1 : 0)));
    out.append(asBytes(content.value_or("")));
  };
  for (const KeychainItem& item : items) {
    out.append(
        Bytes{static_cast<std::uint8_t>(item.attributes.itemClass), static_cast<std::uint8_t>(item.accessibility)});
    for (const auto attribute : kAttributes) {
      putField(item.attributes.*attribute);
    }
    putField(item.value.text());
  }
  return out;
}

ByteView take(ByteView& rest, std::size_t size) {
  if (rest.size() < size) {
    throw Refusal{OSStatus::damagedStore};
  }
  return std::exchange(rest, rest.subspan(size)).first(size);
}

std::optional<std::string_view> takeField(ByteView& rest) {
  const auto length = loadBigEndian<std::uint32_t>(take(rest, sizeof(std::uint32_t)));
  return length == 0 ? std::nullopt : std::optional{asText(take(rest, length - 1))};
}

Items decode(ByteView rest) {
  Items items;
  while (!rest.empty()) {
    KeychainItem& item = items.emplace_back();
    item.attributes.itemClass = static_cast<KeychainClass>(take(rest, 1)[0]);
    item.accessibility = static_cast<KeychainAccessibility>(take(rest, 1)[0]);
    for (const auto attribute : kAttributes) {
      item.attributes.*attribute = takeField(rest);
    }
    item.value = SecretBytes{takeField(rest).value_or("")};
  }
  return items;
}

Items unseal(ByteView rest) {
  const ByteView magic = take(rest, kMagic.size());
  const ByteView nonce = take(rest, kNonceSize);
  const auto plain = openGCM(installationKey(false).view(), nonce, rest, magic);
  if (!plain || asText(magic) != kMagic) {
    throw Refusal{OSStatus::damagedStore};
  }
  return decode(plain->view());
}

Bytes seal(const Items& items, const SecretBytes& key) {
  const Bytes nonce = randomBytes(kNonceSize);
  return concat(asBytes(kMagic), nonce, sealGCM(key.view(), nonce, encode(items).view(), asBytes(kMagic)));
}

bool matches(const KeychainItem& item, const KeychainAttributes& query) {
  return item.attributes.itemClass == query.itemClass &&
         std::all_of(std::begin(kAttributes), std::end(kAttributes), [&](auto attribute) {
           return !(query.*attribute) || query.*attribute == item.attributes.*attribute;
         });
}

bool hasDuplicateOf(const Items& items, const KeychainItem& item) {
  return std::any_of(items.begin(), items.end(),
                     [&](const KeychainItem& other) { return &other != &item && other.attributes == item.attributes; });
}

class KeychainFile final : public KeychainStore {
 public:
  KeychainLookup find(const KeychainAttributes& query) override {
    KeychainItem found;
    const OSStatus status = statusOf([&] {
      const auto sealed = readFileIfPresent(storeDirectory() / kFileName);
      for (KeychainItem& item : sealed ? unseal(*sealed) : Items{}) {
        if (matches(item, query)) {
          found = std::move(item);
          return OSStatus::success;
        }
      }
      return OSStatus::itemNotFound;
    });
    return {status, std::move(found)};
  }

  OSStatus add(const KeychainItem& item) override {
    return change([&](Items& items) {
      return hasDuplicateOf(items, items.emplace_back(item)) ? OSStatus::duplicateItem : OSStatus::success;
    });
  }

  OSStatus update(const KeychainAttributes& query, const KeychainChanges& changes) override {
    return change([&](Items& items) {
      OSStatus status = OSStatus::itemNotFound;
      for (KeychainItem& item : items) {
        if (!matches(item, query)) {
          continue;
        }
        item.value = changes.value.value_or(item.value);
        item.accessibility = changes.accessibility.value_or(item.accessibility);
        item.attributes.accessGroup = changes.accessGroup ? changes.accessGroup : item.attributes.accessGroup;
        if (hasDuplicateOf(items, item)) {
          return OSStatus::duplicateItem;
        }
        status = OSStatus::success;
      }
      return status;
    });
  }

  OSStatus remove(const KeychainAttributes& query) override {
    return change([&](Items& items) {
      const std::size_t removed = std::erase_if(items, [&](const KeychainItem& item) { return matches(item, query); });
      return removed == 0 ? OSStatus::itemNotFound : OSStatus::success;
    });
  }

 private:
  static constexpr const char* kFileName = "items";

  template <typename Work>
  static OSStatus statusOf(Work work) {
    try {
      return work();
    } catch (const Refusal& refusal) {
      return refusal.status;
    } catch (const std::exception&) {
      return OSStatus::ioError;
    }
  }

  /// Writes the items back only if `edit` reports success.
  template <typename Edit>
  static OSStatus change(Edit edit) {
    return statusOf([&] {
      const fs::path directory = storeDirectory();
      const FileLock lock{directory / "lock"};
      removeAbandonedFiles(directory);
      const auto sealed = readFileIfPresent(directory / kFileName);
      Items items = sealed ? unseal(*sealed) : Items{};
      const OSStatus status = edit(items);
      if (status == OSStatus::success) {
        replaceFile(directory / kFileName, seal(items, installationKey(!sealed)));
      }
      return status;
    });
  }
};

using KeychainSlot = ServiceSlot<KeychainStore, KeychainFile>;

constexpr std::pair<OSStatus, std::string_view> kMessages[] = {
    {OSStatus::success, "No error."},
    {OSStatus::ioError, "The keychain could not be read or written."},
    {OSStatus::notAvailable, "The key that seals the keychain is not available."},
    {OSStatus::duplicateItem, "The item is already in the keychain."},
    {OSStatus::itemNotFound, "The item is not in the keychain."},
    {OSStatus::damagedStore, "The keychain is damaged, or sealed under another key."},
};

}  // namespace

void use(std::shared_ptr<KeychainStore> service) { KeychainSlot::replace(std::move(service)); }
void use(std::shared_ptr<InstallationKeySource> service) { KeySourceSlot::replace(std::move(service)); }

std::shared_ptr<KeychainStore> keychain() { return KeychainSlot::current(); }

std::string errorMessage(OSStatus status) {
  for (const auto& [known, message] : kMessages) {
    if (known == status) {
      return fmt::format("{} ({})", message, static_cast<int>(status));
    }
  }
  return fmt::format("OSStatus: {}", static_cast<int>(status));
}

}  // namespace krsdk::platform
