#include "provider/carriers/container/enumeration.h"

#include <deque>
#include <utility>

#include "platform/base/ownership.h"
#include "platform/text.h"
#include "provider/carriers/container/applet_check.h"
#include "provider/carriers/container/carrier_choice.h"
#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/modules/description.h"
#include "provider/carriers/parameters/container_parameters.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/folders.h"
#include "provider/containers/load/header.h"

namespace krsdk::csp {
namespace {

constexpr std::string_view kNoMedia = "NO_MEDIA";
constexpr std::string_view kNoUniqueName = "NO_UNIQUE";

// The information bytes of a container.
constexpr std::uint8_t kInFolder = 2;
constexpr std::uint8_t kExportable = 0x01;
constexpr std::uint8_t kReaderHasIcons = 0x02;

/// Steps through the readers of a list, and through the applets of the carrier in each.
class ReaderWalk {
 public:
  ReaderWalk(ReaderListRef readers, ModuleFilter filter, Flags<AcquireFlag> flags)
      : readers_{std::move(readers)}, find_{supsys_find_open(*readers_->registry, std::move(filter))}, flags_{flags} {}

  /// Null before the first reader and after the last.
  current_params* carrier() const { return scratch_.get(); }

  /// Passes over readers of another type than the one that the provider is bound to.
  bool next_reader(CSP_CALL_CTX& call, const CRYPT_CONTAINER& container) {
    CarrierLayer& layer = carrier_layer(call);
    const std::string bound =
        layer.sessions.car_media_type_get(container.carrier_session_id, container.provider_name).value_or("");
    scratch_.reset();
    next_applet_ = 0;
    for (auto reader = supsys_find_next(find_); reader.ok(); reader = supsys_find_next(find_)) {
      auto scratch = std::make_shared<current_params>(layer, flags_, CarrierNames{}, readers_,
                                                      get_start_auth_positions(layer, flags_));
      scratch->attach_reader(*std::move(reader));
      const CarrierNames& names = scratch->names();
      if (!names.reader.empty() && !names.carrier_type.empty() &&
          (bound.empty() || equalIgnoringCase(bound, names.carrier_type))) {
        scratch_ = std::move(scratch);
        return true;
      }
    }
    return false;
  }

  bool connect(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
    const bool connected = connect_candidate(call, container, *scratch_, flags_).ok();
    if (!connected) {
      scratch_->applet_count = 0;
    }
    return connected;
  }

  /// Selects the next applet of the connected carrier that the session may use.
  bool next_applet(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
    while (scratch_ && next_applet_ < scratch_->applet_count) {
      scratch_->change_names([](CarrierNames& names) { names.media_unique.clear(); });
      if (car_select_applet(call, container, *scratch_, next_applet_++).ok() &&
          is_valid_applet(call, container, *scratch_, flags_)) {
        return true;
      }
    }
    return false;
  }

  /// The caller may take its time before it asks for the next entry.
  void release_reader() {
    if (scratch_) {
      car_release_reader(*scratch_);
    }
  }

 private:
  ReaderListRef readers_;
  SUPSYS_FIND find_;
  Flags<AcquireFlag> flags_;
  std::shared_ptr<current_params> scratch_;
  std::uint32_t next_applet_ = 0;
};

/// Writes an entry, or tells a caller without room for it how long an entry can be. A caller who gave no room at all
/// has passed over the entry; one who gave too little gets it at the next step.
Status write_entry(std::string_view entry, std::uint32_t longest, const OutputBuffer& output) {
  if (output.room().size() >= entry.size()) {
    return output.write(asBytes(entry));
  }
  output.set_length(longest);
  return output.room().empty() ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

}  // namespace

class ReaderEnumeration {
 public:
  ReaderEnumeration(ReaderWalk walk, Flags<ReaderEnumFlag> flags) : walk_{std::move(walk)}, flags_{flags} {}

  std::optional<std::string> next(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
    if (kept_) {
      return std::exchange(kept_, std::nullopt);
    }
    const ScopeExit release{[this] { walk_.release_reader(); }};
    const bool with_media = flags_.has(ReaderEnumFlag::Media);
    const bool needs_carrier = flags_.has(ReaderEnumFlag::Connectable);
    if (with_media && walk_.next_applet(call, container)) {
      return entry(medium(call, container));
    }
    while (walk_.next_reader(call, container)) {
      const bool connected = (with_media || needs_carrier) && walk_.connect(call, container);
      if (with_media && walk_.next_applet(call, container)) {
        return entry(medium(call, container));
      }
      if (!needs_carrier || (connected && !with_media)) {
        return entry(kNoMedia);
      }
    }
    return std::nullopt;
  }

