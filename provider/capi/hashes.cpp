#include "provider/capi/entry.h"
#include "provider/keys/hash/hash.h"
#include "provider/keys/pairs/signatures.h"

using namespace krsdk;
using namespace krsdk::csp;

bool CryptCreateHash(HCRYPTPROV context, ALG_ID algorithm, HCRYPTKEY key, std::uint32_t flags, HCRYPTHASH* hash) {
  return enter_with<CRYPT_CONTAINER>(context, [&](Operation& operation, CRYPT_CONTAINER& container) -> Status {
    RETURN_IF_FAILED(require_argument(hash != nullptr));
    RETURN_IF_FAILED(require_no_flags(flags));
    ASSIGN_OR_RETURN(const auto mac_key, operation.optional_key(key));
    return operation.hand_out(CreateHash(operation.call, container, algorithm, mac_key), *hash);
  });
}

bool CryptHashData(HCRYPTHASH hash, const std::uint8_t* data, std::uint32_t length, std::uint32_t flags) {
  return enter_with<CRYPT_COMMON_HASH>(hash, [&](Operation&, CRYPT_COMMON_HASH& object) -> Status {
    RETURN_IF_FAILED(require_no_flags(flags));
    ASSIGN_OR_RETURN(const ByteView input, input_of(data, length));
    return object.update(input);
  });
}

bool CryptHashSessionKey(HCRYPTHASH hash, HCRYPTKEY key, std::uint32_t flags) {
  return enter_with<CRYPT_COMMON_HASH>(hash, [&](Operation& operation, CRYPT_COMMON_HASH& object) -> Status {
    RETURN_IF_FAILED(require_argument(key != 0));
    RETURN_IF_FAILED(require_no_flags(flags));
    ASSIGN_OR_RETURN(const auto session_key, operation.optional_key(key));
    return HashSessionKey(operation.call, operation.container, object, *session_key);
  });
}

bool CryptDuplicateHash(HCRYPTHASH hash, std::uint32_t* reserved, std::uint32_t flags, HCRYPTHASH* copy) {
  return enter_with<CRYPT_COMMON_HASH>(hash, [&](Operation& operation, CRYPT_COMMON_HASH& object) -> Status {
    RETURN_IF_FAILED(require_argument(reserved == nullptr && copy != nullptr));
    RETURN_IF_FAILED(require_no_flags(flags));
    return operation.hand_out<CRYPT_COMMON_HASH>(object.duplicate(), *copy);
  });
}

bool CryptGetHashParam(HCRYPTHASH hash, std::uint32_t parameter, void* output, std::uint32_t* length,
                       std::uint32_t flags) {
  return enter_with<CRYPT_COMMON_HASH>(hash, [&](Operation&, CRYPT_COMMON_HASH& object) -> Status {
    RETURN_IF_FAILED(require_no_flags(flags));
    ASSIGN_OR_RETURN(const OutputBuffer buffer, output_of(output, length));
    return GetHashParam(object, parameter, buffer);
  });
}

bool CryptSetHashParam(HCRYPTHASH hash, std::uint32_t parameter, const void* value, std::uint32_t flags) {
  return enter_with<CRYPT_COMMON_HASH>(hash, [&](Operation&, CRYPT_COMMON_HASH& object) -> Status {
    RETURN_IF_FAILED(require_argument(value != nullptr));
    RETURN_IF_FAILED(require_no_flags(flags));
    return object.set_parameter(parameter, value);
  });
}

bool CryptDestroyHash(HCRYPTHASH hash) {
  return enter([&] { return remove_handle<CRYPT_COMMON_HASH>(hash); });
}

bool CryptSignHashA(HCRYPTHASH hash, std::uint32_t keySpec, const char* description, std::uint32_t flags,
                    std::uint8_t* output, std::uint32_t* length) {
  return enter_with<CRYPT_COMMON_HASH>(hash, [&](Operation& operation, CRYPT_COMMON_HASH& object) -> Status {
    RETURN_IF_FAILED(require_argument(description == nullptr));
    RETURN_IF_FAILED(require_no_flags(flags));
    ASSIGN_OR_RETURN(const OutputBuffer buffer, output_of(output, length));
    return SignHash(operation.call, operation.container, object, KeySpec{keySpec}, buffer);
  });
}

bool CryptVerifySignatureA(HCRYPTHASH hash, const std::uint8_t* signature, std::uint32_t length, HCRYPTKEY publicKey,
                           const char* description, std::uint32_t flags) {
  return enter_with<CRYPT_COMMON_HASH>(hash, [&](Operation& operation, CRYPT_COMMON_HASH& object) -> Status {
    RETURN_IF_FAILED(require_argument(description == nullptr && publicKey != 0));
    RETURN_IF_FAILED(require_no_flags(flags));
    ASSIGN_OR_RETURN(const ByteView input, input_of(signature, length));
    ASSIGN_OR_RETURN(const auto key, operation.optional_key(publicKey));
    return VerifySignature(operation.call, operation.container, object, input, *key);
  });
}
