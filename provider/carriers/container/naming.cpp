#include "provider/carriers/container/naming.h"

#include "platform/text.h"
#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/modules/description.h"
#include "provider/carriers/modules/reader_list.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/folders.h"
#include "provider/containers/format/header_file.h"
#include "provider/containers/format/small_files.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

std::string name_in_header(const current_params& carrier, const ParsedHeader& parsed) {
  if (const auto* classic = std::get_if<GostKeyContainer>(&parsed.header)) {
    return classic->content.container_name.value_or("");
  }
  const std::string& name = std::get<CspKeyHeader>(parsed.header).tbs_header.container_name;
  return name.empty() && !carrier.kind.has(CarrierKind::FolderIsContainerName) ? carrier.names().folder : name;
}

Expected<std::string> valid_name(std::string_view stored) {
  std::optional<std::string> name = asn_get_container_name(stored);
  if (!name || name->empty()) {
    return NTE_BAD_KEYSET;
  }
  return *std::move(name);
}

Status refresh_names(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.reports_unique_names()) {
    ASSIGN_OR_RETURN(const std::string unique, get_unique_number(call, container, carrier));
    carrier.change_names([&](CarrierNames& names) { names.media_unique = unique; });
  }
  if (!carrier.is_reader_only() && !carrier.kind.has(CarrierKind::FolderIsContainerName) && !carrier.is_new()) {
    ASSIGN_OR_RETURN(const std::string name, get_carrier_name(call, container, carrier));
    carrier.change_names([&](CarrierNames& names) { names.container = name; });
  }
  return {};
}

/// On some carriers the name file exists before the container does, and cannot grow.
Status check_name_file_size(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                            const std::string& folder) {
  ASSIGN_OR_RETURN(const Bytes image, format_name(carrier.names().container));
  if (!folder.empty()) {
    RETURN_IF_FAILED(car_folder_open(call, container, carrier, FolderAccess::Open, folder));
  }
  const Expected<std::size_t> room = car_file_length_by_id(call, container, carrier, ContainerFile::Name);
  RETURN_IF_FAILED(car_folder_close(carrier));
  if (room.failed()) {
    return room.status() == ERROR_FILE_NOT_FOUND ? Status{} : room.status();
  }
  return *room != 0 && *room < image.size() ? SCARD_E_CARD_UNSUPPORTED : ERROR_SUCCESS;
}

}  // namespace

Expected<std::string> get_formatted_carrier_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, Flags<NameFormat> format) {
  if (carrier.is_reader_only() && format != NameFormat::FullyQualified) {
    return NTE_BAD_FLAGS;
  }
  RETURN_IF_FAILED(refresh_names(call, container, carrier));
  std::string name = carrier.names().container;
  if (format.has(NameFormat::Unique)) {
    ASSIGN_OR_RETURN(name, make_unique_name(carrier.names()));
  }
  if (format.has(NameFormat::FullyQualified)) {
    return make_fqcn_name(carrier.names().reader, name);
  }
  if (name.empty()) {
    return NTE_BAD_FLAGS;
  }
  return name;
}

std::string get_current_reader_name(const current_params& carrier) { return carrier.copy_names().reader; }

Expected<std::string> get_unique_number(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (!carrier.reports_unique_names()) {
    return std::string{};
  }
  return car_unique_get(call, container, carrier);
}

Expected<std::string> get_carrier_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const Expected<std::string> name = read_name(call, container, carrier);
  if (name.ok()) {
    return valid_name(*name);
  }
  // A name file that is there and cannot be read just now must not make its container look nameless, or missing.
  if (name.status() != ERROR_FILE_NOT_FOUND && !is_damaged_file(name.status())) {
    return name;
  }
  const Expected<ParsedHeader> header = read_header_universal(call, container, carrier);
  if (header.status() == ERROR_FILE_NOT_FOUND) {
    return NTE_BAD_KEYSET;
  }
  RETURN_IF_FAILED(traced(header.status(), "read_header"));
  return valid_name(name_in_header(carrier, *header));
}

