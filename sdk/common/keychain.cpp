#include "sdk/common/keychain.h"

#include "platform/services.h"
#include "platform/text.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

using platform::KeychainAccessibility;
using platform::OSStatus;

platform::KeychainAttributes attributesOf(const Keychain::Address& address) {
  return {.account = address.account, .service = address.service, .accessGroup = address.accessGroup};
}

void logFailure(std::string_view what, OSStatus status) {
  logError(Category::keychain, "{}. OSStatus: {}", what, errorMessage(status));
}

}  // namespace

std::optional<std::string> Keychain::retrieve(const Address& address) {
  logDebug(Category::keychain, "Retrieving the item from the \"{}\" account", address.account);
  const auto [status, item] = platform::keychain()->find(attributesOf(address));
  if (status == OSStatus::success) {
    return repairUTF8(item.value.text());
  }
  if (status != OSStatus::itemNotFound) {
    logFailure("Could not retrieve the item from the keychain", status);
  }
  return std::nullopt;
}

void Keychain::save(std::string_view text, const Address& address, bool thisDeviceOnly) {
  logDebug(Category::keychain, "Saving the item into the \"{}\" account", address.account);
  const auto store = platform::keychain();
  const platform::KeychainItem item{
      attributesOf(address),
      thisDeviceOnly ? KeychainAccessibility::afterFirstUnlockThisDeviceOnly : KeychainAccessibility::afterFirstUnlock,
      SecretBytes{text}};

  if (store->find(item.attributes).status == OSStatus::success) {
    if (const OSStatus status = store->update(item.attributes, {item.value, item.accessibility});
        status != OSStatus::success) {
      logFailure("Could not update the item", status);
    }
  } else if (const OSStatus status = store->add(item); status != OSStatus::success) {
    logFailure("Could not save the item", status);
  } else {
    logDebug(Category::keychain, "The item has been successfully created and saved");
  }
}

void Keychain::remove(const Address& address) {
  logDebug(Category::keychain, "Deleting item of the \"{}\" account", address.account);
  if (const OSStatus status = platform::keychain()->remove(attributesOf(address)); status != OSStatus::success) {
    logFailure("Could not delete the item", status);
  }
}

void Keychain::setAccessGroup(const std::string& accessGroup, const std::string& account) {
  const OSStatus status = platform::keychain()->update({.account = account}, {.accessGroup = accessGroup});
  if (status == OSStatus::success) {
    logDebug(Category::security, "Access group has been successfully assigned to {}", account);
  } else if (status != OSStatus::itemNotFound) {
    logError(Category::security, "Could not assign an access group. {}", errorMessage(status));
  }
}

}  // namespace krsdk