  /// Makes `entry` the next one again.
  void keep(std::string entry) { kept_ = std::move(entry); }

 private:
  std::string medium(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) const {
    const std::string unique = get_unique_number(call, container, *walk_.carrier()).value_or(std::string{kNoMedia});
    return unique.empty() ? std::string{kNoUniqueName} : unique;
  }

  std::string entry(std::string_view media) const {
    const current_params& carrier = *walk_.carrier();
    std::string text = supsys_register_name(*carrier.reader).value_or("") + '\0' + carrier.names().reader + '\0';
    if (flags_.has(ReaderEnumFlag::Media)) {
      text += std::string{media} + '\0';
    }
    return text + static_cast<char>(get_carrier_flags(carrier).rawValue());
  }

  ReaderWalk walk_;
  Flags<ReaderEnumFlag> flags_;
  std::optional<std::string> kept_;
};

class ContainerEnumeration {
 public:
  ContainerEnumeration(ReaderWalk walk, Flags<ContainerEnumFlag> initial_flags)
      : flags{initial_flags}, walk_{std::move(walk)} {}

  std::optional<ContainerEntry> next(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
    if (kept_) {
      return std::exchange(kept_, std::nullopt);
    }
    const ScopeExit release{[this] { walk_.release_reader(); }};
    while (true) {
      std::optional<ContainerEntry> entry;
      if (!folders_.empty()) {
        entry = describe_next_folder(call, container);
      } else if (walk_.next_applet(call, container)) {
        entry = enter_applet(call, container);
      } else if (walk_.next_reader(call, container)) {
        walk_.connect(call, container);
      } else {
        return std::nullopt;
      }
      if (entry) {
        return entry;
      }
    }
  }

  /// Makes `entry` the next one again.
  void keep(ContainerEntry entry) { kept_ = std::move(entry); }

  Flags<ContainerEnumFlag> flags;

 private:
  /// Lists the applet's folders, or describes its single container if it has none.
  std::optional<ContainerEntry> enter_applet(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
    current_params& carrier = *walk_.carrier();
    if (!carrier.kind.has(CarrierKind::Folders)) {
      return describe(call, container, {});
    }
    if (Expected<FolderEnumeration> listing = car_folder_enum_open(call, container, carrier); listing.ok()) {
      const auto next_folder = [&] { return car_folder_enum_next(call, container, carrier, *listing); };
      for (Expected<std::string> folder = next_folder(); folder.ok(); folder = next_folder()) {
        folders_.push_back(*std::move(folder));
      }
    }
    return std::nullopt;
  }

  std::optional<ContainerEntry> describe_next_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
    current_params& carrier = *walk_.carrier();
    const std::string folder = std::move(folders_.front());
    folders_.pop_front();
    if (car_folder_open(call, container, carrier, FolderAccess::Open, folder).failed()) {
      return std::nullopt;
    }
    const ScopeExit close{[&carrier] { static_cast<void>(car_folder_close(carrier)); }};

    Information information{kInFolder, carrier.reader_has(ReaderFeature::Icons) ? kReaderHasIcons : std::uint8_t{0}};
    const bool filtered = carrier.layer.settings.filter_enum_by_provider_type.value_or(
        flags.has(ContainerEnumFlag::FilterByProviderType));
    const bool has_header = !carrier.reader_has(ReaderFeature::VirtualSplitKey);
    if (has_header && (filtered || (flags.has(ContainerEnumFlag::Information) && !carrier.is_functional()))) {
      const Expected<FKCKCRead> header =
          read_header_info(call, container, carrier, filtered ? AlgorithmFilter::ProviderType : AlgorithmFilter::Any);
      if (header.failed()) {
        return std::nullopt;
      }
      if (header->keys.has_keys && header->keys.primary.attributes.has(KeyAttribute::Exportable)) {
        information.back() |= kExportable;
      }
    }
    return describe(call, container, information);
  }

  using Information = decltype(ContainerEntry::information);

  std::optional<ContainerEntry> describe(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, Information information) {
    Flags<NameFormat> format;
    format.set(NameFormat::Unique, flags.has(ContainerEnumFlag::Unique));
    format.set(NameFormat::FullyQualified, flags.has(ContainerEnumFlag::FullyQualified));
    Expected<std::string> name = get_formatted_carrier_name(call, container, *walk_.carrier(), format);
    if (name.failed()) {
      return std::nullopt;
    }
    return ContainerEntry{*std::move(name), walk_.carrier()->names(), information};
  }

