#include "provider/carriers/modules/reader_list.h"

#include "provider/carriers/modules/description.h"
#include "provider/support/config.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::string_view RDR_DEFAULT_RDR = R"(\local\KeyDevices\default)";
constexpr std::string_view RDR_DEFAULT_GLOBAL_RDR = R"(\CONFIG\KeyDevices\default)";

constexpr TextIdRow kCarrierTexts{TextTable::Carrier, 4864, 3};
constexpr std::array RDR_IDS_BASE_ITEMS{TextIdRow{TextTable::Properties, 20480, 60}, kCarrierTexts};
constexpr std::array MEDIA_IDS_BASE_ITEMS{TextIdRow{TextTable::Properties, 20736, 60}, kCarrierTexts};

constexpr ListKind RDR_TABLE{
    .base_path = kReadersSection,
    .title = "reader",
    .prefix_name = "_reader_get_table",
    .group_prefix_name = "_reader_get_group_table",
    .ids = RDR_IDS_BASE_ITEMS,
    .watches_groups = true,
};

constexpr ListKind MEDIA_TABLE{
    .base_path = kMediaSection,
    .title = "media",
    .prefix_name = "_media_get_table",
    .group_prefix_name = "_media_get_group_table",
    .ids = MEDIA_IDS_BASE_ITEMS,
};

class ReaderListOwner final : public ListOwner {
 public:
  ReaderListOwner() : ListOwner{RDR_TABLE} {}

  bool goes_before(const SUPSYS_CONTEXT& added, const SUPSYS_CONTEXT& listed) const override {
    return !reader_has(added, ReaderFeature::ListedLast) ||
           rdr_get_support_flag(listed, ReaderFeature::ListedLast).value_or(true);
  }

  SUPSYS_LIST* media() const override { return media_.get(); }

 private:
  ModuleList media_ = rdr_media_register_start();
};

Expected<std::string> rdr_default_internal_register_name(const SUPSYS_CONTEXT& reader) {
  auto name = support_default_internal_register_name(reader, supsys_connect_current(reader));
  trace_call("res: 0x{:x}", name.status().code());
  return name;
}

}  // namespace

ModuleList rdr_register_start() { return supsys_register_start(std::make_shared<ReaderListOwner>()); }

ModuleList rdr_media_register_start() { return supsys_register_start(std::make_shared<ListOwner>(MEDIA_TABLE)); }

Status rdr_refresh_media_list(const SUPSYS_LIST& readers, Flags<RegistrationFlag> flags) {
  SUPSYS_LIST* media = readers.owner()->media();
  return media != nullptr ? supsys_register_all_ext(*media, flags) : Status{ERROR_INVALID_PARAMETER};
}

Expected<std::string> rdr_info_carrier_type(const SUPSYS_CONTEXT& reader) {
  auto type = supsys_get_string_from_module(reader, READER_FUN_CARRIER_TYPE, kCarrierTypeText);
  if (type.status() == ERROR_NOT_SUPPORTED) {
    type = NTE_PROVIDER_DLL_FAIL;
  } else if (type.ok() && type->size() > kMaxModuleNameLength) {
    type->clear();
  }
  trace_call("res: 0x{:x}", type.status().code());
  return type;
}

Expected<bool> rdr_get_support_flag(const SUPSYS_CONTEXT& reader, ReaderFeature feature) {
  return supsys_flag(reader, FlagGroup::ReaderFeatures, static_cast<unsigned>(feature));
}

bool reader_has(const SUPSYS_CONTEXT& reader, ReaderFeature feature) {
  return rdr_get_support_flag(reader, feature).value_or(false);
}

Expected<ModuleContext> rdr_context_default_get(const SUPSYS_LIST& readers) {
  for (const std::string_view key : {RDR_DEFAULT_RDR, RDR_DEFAULT_GLOBAL_RDR}) {
    const auto name = support_registry_get_string(key);
    if (name.status() == ERROR_FILE_NOT_FOUND || name.status() == ERROR_FILE_INVALID) {
      continue;
    }
    RETURN_IF_FAILED(name);
    if (auto reader = supsys_parse_internal_name(readers, *name); reader.ok()) {
      return reader;
    }
  }
  SUPSYS_FIND find = supsys_find_open(readers);
  auto first = supsys_find_next(find);
  if (first.status() == SCARD_E_READER_UNAVAILABLE) {
    return NTE_PROVIDER_DLL_FAIL;
  }
  return first;
}

Status rdr_context_default_set(const SUPSYS_CONTEXT& reader) {
  ASSIGN_OR_RETURN(const std::string name, rdr_default_internal_register_name(reader));
  return support_registry_put_string(RDR_DEFAULT_RDR, name);
}

}  // namespace krsdk::csp
