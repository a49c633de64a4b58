#include "provider/capi/entry.h"
#include "provider/core/acquire.h"
#include "provider/core/parameters/provider_parameters.h"

using namespace krsdk;
using namespace krsdk::csp;

bool CryptAcquireContextA(HCRYPTPROV* context, const char* container, const char* provider, std::uint32_t providerType,
                          std::uint32_t flags) {
  return enter([&]() -> Status {
    RETURN_IF_FAILED(require_argument(context != nullptr));
    *context = 0;
    const AcquireRequest request{container != nullptr ? container : "", provider != nullptr ? provider : "",
                                 providerType, Flags<AcquireFlag>{flags}};
    ASSIGN_OR_RETURN(*context, CoreAcquireContext(request));
    return {};
  });
}

bool CryptReleaseContext(HCRYPTPROV context, std::uint32_t flags) {
  return enter([&]() -> Status {
    RETURN_IF_FAILED(require_no_flags(flags));
    return remove_handle<CRYPT_CONTAINER>(context);
  });
}

bool CryptGetProvParam(HCRYPTPROV context, std::uint32_t parameter, void* output, std::uint32_t* length,
                       std::uint32_t flags) {
  return enter_with<CRYPT_CONTAINER>(context, [&](Operation& operation, CRYPT_CONTAINER& container) -> Status {
    RETURN_IF_FAILED(require_argument(length != nullptr));
    // Here a length of 0 asks for the size too.
    const bool is_size_query = output == nullptr || *length == 0;
    return GetProvParam(operation.call, container, parameter, {is_size_query ? nullptr : output, *length}, flags);
  });
}

bool CryptSetProvParam(HCRYPTPROV context, std::uint32_t parameter, const void* value, std::uint32_t flags) {
  return enter_with<CRYPT_CONTAINER>(context, [&](Operation& operation, CRYPT_CONTAINER& container) {
    return SetProvParams(operation.call, container, parameter, value, flags);
  });
}

bool CryptGenRandom(HCRYPTPROV context, std::uint32_t length, std::uint8_t* output) {
  return enter_with<CRYPT_CONTAINER>(context, [&](Operation& operation, CRYPT_CONTAINER& container) -> Status {
    RETURN_IF_FAILED(input_of(output, length));
    return PRSGMakeRandom(operation.call, container.generator(), {output, length});
  });
}
