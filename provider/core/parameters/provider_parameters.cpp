#include "provider/core/parameters/provider_parameters.h"

#include "provider/core/parameters/tables.h"
#include "provider/core/provider.h"

namespace krsdk::csp {
namespace {

using Need = ParameterNeed;

template <typename Request>
Status run(const ParameterRow<Request>& row, const Request& request, bool has_value) {
  if (request.flags != 0 && !row.needs.has(Need::OwnFlags)) {
    return NTE_BAD_FLAGS;
  }
  if (row.needs.has(Need::Value) && !has_value) {
    return NTE_BAD_DATA;
  }
  if (row.needs.has(Need::Container) && request.container.carrier == nullptr) {
    return NTE_BAD_KEYSET;
  }
  if (row.needs.has(Need::CarrierLayer)) {
    RETURN_IF_FAILED(init_carrier_context(request.call));
    init_carrier_session_id(request.container);
  }
  return row.handle(request);
}

template <typename Request>
Status dispatch(std::span<const ParameterRow<Request>> ParameterTable::*rows, std::uint32_t parameter,
                const Request& request, bool has_value) {
  for (const auto& table : {context_parameters(), pin_parameters(), container_parameters(), enumeration_parameters()}) {
    for (const ParameterRow<Request>& row : table.*rows) {
      if (row.parameter == parameter) {
        return run(row, request, has_value);
      }
    }
  }
  return NTE_BAD_TYPE;
}

}  // namespace

Status GetProvParam(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t parameter, OutputBuffer output,
                    std::uint32_t flags) {
  return dispatch(&ParameterTable::getters, parameter, GetRequest{call, container, output, flags}, false);
}

Status SetProvParams(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t parameter, const void* value,
                     std::uint32_t flags) {
  return dispatch(&ParameterTable::setters, parameter, SetRequest{call, container, value, flags}, value != nullptr);
}

}  // namespace krsdk::csp
