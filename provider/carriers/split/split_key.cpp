#include "provider/carriers/split/split_key.h"

#include <krsdk/csp/parameters.h>
#include <krsdk/csp/pins.h>

#include "platform/base/byte_order.h"
#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/windows/questions.h"

namespace krsdk::csp {
namespace {

/// Callers size their buffers by it, so the answer keeps these spare bytes.
constexpr std::size_t kSplitInfoSlack = 7;

/// A split that has only been chosen is in no header yet.
Expected<GostKeyPartInfo> current_split(const current_params& carrier) {
  if (carrier.stored.part_info) {
    return *carrier.stored.part_info;
  }
  if (!carrier.parts) {
    return NTE_BAD_KEY_STATE;
  }
  return carrier.stored.kind == ContainerKind::Split ? pack_part_of(*carrier.parts)
                                                     : pack_part_of_noname(*carrier.parts);
}

}  // namespace

PartDescription::PartDescription(const current_params& owner, std::uint32_t count, std::uint32_t needed)
    : parts(count), threshold{needed}, unique_names_only{owner.reader_has(ReaderFeature::VirtualSplitKey)} {}

bool PartDescription::has_every_carrier() const { return std::ranges::count(parts, nullptr, &KeyPart::carrier) == 0; }

Expected<std::shared_ptr<PartDescription>> describe_parts(current_params& carrier) {
  if (!carrier.parts) {
    const std::optional<GostKeyPartInfo>& listed = carrier.stored.part_info;
    if (!listed) {
      return NTE_BAD_KEY_STATE;
    }
    carrier.parts = std::make_shared<PartDescription>(carrier, listed->part_count, listed->threshold);
  }
  return carrier.parts;
}

Expected<std::string> name_of_part(const PartDescription& split, const current_params& part) {
  return auth_get_some_name(part, split.unique_names_only ? ReferenceName::Unique : ReferenceName::AsConfigured);
}

bool is_part_named(const PartDescription& split, const current_params& part, std::string_view name) {
  return split.unique_names_only ? !name.empty() && enc_get_unique_name(part).value_or("") == name
                                 : auth_compare_name(part, name);
}

std::optional<std::uint32_t> find_listed_part(const current_params& carrier, const PartDescription& split,
                                              const current_params& part) {
  // Under short names, parts on several media may be listed alike. One that is known already keeps its place.
  const auto known = std::ranges::find(split.parts, &part, [](const KeyPart& entry) { return entry.carrier.get(); });
  if (known != split.parts.end()) {
    return known - split.parts.begin();
  }
  const std::optional<GostKeyPartInfo>& listed = carrier.stored.part_info;
  for (std::uint32_t index = 0; listed && index < std::min(listed->containers.size(), split.parts.size()); ++index) {
    if (is_part_named(split, part, listed->containers[index])) {
      return index;
    }
  }
  return std::nullopt;
}

Expected<GostKeyPartInfo> pack_part_of(const PartDescription& split) {
  if (!split.has_every_carrier()) {
    return NTE_BAD_KEY_STATE;
  }
  GostKeyPartInfo packed = pack_part_of_noname(split);
  for (const KeyPart& part : split.parts) {
    ASSIGN_OR_RETURN(packed.containers.emplace_back(), name_of_part(split, *part.carrier));
  }
  return packed;
}

GostKeyPartInfo pack_part_of_noname(const PartDescription& split) {
  return {static_cast<std::uint32_t>(split.parts.size()), split.threshold, {}};
}

Status nk_info(const current_params& carrier, const OutputBuffer& output) {
  ASSIGN_OR_RETURN(GostKeyPartInfo split, current_split(carrier));
  const bool is_virtual = carrier.reader_has(ReaderFeature::VirtualSplitKey);
  const bool has_names = !is_virtual || !split.containers.empty();
  const auto virtual_type = has_names ? CRYPT_PIN_SPLIT_PARTS : CRYPT_PIN_SPLIT_VIRTUAL;
  const CRYPT_SPLIT_INFO info{.type = is_virtual ? virtual_type : CRYPT_PIN_SPLIT,
                              .reserved = {},
                              .count = static_cast<std::uint16_t>(split.part_count),
                              .threshold = static_cast<std::uint16_t>(split.threshold)};

  Bytes answer = toBytes(object_bytes(info));
  split.containers.resize(has_names ? split.part_count : 0);
  for (const std::string& name : split.containers) {
    append(answer, asBytes(name + '\0'));
  }
  if (is_virtual) {
    Bytes identifier = carrier.stored.part_identifier;
    identifier.resize(kPartIdentifierSize);  // It is drawn with the first key.
    append(answer, identifier);
  }
  answer.resize(answer.size() + kSplitInfoSlack);
  return output.write(answer);
}

std::vector<std::string> parts_to_delete(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const current_params& carrier,
                                         Flags<AcquireFlag> flags, const PasswordRecord* password) {
  // A short name may mean another container by now.
  const bool may_ask = !flags.has(AcquireFlag::Silent) && !carrier.layer.settings.short_container_names;
  // Other containers go only on the word of one who has shown the container's own password.
  const std::optional<PasswordRecord> held =
      password != nullptr ? std::optional{*password} : GetMyPassword(carrier, AuthKind::Container);
  const bool holds_password = held && held->code.method() == AuthMethod::Software;
  if (may_ask && holds_password && carrier.stored.kind == ContainerKind::Split && carrier.stored.part_info &&
      carrier_delete_parts(call, container)) {
    return carrier.stored.part_info->containers;
  }
  return {};
}

void delete_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                  const std::vector<std::string>& names) {
  car_release_reader(carrier);
  Flags<AcquireFlag> flags = AcquireFlag::DeleteKeyset;
  flags.set(AcquireFlag::MachineKeyset, carrier.is_machine());
  for (const std::string& name : names) {
    // An empty name would mean the default container.
    if (!name.empty()) {
      static_cast<void>(open_carrier(call, container, name, flags));
    }
  }
}

}  // namespace krsdk::csp
