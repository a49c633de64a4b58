#include "provider/carriers/reader/api/password_store.h"

#include <algorithm>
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

/// How the keychain attributes spell the sections: as they are, or in lower case as earlier releases did.
enum class Spelling { AsIs, Lowercase };

std::string spelt(const std::string& text, Spelling spelling) {
  return spelling == Spelling::AsIs ? text : lowercased(text);
}

constexpr bool has_capitals(std::string_view text) {
  return std::ranges::any_of(text, [](char letter) { return letter >= 'A' && letter <= 'Z'; });
}
// So no section spelt as it is reads like one in lower case, and an earlier release's item never passes for a new one.
static_assert(has_capitals(RDR_DEFAULT_PASSWD_PATH_LOCAL) && has_capitals(RDR_DEFAULT_PASSWD_PATH_GLOBAL));

/// The keychain cannot match a prefix, so an item has an attribute for each section that it lies in. These select
/// everything in the key's section.
platform::KeychainAttributes section_query(const SavedPasswordKey& key, Spelling spelling) {
  const std::vector<std::string> sections = sections_of(key);
  const auto section = [&](std::size_t depth) {
    return depth < sections.size() ? std::optional{spelt(sections[depth], spelling)} : std::nullopt;
  };
  platform::KeychainAttributes query;
  query.service = key.machine ? sections.front() : fmt::format(R"({}\{})", sections.front(), support_user_id());
  query.applicationTag = section(1);
  query.applicationLabel = section(2);
  if (section(3)) {
    query.account = spelt(value_key(key), spelling);
  }
  return query;
}

platform::KeychainAttributes item_query(const SavedPasswordKey& key, Spelling spelling) {
  platform::KeychainAttributes query = section_query(key, spelling);
  query.account = spelt(value_key(key), spelling);
  return query;
}

Status status_of_keychain(OSStatus status) {
  if (status == OSStatus::itemNotFound) {
    return ERROR_FILE_NOT_FOUND;
  }
  return status == OSStatus::success ? ERROR_SUCCESS : NTE_FAIL;
}

Status unless_absent(Status erasure) { return erasure == ERROR_FILE_NOT_FOUND ? Status{} : erasure; }

Status remove_from_keychain(const platform::KeychainAttributes& query) {
  return unless_absent(status_of_keychain(platform::keychain()->remove(query)));
}

Status first_failure(Status first, Status second) { return first.failed() ? first : second; }

}  // namespace

Status rdr_passwd_default_set(const SavedPasswordKey& key, const SecretBytes& password, CaseBlindCopies copies) {
  const auto keychain = platform::keychain();
  platform::KeychainItem item;
  item.attributes = item_query(key, Spelling::AsIs);
  item.accessibility = platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
  item.value = password;
  OSStatus status = keychain->add(item);
  if (status == OSStatus::duplicateItem) {
    status = keychain->update(item.attributes, {password, std::nullopt, std::nullopt});
  }
  RETURN_IF_FAILED(status_of_keychain(status));
  if (copies == CaseBlindCopies::Skip) {
    return {};
  }
  return first_failure(remove_from_keychain(item_query(key, Spelling::Lowercase)),
                       unless_absent(support_registry_delete_param(value_key(key))));
}

Expected<SecretBytes> rdr_passwd_default_get(const SavedPasswordKey& key) {
  platform::KeychainLookup sealed = platform::keychain()->find(item_query(key, Spelling::AsIs));
  if (sealed.status != OSStatus::success) {
    return status_of_keychain(sealed.status);
  }
  return std::move(sealed.item.value);
}

Expected<SecretBytes> rdr_passwd_default_get_case_blind(const SavedPasswordKey& key) {
  platform::KeychainLookup sealed = platform::keychain()->find(item_query(key, Spelling::Lowercase));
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

Status rdr_passwd_default_clear(const SavedPasswordKey& key, CaseBlindCopies copies) {
  const Status sealed = remove_from_keychain(section_query(key, Spelling::AsIs));
  if (copies == CaseBlindCopies::Skip) {
    return sealed;
  }
  const Status sealed_before = remove_from_keychain(section_query(key, Spelling::Lowercase));
  const Status plain = unless_absent(support_registry_delete_section(sections_of(key).back()));
  return first_failure(first_failure(sealed, sealed_before), plain);
}

Status rdr_passwd_default_erase(const SavedPasswordKey& key, CaseBlindCopies copies) {
  const Status sealed = remove_from_keychain(item_query(key, Spelling::AsIs));
  if (copies == CaseBlindCopies::Skip) {
    return sealed;
  }
  const Status sealed_before = remove_from_keychain(item_query(key, Spelling::Lowercase));
  const Status plain = unless_absent(support_registry_delete_param(value_key(key)));
  return first_failure(first_failure(sealed, sealed_before), plain);
}

Status rdr_passwd_default_clear_all(bool machine) { return rdr_passwd_default_clear({machine, {}, {}, {}}); }

}  // namespace krsdk::csp
