#include "provider/carriers/reader/api/password_store.h"

#include <vector>

#include <fmt/core.h>

#include "platform/services.h"
#include "platform/text.h"
#include "provider/support/config.h"
#include "provider/support/identity.h"

namespace krsdk::csp {
namespace {

using platform::OSStatus;

/// The sections on the way to a password, from the base of all to its own.
std::vector<std::string> sections_of(const SavedPasswordKey& key) {
  std::vector<std::string> sections{
      std::string{key.machine ? RDR_DEFAULT_PASSWD_PATH_GLOBAL : RDR_DEFAULT_PASSWD_PATH_LOCAL}};
  for (const std::string& name : {key.reader, key.unique, key.folder}) {
    if (!name.empty()) {
      sections.push_back(fmt::format(R"({}\{})", sections.back(), name));
    }
  }
  return sections;
}

std::string value_key(const SavedPasswordKey& key) { return sections_of(key).back() + R"(\passwd)"; }

/// The keychain cannot match a prefix, so an item has an attribute for each section that it lies in. These select
/// everything in the key's section. Like the configuration, they know no case.
platform::KeychainAttributes section_query(const SavedPasswordKey& key) {
  const std::vector<std::string> sections = sections_of(key);
  const auto section = [&](std::size_t depth) {
    return depth < sections.size() ? std::optional{lowercased(sections[depth])} : std::nullopt;
  };
  platform::KeychainAttributes query;
  query.service = key.machine ? sections.front() : fmt::format(R"({}\{})", sections.front(), support_user_id());
  query.applicationTag = section(1);
  query.applicationLabel = section(2);
  if (section(3)) {
    query.account = lowercased(value_key(key));
  }
  return query;
}

platform::KeychainAttributes item_query(const SavedPasswordKey& key) {
  platform::KeychainAttributes query = section_query(key);
  query.account = lowercased(value_key(key));
  return query;
}

Status status_of_keychain(OSStatus status) {
  if (status == OSStatus::itemNotFound) {
    return ERROR_FILE_NOT_FOUND;
  }
  return status == OSStatus::success ? ERROR_SUCCESS : NTE_FAIL;
}

Status unless_absent(Status erasure) { return erasure == ERROR_FILE_NOT_FOUND ? Status{} : erasure; }

}  // namespace

Status rdr_passwd_default_set(const SavedPasswordKey& key, const SecretBytes& password) {
  const auto keychain = platform::keychain();
  platform::KeychainItem item;
  item.attributes = item_query(key);
  item.accessibility = platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
  item.value = password;
  OSStatus status = keychain->add(item);
  if (status == OSStatus::duplicateItem) {
    status = keychain->update(item.attributes, {password, std::nullopt, std::nullopt});
  }
  RETURN_IF_FAILED(status_of_keychain(status));
  return unless_absent(support_registry_delete_param(value_key(key)));
}

Expected<SecretBytes> rdr_passwd_default_get(const SavedPasswordKey& key) {
  platform::KeychainLookup sealed = platform::keychain()->find(item_query(key));
  if (sealed.status == OSStatus::success) {
    return std::move(sealed.item.value);
  }
  auto plain = support_registry_get_string(value_key(key));
  if (plain.failed()) {
    return sealed.status == OSStatus::itemNotFound ? plain.status() : status_of_keychain(sealed.status);
  }
  SecretBytes password{std::string_view{*plain}};
  wipe(plain->data(), plain->size());
  return password;
}

Status rdr_passwd_default_clear(const SavedPasswordKey& key) {
  const Status sealed = unless_absent(status_of_keychain(platform::keychain()->remove(section_query(key))));
  const Status plain = unless_absent(support_registry_delete_section(sections_of(key).back()));
  return sealed.failed() ? sealed : plain;
}

Status rdr_passwd_default_erase(const SavedPasswordKey& key) {
  const Status sealed = unless_absent(status_of_keychain(platform::keychain()->remove(item_query(key))));
  const Status plain = unless_absent(support_registry_delete_param(value_key(key)));
  return sealed.failed() ? sealed : plain;
}

Status rdr_passwd_default_clear_all(bool machine) { return rdr_passwd_default_clear({machine, {}, {}, {}}); }

}  // namespace krsdk::csp
