#pragma once

#include <krsdk/csp/reader_module.h>

#include "provider/carriers/modules/context.h"
#include "provider/support/trace.h"

// The steps that the operations of the reader API share. Each ends by tracing its result under its own name.

namespace krsdk::csp {

template <typename Result>
Result reported(Result result, const char* operation = __builtin_FUNCTION(), int line = __builtin_LINE()) {
  const std::uint32_t code = status_of(result).code();
  write_trace(TSupportDbContext::Provider, TraceLevel::Call, operation, line, "res: 0x{:x}",
              fmt::make_format_args(code));
  return result;
}

/// The record as the module has left it.
template <typename Record>
Expected<Record> exchange_record(const SUPSYS_CONTEXT& reader, std::uint32_t code, Record record = {}) {
  RETURN_IF_FAILED(supsys_call(reader, code, &record));
  return record;
}

template <typename Record>
Status send_record(const SUPSYS_CONTEXT& reader, std::uint32_t code, Record record) {
  return supsys_call(reader, code, &record);
}

template <typename Value>
Expected<Value> query_parameter(const SUPSYS_CONTEXT& reader, ReaderParameter parameter, Value value = {}) {
  RETURN_IF_FAILED(send_record(reader, READER_FUN_GET_PARAM, ParameterQuery{parameter, &value}));
  return value;
}

constexpr Status transfer_answer(Status answer) { return answer == READER_TRANSFER_ENDED ? Status{} : answer; }

}  // namespace krsdk::csp
