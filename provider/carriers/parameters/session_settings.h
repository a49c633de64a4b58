#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <krsdk/flags.h>

#include "platform/base/fork_safe_mutex.h"
#include "provider/support/status.h"

namespace krsdk::csp {

enum class CarrierType : std::uint32_t {
  Classic = 0x1,
  Functional = 0x2,
  FunctionalWithSecureMessaging = 0x4,
};

enum class CarrierOperation : std::uint32_t { Use = 0x1, Create = 0x2 };

/// As the provider parameter carries it.
struct CarrierTypes {
  Flags<CarrierType> enabled;
  Flags<CarrierOperation> allowed_when_disabled;
};

/// Which carriers a session works with, for any thread.
///
/// A value from the configuration holds for every session, and setting it gives `NTE_PERM`. A text that is not set
/// reads as `NTE_NOT_FOUND`; one of more than 255 characters is refused with `ERROR_INVALID_PARAMETER`.
class SessionSettings {
 public:
  using Session = std::uint64_t;

  /// Reads the configuration. Called once, before the settings are shared.
  Status load();

  /// The pattern that the unique name of a medium must match.
  Expected<std::string> kcar_get_unique_filter(Session session) const;
  Status kcar_set_unique_filter(Session session, std::optional<std::string_view> pattern);

  CarrierTypes kcar_get_carrier_types(Session session) const;
  Status kcar_set_carrier_types(Session session, CarrierTypes types);

  /// The only type of media that the provider of this name uses.
  Expected<std::string> kcar_get_prov_media_type(Session session, std::string_view provider) const;
  Status kcar_set_prov_media_type(Session session, std::string_view provider, std::optional<std::string_view> type);
  /// The same as a filter: empty if any type will do, because the context has no provider or it is bound to none.
  Expected<std::string> car_media_type_get(Session session, std::string_view provider) const;

  /// Forgets what the session has set.
  void kcar_remote_session_cleanup(Session session);

 private:
  template <typename Value>
  struct Setting {
    Value initial{};
    bool fixed = false;
    std::map<Session, Value> by_session;

    const Value& get(Session session) const;
    Status set(Session session, Value value);
  };
  using TextSetting = Setting<std::optional<std::string>>;

  mutable ForkSafeMutex mutex_;
  TextSetting unique_filter_;
  Setting<CarrierTypes> carrier_types_;
  std::map<std::string, TextSetting, std::less<>> media_types_;
};

}  // namespace krsdk::csp
