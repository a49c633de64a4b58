#include "provider/capi/entry.h"
#include "provider/keys/blobs/export_key.h"
#include "provider/keys/blobs/import_key.h"
#include "provider/keys/blobs/user_key.h"
#include "provider/keys/key_operations.h"
#include "provider/keys/session/encryption.h"
#include "provider/keys/session/session_key.h"

using namespace krsdk;
using namespace krsdk::csp;

bool CryptGenKey(HCRYPTPROV context, ALG_ID algorithm, std::uint32_t flags, HCRYPTKEY* key) {
  return enter_with<CRYPT_CONTAINER>(context, [&](Operation& operation, CRYPT_CONTAINER& container) -> Status {
    RETURN_IF_FAILED(require_argument(key != nullptr));
    return operation.hand_out(GenKey(operation.call, container, algorithm, flags), *key);
  });
}

bool CryptGetUserKey(HCRYPTPROV context, std::uint32_t keySpec, HCRYPTKEY* key) {
  return enter_with<CRYPT_CONTAINER>(context, [&](Operation& operation, CRYPT_CONTAINER& container) -> Status {
    RETURN_IF_FAILED(require_argument(key != nullptr));
    return operation.hand_out(OpenUserKey(operation.call, container, keySpec), *key);
  });
}

bool CryptDeriveKey(HCRYPTPROV context, ALG_ID algorithm, HCRYPTHASH hash, std::uint32_t flags, HCRYPTKEY* key) {
  return enter_with<CRYPT_CONTAINER>(context, [&](Operation& operation, CRYPT_CONTAINER& container) -> Status {
    RETURN_IF_FAILED(require_argument(hash != 0 && key != nullptr));
    ASSIGN_OR_RETURN(const auto source, operation.optional_hash(hash));
    return operation.hand_out(CreateSessionKey(operation.call, container, {algorithm, flags}, *source), *key);
  });
}

bool CryptImportKey(HCRYPTPROV context, const std::uint8_t* blob, std::uint32_t blobLength, HCRYPTKEY importKey,
                    std::uint32_t flags, HCRYPTKEY* key) {
  return enter_with<CRYPT_CONTAINER>(context, [&](Operation& operation, CRYPT_CONTAINER& container) -> Status {
    RETURN_IF_FAILED(require_argument(key != nullptr));
    ASSIGN_OR_RETURN(const auto unwrapping_key, operation.optional_key(importKey));
    const ByteView input{blob, blob != nullptr ? blobLength : 0};
    const Status result =
        operation.hand_out(ImportKey(operation.call, container, input, unwrapping_key.get(), flags), *key);
    // Callers of this function know no code for the state of a key.
    return result == NTE_BAD_KEY_STATE ? Status{NTE_FAIL} : result;
  });
}

bool CryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, std::uint32_t blobType, std::uint32_t flags,
                    std::uint8_t* output, std::uint32_t* length) {
  return enter_with<CRYPT_KEY>(key, [&](Operation& operation, CRYPT_KEY& object) -> Status {
    ASSIGN_OR_RETURN(const OutputBuffer buffer, output_of(output, length));
    ASSIGN_OR_RETURN(const auto wrapping_key, operation.optional_key(exportKey));
    return ExportKey(operation.call, operation.container, object, wrapping_key.get(), blobType, flags, buffer);
  });
}

bool CryptDuplicateKey(HCRYPTKEY key, std::uint32_t* reserved, std::uint32_t flags, HCRYPTKEY* copy) {
  return enter_with<CRYPT_KEY>(key, [&](Operation& operation, CRYPT_KEY& object) -> Status {
    RETURN_IF_FAILED(require_argument(reserved == nullptr && copy != nullptr));
    RETURN_IF_FAILED(require_no_flags(flags));
    return operation.hand_out(DuplicateKey(object), *copy);
  });
}

bool CryptGetKeyParam(HCRYPTKEY key, std::uint32_t parameter, void* output, std::uint32_t* length,
                      std::uint32_t flags) {
  return enter_with<CRYPT_KEY>(key, [&](Operation& operation, CRYPT_KEY& object) -> Status {
    RETURN_IF_FAILED(require_no_flags(flags));
    ASSIGN_OR_RETURN(const OutputBuffer buffer, output_of(output, length));
    return GetKeyParam(operation.call, operation.container, object, parameter, buffer);
  });
}

bool CryptSetKeyParam(HCRYPTKEY key, std::uint32_t parameter, const void* value, std::uint32_t flags) {
  return enter_with<CRYPT_KEY>(key, [&](Operation& operation, CRYPT_KEY& object) {
    return SetKeyParam(operation.call, operation.container, object, parameter, value, flags);
  });
}

bool CryptDestroyKey(HCRYPTKEY key) {
  return enter([&] { return remove_handle<CRYPT_KEY>(key); });
}

bool CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, std::uint32_t flags, std::uint8_t* data,
                  std::uint32_t* length, std::uint32_t capacity) {
  return enter_with<CRYPT_KEY>(key, [&](Operation& operation, CRYPT_KEY& object) -> Status {
    RETURN_IF_FAILED(require_argument(length != nullptr));
    RETURN_IF_FAILED(require_no_flags(flags));
    ASSIGN_OR_RETURN(const auto plain_text_hash, operation.optional_hash(hash));
    const MutableByteView buffer{data, data != nullptr ? capacity : 0};
    return EncryptBlockData(operation.call, operation.container, object, plain_text_hash.get(), final, buffer, *length);
  });
}

bool CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, std::uint32_t flags, std::uint8_t* data,
                  std::uint32_t* length) {
  return enter_with<CRYPT_KEY>(key, [&](Operation& operation, CRYPT_KEY& object) -> Status {
    if (length == nullptr || (data == nullptr && *length != 0)) {
      return NTE_BAD_DATA;
    }
    RETURN_IF_FAILED(require_no_flags(flags));
    ASSIGN_OR_RETURN(const auto plain_text_hash, operation.optional_hash(hash));
    ASSIGN_OR_RETURN(*length, DecryptBlockData(operation.call, operation.container, object, plain_text_hash.get(),
                                               final, {data, *length}));
    return {};
  });
}