  ReaderWalk walk_;
  std::deque<std::string> folders_;
  std::optional<ContainerEntry> kept_;
};

Expected<std::shared_ptr<ReaderEnumeration>> kcar_enum_readers_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                    Flags<ReaderEnumFlag> flags) {
  constexpr Flags<ReaderEnumFlag> kKnown{ReaderEnumFlag::First, ReaderEnumFlag::Next, ReaderEnumFlag::Media,
                                         ReaderEnumFlag::Connectable};
  if (!kKnown.has(flags)) {
    return NTE_BAD_FLAGS;
  }
  ASSIGN_OR_RETURN(ReaderListRef readers, carrier_layer(call).reader_lists.kcar_open_rdr_list());
  return std::make_shared<ReaderEnumeration>(ReaderWalk{std::move(readers), {}, container.flags}, flags);
}

Status kcar_enum_readers_next(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ReaderEnumeration& enumeration,
                              const OutputBuffer& output) {
  std::optional<std::string> entry = enumeration.next(call, container);
  if (!entry) {
    return ERROR_NO_MORE_ITEMS;
  }
  const Status written = write_entry(*entry, kMaxReaderEntryLength, output);
  if (written == ERROR_MORE_DATA) {
    enumeration.keep(*std::move(entry));
  }
  return written;
}

Expected<std::shared_ptr<ContainerEnumeration>> kcar_enum_containers_open(CSP_CALL_CTX& call,
                                                                          CRYPT_CONTAINER& container,
                                                                          Flags<ContainerEnumFlag> flags) {
  if (!container.carrier) {
    return ins_kcar_enum_containers_open(call, flags, {});
  }
  return ins_kcar_enum_containers_open(
      call, flags, [only = get_current_reader_name(*container.carrier)](const SUPSYS_CONTEXT& reader) {
        return equalIgnoringCase(supsys_register_name(reader).value_or(""), only);
      });
}

Expected<std::shared_ptr<ContainerEnumeration>> ins_kcar_enum_containers_open(CSP_CALL_CTX& call,
                                                                              Flags<ContainerEnumFlag> flags,
                                                                              ModuleFilter filter) {
  ASSIGN_OR_RETURN(ReaderListRef readers, carrier_layer(call).reader_lists.kcar_open_rdr_list());
  Flags<AcquireFlag> owner;
  owner.set(AcquireFlag::MachineKeyset, flags.has(ContainerEnumFlag::Machine));
  return std::make_shared<ContainerEnumeration>(ReaderWalk{std::move(readers), std::move(filter), owner}, flags);
}

std::optional<ContainerEntry> next_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                             ContainerEnumeration& enumeration) {
  return enumeration.next(call, container);
}

Status kcar_enum_containers_next(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ContainerEnumeration& enumeration,
                                 const OutputBuffer& output) {
  std::optional<ContainerEntry> entry = enumeration.next(call, container);
  if (!entry) {
    return ERROR_NO_MORE_ITEMS;
  }
  const Flags<ContainerEnumFlag> flags = enumeration.flags;
  std::string text = entry->formatted_name + '\0';
  if (flags.has(ContainerEnumFlag::Unique)) {
    const CarrierNames& names = entry->names;
    text +=
        flags.has(ContainerEnumFlag::FullyQualified) ? make_fqcn_name(names.reader, names.container) : names.container;
    text += '\0';
  }
  if (flags.has(ContainerEnumFlag::Information)) {
    text += asText(entry->information);
  }
  const Status written = write_entry(text, kcar_enum_containers_get_maxlen(flags), output);
  if (written == ERROR_MORE_DATA) {
    enumeration.keep(*std::move(entry));
  }
  return written;
}

std::uint32_t kcar_enum_containers_get_maxlen(Flags<ContainerEnumFlag> flags) {
  const std::size_t names = flags.has(ContainerEnumFlag::Unique) ? 2 : 1;
  const std::size_t information = flags.has(ContainerEnumFlag::Information) ? sizeof ContainerEntry::information : 0;
  return static_cast<std::uint32_t>(names * (kMaxUniqueNameLength + 1) + information);
}

Flags<ContainerEnumFlag> kcar_enum_containers_get_flags(const ContainerEnumeration& enumeration) {
  return enumeration.flags;
}

void kcar_enum_containers_set_flag(ContainerEnumeration& enumeration, Flags<ContainerEnumFlag> flag) {
  enumeration.flags.set(flag);
}

}  // namespace krsdk::csp
