#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <krsdk/csp/parameters.h>
#include <krsdk/flags.h>

#include "provider/core/container.h"
#include "provider/support/output_buffer.h"

// Each topic lists the provider parameters that it answers.

namespace krsdk::csp {

/// What the dispatcher sees to before a handler runs.
enum class ParameterNeed : std::uint8_t {
  Nothing = 0,
  Value = 0x01,
  OwnFlags = 0x02,      ///< The handler takes flags. Without this there may be none.
  CarrierLayer = 0x04,  ///< The layer, and the context's session identifier.
  Container = 0x08,     ///< An open container; `NTE_BAD_KEYSET` without one.
};

struct GetRequest {
  CSP_CALL_CTX& call;
  CRYPT_CONTAINER& container;
  OutputBuffer output;
  std::uint32_t flags;

  Status answer(const Expected<std::string>& text) const {
    return text.ok() ? output.write_text(*text) : text.status();
  }
  Status answer(const Expected<Bytes>& bytes) const { return bytes.ok() ? output.write(*bytes) : bytes.status(); }
  template <typename Record>
  Status answer(const Expected<Record>& record) const {
    return record.ok() ? output.write_object(*record) : record.status();
  }
};

struct SetRequest {
  CSP_CALL_CTX& call;
  CRYPT_CONTAINER& container;
  const void* value;
  std::uint32_t flags;

  const char* text() const { return static_cast<const char*>(value); }
};

template <typename Request>
struct ParameterRow {
  std::uint32_t parameter;
  Flags<ParameterNeed> needs;
  Status (*handle)(const Request& request);
};

using Getter = ParameterRow<GetRequest>;
using Setter = ParameterRow<SetRequest>;

struct ParameterTable {
  std::span<const Getter> getters;
  std::span<const Setter> setters;
};

ParameterTable context_parameters();
ParameterTable container_parameters();
ParameterTable pin_parameters();
ParameterTable enumeration_parameters();

}  // namespace krsdk::csp
