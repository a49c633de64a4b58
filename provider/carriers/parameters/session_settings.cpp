#include "provider/carriers/parameters/session_settings.h"

#include "provider/core/provider.h"
#include "provider/support/config.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::string_view kUniquePatternKey = R"(\config\parameters\AllowedUniquePattern)";
constexpr std::string_view kEnabledTypesKey = R"(\config\parameters\EnabledCarrierTypes)";
constexpr std::string_view kEnabledOperationsKey = R"(\config\parameters\EnabledOperationsForDisabledCarriers)";
constexpr std::string_view kProvidersSection = R"(\CRYPTOGRAPHY\Defaults\Provider\)";
constexpr std::size_t kMaxTextLength = 255;
constexpr std::uint32_t kEveryCarrierType = 0xFFFFFFFF;

constexpr Flags<CarrierType> kKnownTypes{CarrierType::Classic, CarrierType::Functional,
                                         CarrierType::FunctionalWithSecureMessaging};
constexpr Flags<CarrierOperation> kKnownOperations{CarrierOperation::Use, CarrierOperation::Create};

Expected<std::optional<std::string>> checked_text(std::optional<std::string_view> text) {
  if (text && text->size() > kMaxTextLength) {
    return ERROR_INVALID_PARAMETER;
  }
  return std::optional<std::string>{text};
}

Expected<std::string> required_text(const std::optional<std::string>& text) {
  if (!text) {
    return NTE_NOT_FOUND;
  }
  return *text;
}

}  // namespace

template <typename Value>
const Value& SessionSettings::Setting<Value>::get(Session session) const {
  const auto own = by_session.find(session);
  return own != by_session.end() ? own->second : initial;
}

template <typename Value>
Status SessionSettings::Setting<Value>::set(Session session, Value value) {
  if (fixed) {
    return NTE_PERM;
  }
  by_session.insert_or_assign(session, std::move(value));
  return {};
}

Status SessionSettings::load() {
  if (const auto pattern = support_registry_get_string(kUniquePatternKey); pattern.status() != ERROR_FILE_NOT_FOUND) {
    RETURN_IF_FAILED(pattern);
    ASSIGN_OR_RETURN(unique_filter_.initial, checked_text(*pattern));
    unique_filter_.fixed = true;
  }

  const auto types = support_registry_get_long(kEnabledTypesKey);
  const auto operations = support_registry_get_long(kEnabledOperationsKey);
  carrier_types_.initial = {Flags<CarrierType>{static_cast<std::uint32_t>(types.value_or(kEveryCarrierType))},
                            Flags<CarrierOperation>{static_cast<std::uint32_t>(operations.value_or(0))}};
  carrier_types_.fixed = types.ok() || operations.ok();

  ASSIGN_OR_RETURN(const auto providers, support_registry_search(kProvidersSection, RegistrySearch::Sections));
  for (const std::string& provider : providers) {
    TextSetting& setting = media_types_[provider];
    if (const auto media = support_registry_get_string(get_provider_param_path(provider, "Media")); media.ok()) {
      setting.initial = *media;
      setting.fixed = true;
    }
  }
  return {};
}

Expected<std::string> SessionSettings::kcar_get_unique_filter(Session session) const {
  const std::scoped_lock lock{mutex_};
  return required_text(unique_filter_.get(session));
}

Status SessionSettings::kcar_set_unique_filter(Session session, std::optional<std::string_view> pattern) {
  ASSIGN_OR_RETURN(auto text, checked_text(pattern));
  const std::scoped_lock lock{mutex_};
  return unique_filter_.set(session, std::move(text));
}

CarrierTypes SessionSettings::kcar_get_carrier_types(Session session) const {
  const std::scoped_lock lock{mutex_};
  return carrier_types_.get(session);
}

Status SessionSettings::kcar_set_carrier_types(Session session, CarrierTypes types) {
  const std::scoped_lock lock{mutex_};
  return carrier_types_.set(session, {types.enabled & kKnownTypes, types.allowed_when_disabled & kKnownOperations});
}

Expected<std::string> SessionSettings::kcar_get_prov_media_type(Session session, std::string_view provider) const {
  if (provider.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::scoped_lock lock{mutex_};
  const auto setting = media_types_.find(provider);
  return setting != media_types_.end() ? required_text(setting->second.get(session)) : NTE_NOT_FOUND;
}

Status SessionSettings::kcar_set_prov_media_type(Session session, std::string_view provider,
                                                 std::optional<std::string_view> type) {
  if (provider.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  ASSIGN_OR_RETURN(auto text, checked_text(type));
  const std::scoped_lock lock{mutex_};
  const auto setting = media_types_.find(provider);
  return setting != media_types_.end() ? setting->second.set(session, std::move(text)) : NTE_NOT_FOUND;
}

Expected<std::string> SessionSettings::car_media_type_get(Session session, std::string_view provider) const {
  if (provider.empty()) {
    return std::string{};
  }
  Expected<std::string> type = kcar_get_prov_media_type(session, provider);
  return type.status() == NTE_NOT_FOUND ? std::string{} : type;
}

void SessionSettings::kcar_remote_session_cleanup(Session session) {
  const std::scoped_lock lock{mutex_};
  unique_filter_.by_session.erase(session);
  trace("size of unique_filters dict {:x}", unique_filter_.by_session.size());
  carrier_types_.by_session.erase(session);
  trace("size of car_types_dict {:x}", carrier_types_.by_session.size());
  for (auto& [provider, setting] : media_types_) {
    setting.by_session.erase(session);
  }
}

}  // namespace krsdk::csp