Expected<std::string> get_container_name_in_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                   current_params& carrier, const std::string& folder) {
  RETURN_IF_FAILED(car_folder_open(call, container, carrier, FolderAccess::Open, folder));
  Expected<std::string> name = get_carrier_name(call, container, carrier);
  RETURN_IF_FAILED(car_folder_close(carrier));
  return name;
}

bool folder_has_changed_hands(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.is_new() || carrier.names().folder.empty()) {
    return false;
  }
  const std::string name = carrier.names().container;
  return get_carrier_name(call, container, carrier).value_or(name) != name;
}

bool does_rdr_match(const SearchPattern& pattern, const SUPSYS_CONTEXT& reader) {
  const Expected<std::string> type = rdr_info_carrier_type(reader);
  const Expected<std::string> name = supsys_register_name(reader);
  if (type.failed() || name.failed()) {
    return false;
  }
  const auto fits = [](const std::string& wanted, const std::string& actual) {
    return wanted.empty() || equalIgnoringCase(wanted, actual);
  };
  const CarrierNames& names = pattern.names;
  if (names.carrier_type.empty() && names.reader.empty()) {
    return fits(pattern.default_reader, *name);
  }
  return fits(names.carrier_type, *type) && fits(names.reader, *name);
}

Status check_contname_restrictions(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                   const std::string& folder) {
  if (carrier.names().container.empty()) {
    return {};
  }
  if (carrier.kind.has(CarrierKind::FolderIsContainerName)) {
    return carrier.kind.has(CarrierKind::MakesFolders) ? ERROR_SUCCESS : SCARD_E_CARD_UNSUPPORTED;
  }
  if (carrier.kind.has(CarrierKind::LimitedNameFile)) {
    return check_name_file_size(call, container, carrier, folder);
  }
  return carrier.names().container.size() <= kMaxContainerNameLength ? ERROR_SUCCESS : SCARD_E_CARD_UNSUPPORTED;
}

Status kcar_get_container_name(const current_params& carrier, const OutputBuffer& output) {
  const CarrierNames names = carrier.copy_names();
  if (names.container.empty() && !names.reader_only) {
    return NTE_BAD_KEY_STATE;
  }
  return output.write_text(names.container);
}

Expected<std::string> kcar_get_unique_name(const current_params& carrier) {
  return make_unique_name(carrier.copy_names());
}

Status kcar_get_fqcn(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const OutputBuffer& output) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  // Formatting takes over the stored name, after which this object would pass for the other container.
  if (folder_has_changed_hands(call, container, carrier)) {
    return NTE_BAD_KEYSET;
  }
  ASSIGN_OR_RETURN(const std::string name,
                   get_formatted_carrier_name(call, container, carrier, NameFormat::FullyQualified));
  return output.write_text(name);
}

Status make_reader_name_ascii(current_params& carrier, const OutputBuffer& output) {
  const CarrierLock lock{carrier};
  if (!carrier.reader_has(ReaderFeature::Removable)) {
    return NTE_NOT_SUPPORTED;
  }
  return output.write_text(carrier.names().reader);
}

Expected<std::string> enc_get_container_name(const current_params& carrier) {
  const CarrierNames names = carrier.copy_names();
  if (names.container.empty()) {
    return names.reader_only ? SCARD_E_NO_KEY_CONTAINER : NTE_BAD_KEY_STATE;
  }
  return names.container;
}

Expected<std::string> enc_get_unique_name(const current_params& carrier) {
  const CarrierNames names = carrier.copy_names();
  if (names.reader_only) {
    return SCARD_E_NO_KEY_CONTAINER;
  }
  return make_unique_name(names);
}

Expected<std::string> auth_get_some_name(const current_params& carrier, ReferenceName kind) {
  const bool plain = kind == ReferenceName::Container ||
                     (kind == ReferenceName::AsConfigured && carrier.layer.settings.short_container_names);
  return plain ? enc_get_container_name(carrier) : enc_get_unique_name(carrier);
}

bool auth_compare_name(const current_params& carrier, std::string_view name) {
  return !name.empty() &&
         (enc_get_unique_name(carrier).value_or("") == name || enc_get_container_name(carrier).value_or("") == name);
}

}  // namespace krsdk::csp
