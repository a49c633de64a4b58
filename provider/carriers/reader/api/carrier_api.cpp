#include "provider/carriers/reader/api/carrier_api.h"

#include <algorithm>

#include "platform/base/byte_order.h"
#include "provider/carriers/reader/api/answers.h"

namespace krsdk::csp {
namespace {

int is_same_carrier_type(const char* expected, SUPSYS_CONTEXT* candidate) {
  if (expected == nullptr) {
    return 0;
  }
  const auto type = candidate != nullptr ? rdr_info_carrier_type(*candidate) : ERROR_INVALID_PARAMETER;
  if (type.failed()) {
    return 1;
  }
  return *type == expected ? 0 : -1;
}

Expected<std::uint32_t> rdr_connect_carrier_ex(const SUPSYS_CONTEXT& reader, bool format) {
  ConnectCarrierRequest request{format ? 1U : 0U, reader.owner ? reader.owner->media() : nullptr, 1, nullptr, nullptr};
  const auto type = rdr_info_carrier_type(reader);
  if (type.ok()) {
    request.is_same_carrier_type = is_same_carrier_type;
    request.carrier_type = type->c_str();
  }
  RETURN_IF_FAILED(reported(optional_answer(supsys_call(reader, READER_FUN_CONNECT_CARRIER, &request))));
  return std::max(request.applet_count, 1U);
}

Expected<ContainerParameter> container_parameter(std::uint32_t number, ByteView value) {
  constexpr std::array<std::uint32_t, 3> kByteStrings{8, 15, 21};
  constexpr std::array<std::uint32_t, 6> kTexts{9, 10, 11, 12, 13, 14};
  constexpr std::array<std::uint32_t, 2> kWords{16, 22};
  const auto is_among = [number](const auto& numbers) {
    return std::count(numbers.begin(), numbers.end(), number) > 0;
  };

  if (is_among(kByteStrings)) {
    return ContainerParameter{number, value.size(), value.data()};
  }
  if (is_among(kTexts) && !value.empty()) {
    return ContainerParameter{number, value.size() - 1, value.data()};
  }
  if (is_among(kWords) && value.size() == sizeof(std::uint32_t)) {
    return ContainerParameter{number, loadLittleEndian<std::uint32_t>(value), nullptr};
  }
  return ERROR_INVALID_PARAMETER;
}

}  // namespace

Status rdr_lock(const SUPSYS_CONTEXT& reader, CallerRecord caller) {
  return reported(optional_answer(send_record(reader, READER_FUN_LOCK, caller)));
}

Status rdr_unlock(const SUPSYS_CONTEXT& reader) {
  trace_call("(...)");
  return supsys_call(reader, READER_FUN_UNLOCK);
}

Status rdr_local_machine(const SUPSYS_CONTEXT& reader, bool machine) {
  return reported(optional_answer(send_record<std::uint32_t>(reader, READER_FUN_LOCAL_MACHINE, machine ? 1 : 0)));
}

Status rdr_select_applet(const SUPSYS_CONTEXT& reader, std::uint32_t applet) {
  return reported(optional_answer(send_record(reader, READER_FUN_SELECT_APPLET, applet)));
}

Expected<std::uint32_t> rdr_connect_carrier(const SUPSYS_CONTEXT& reader) {
  return rdr_connect_carrier_ex(reader, /*format=*/false);
}

Expected<std::uint32_t> rdr_format_carrier(const SUPSYS_CONTEXT& reader) {
  return rdr_connect_carrier_ex(reader, /*format=*/true);
}

Status rdr_disconnect_carrier(const SUPSYS_CONTEXT& reader) {
  return reported(supsys_call(reader, READER_FUN_DISCONNECT_CARRIER));
}

Status rdr_set_provider_callbacks(const SUPSYS_CONTEXT& reader, const CARRIER_PROVIDER_CALLBACKS& callbacks,
                                  const CallerRecord& caller) {
  return reported(send_record(reader, READER_FUN_SET_CALLBACKS, CallbacksRequest{caller, callbacks}));
}

Expected<Flags<CarrierKind>> rdr_get_universal_flags(const SUPSYS_CONTEXT& reader) {
  return reported(query_parameter<Flags<CarrierKind>>(reader, ReaderParameter::UniversalFlags));
}

Expected<Flags<FkcFlag>> rdr_get_fkc_flags(const SUPSYS_CONTEXT& reader) {
  return reported(query_parameter<Flags<FkcFlag>>(reader, ReaderParameter::FkcFlags));
}

Expected<std::uint32_t> rdr_get_container_level(const SUPSYS_CONTEXT& reader) {
  return reported(query_parameter<std::uint32_t>(reader, ReaderParameter::ContainerLevel));
}

Status rdr_set_container_param(const SUPSYS_CONTEXT& reader, std::uint32_t number, ByteView value) {
  const auto parameter = container_parameter(number, value);
  return reported(parameter.ok() ? send_record(reader, READER_FUN_SET_PARAM, *parameter) : parameter.status());
}

Expected<std::string> rdr_unique_get(const SUPSYS_CONTEXT& reader) {
  auto name = receive_text([&](TextBuffer& buffer) { return supsys_call(reader, READER_FUN_UNIQUE, &buffer); },
                           kMaxUniqueLength);
  if (name.ok()) {
    name->resize(std::min(name->find('\0'), name->size()));  // A module may leave the length at the capacity.
  }
  return reported(std::move(name));
}

Expected<std::string> rdr_get_user_defined_name(const SUPSYS_CONTEXT& reader) {
  auto name = supsys_call_for_text(reader, READER_FUN_USER_DEFINED_NAME);
  if (name.ok() && name->empty()) {
    name = ERROR_NOT_SUPPORTED;
  }
  return reported(std::move(name));
}

Expected<std::string> rdr_get_applet_text_info(const SUPSYS_CONTEXT& reader) {
  return reported(supsys_call_for_text(reader, READER_FUN_APPLET_TEXT_INFO));
}

Status rdr_get_random(const SUPSYS_CONTEXT& reader, MutableByteView output) {
  return reported(send_record(reader, READER_FUN_RANDOM, ByteBuffer{output.size(), output.data()}));
}

Expected<std::uint32_t> rdr_get_hardware_store_flags(const SUPSYS_CONTEXT& reader) {
  return reported(exchange_record<std::uint32_t>(reader, READER_FUN_GET_STORE_FLAGS));
}

Status rdr_set_hardware_store_flags(const SUPSYS_CONTEXT& reader, std::uint32_t flags) {
  return reported(send_record(reader, READER_FUN_SET_STORE_FLAGS, flags));
}

Expected<std::uint64_t> rdr_get_free_space(const SUPSYS_CONTEXT& reader) {
  return reported(exchange_record<std::uint64_t>(reader, READER_FUN_FREE_SPACE));
}

}  // namespace krsdk::csp
