#include "sdk/keys/handles_manager.h"

#include <cmath>

#include <krsdk/error.h>

#include "platform/base/immortal.h"
#include "platform/crypto/sha256.h"
#include "platform/json_coding.h"
#include "platform/services.h"
#include "platform/text.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

constexpr RawValue<HandleType> kHandleTypes[] = {
    {HandleType::kAuth, "kAuth"},
    {HandleType::kHMAC, "kHMAC"},
    {HandleType::deviceToken, "deviceToken"},
    {HandleType::publicKey, "publicKey"},
    {HandleType::password, "password"},
    {HandleType::originalPassword, "originalPassword"},
};

std::string_view nameOf(HandleType type) { return rawValueIn(kHandleTypes, type); }

Bytes handleKey(HandleType type, const KRUser& user) {
  return platform::sha256(asBytes(user.uniqueID().append(nameOf(type))));
}

/// Absolute, so that turning the clock back keeps nothing alive.
double secondsBetween(Date a, Date b) { return std::abs((a - b).count()); }

}  // namespace

HandlesManager& HandlesManager::shared() {
  static Immortal<HandlesManager> manager;
  return *manager;
}

namespace {

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (HandlesManager::shared(), true);

}  // namespace

SecretBytes HandlesManager::getHandle(HandleType type, const KRUser& user) {
  auto value = findHandle(type, user);
  if (!value) {
    throw KRError{KRError::handleInvalid};
  }
  return std::move(*value);
}

std::optional<SecretBytes> HandlesManager::findHandle(HandleType type, const KRUser& user) {
  const Bytes key = handleKey(type, user);
  const auto handle = state_.update([&](const State& state) {
    const auto found = state.handles.find(key);
    return found == state.handles.end() ? std::nullopt : std::optional{found->second};
  });
  if (!handle) {
    return std::nullopt;
  }
  auto value = open(*handle);
  if (!value) {
    logDebug(Category::handles, "Handle of type {} is no longer valid.", nameOf(type));
    state_.update([&](State& state) {
      // Another thread may have stored a fresh value in the meantime.
      if (const auto found = state.handles.find(key); found != state.handles.end() && found->second == *handle) {
        state.handles.erase(found);
      }
    });
  }
  return value;
}

void HandlesManager::addHandle(const SecretBytes& value, HandleType type, const KRUser& user) {
  const Bytes key = handleKey(type, user);
  auto handle = seal(value);
  if (!handle) {
    // Until the next start-up makes a pair, nothing but the call at hand may hold the value.
    state_.update([&](State& state) { state.handles.erase(key); });
    logDebug(Category::handles, "The {} handle for {} cannot be sealed, and is not kept", nameOf(type), user.userID);
    return;
  }
  state_.update([&](State& state) { state.handles.insert_or_assign(key, std::move(*handle)); });
  logDebug(Category::handles, "Added {} handle for {}", nameOf(type), user.userID);
}

void HandlesManager::removeHandle(HandleType type, const KRUser& user) {
  const Bytes key = handleKey(type, user);
  state_.update([&](State& state) { state.handles.erase(key); });
  logDebug(Category::handles, "Removed {} handle for {}", nameOf(type), user.userID);
}

void HandlesManager::removeHandles(const KRUser& user) {
  for (const auto& type : kHandleTypes) {
    removeHandle(type.value, user);
  }
}

void HandlesManager::removeAllHandles() {
  state_.update([](State& state) { state.handles.clear(); });
  logDebug(Category::handles, "Handles have been removed");
}

void HandlesManager::setBackgroundTimeout(double seconds) {
  state_.update([&](State& state) { state.backgroundTimeout = seconds; });
}

void HandlesManager::observeApplicationState() {
  using enum platform::LifeCycleEvent;
  observers_.store({
      platform::observe(willTerminate, [this] { removeAllHandles(); }),
      platform::observe(didBecomeActive, [this] { applicationDidBecomeActive(); }),
      platform::observe(willResignActive, [this] { applicationWillResignActive(); }),
  });
}

void HandlesManager::reset() {
  observers_.store({});
  state_.update([](State& state) { state.backgroundEnteringTime.reset(); });
  removeAllHandles();
}

std::optional<HandlesManager::Handle> HandlesManager::seal(const SecretBytes& value) {
  const Date now = platform::deviceTime();
  try {
    return Handle{.value = KeysManager::encryptLocally(value.view()), .created = now};
  } catch (const KRError&) {
    return std::nullopt;
  }
}

std::optional<SecretBytes> HandlesManager::open(const Handle& handle) {
  if (secondsBetween(platform::deviceTime(), handle.created) > kForegroundTimeout) {
    return std::nullopt;
  }
  try {
    return KeysManager::decryptLocally(handle.value);
  } catch (const KRError&) {
    return std::nullopt;
  }
}

void HandlesManager::applicationWillResignActive() {
  const Date now = platform::deviceTime();
  const double timeout = state_.update([&](State& state) {
    state.backgroundEnteringTime = now;
    return state.backgroundTimeout;
  });
  logDebug(Category::handles, "Handles will be removed in {} seconds", doubleText(timeout));
}

void HandlesManager::applicationDidBecomeActive() {
  const Date now = platform::deviceTime();
  const auto dropped = state_.update([&](State& state) -> std::optional<std::size_t> {
    if (!state.backgroundEnteringTime ||
        secondsBetween(now, *state.backgroundEnteringTime) <= state.backgroundTimeout) {
      return std::nullopt;
    }
    return std::erase_if(state.handles, [&](const auto& entry) {
      return secondsBetween(now, entry.second.created) >= state.backgroundTimeout;
    });
  });
  if (dropped == 0U) {
    logDebug(Category::handles, "All handles are removed");
  } else if (dropped) {
    logDebug(Category::handles, "Removed handles: {}", *dropped);
  }
}

void holdPlainKeys(const KRUser& user) {
  if (const auto* keys = std::get_if<keys_content::ImportedDecrypted>(&user.internal.keysContent)) {
    HandlesManager::shared().addHandle(keys->kHMAC, HandleType::kHMAC, user);
    HandlesManager::shared().addHandle(keys->kAuth, HandleType::kAuth, user);
  }
}

}  // namespace krsdk
