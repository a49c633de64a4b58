#include "provider/support/error_texts.h"

#include <algorithm>
#include <array>

#include <krsdk/csp/catalogue.h>

namespace krsdk::csp {
namespace {

// In the order of their codes, so that a code is found by halves.
constexpr auto kErrorTexts = std::to_array<CatalogueText>({
    {ERROR_SUCCESS, "The operation succeeded."},
    {ERROR_FILE_NOT_FOUND, "The file was not found."},
    {ERROR_PATH_NOT_FOUND, "The path was not found."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for the operation."},
    {ERROR_INVALID_DATA, "The data is not valid."},
    {ERROR_INVALID_DRIVE, "The carrier has no such applet."},
    {ERROR_SHARING_VIOLATION, "The file is being used by another process."},
    {ERROR_WRONG_DISK, "This is not the carrier that is wanted."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_INVALID_PASSWORD, "The password is not correct."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_DISK_FULL, "There is not enough space on the carrier."},
    {ERROR_CALL_NOT_IMPLEMENTED, "The function is not available here."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small."},
    {ERROR_BUSY, "The resource is in use."},
    {ERROR_ALREADY_EXISTS, "It exists already."},
    {ERROR_MORE_DATA, "More data is available than the buffer holds."},
    {ERROR_NO_MORE_ITEMS, "There are no more items."},
    {ERROR_UNHANDLED_EXCEPTION, "An unexpected exception occurred."},
    {ERROR_FILE_INVALID, "The file is no longer valid."},
    {ERROR_NO_UNICODE_TRANSLATION, "The text cannot be converted."},
    {ERROR_INVALID_DLL, "A module is damaged."},
    {ERROR_CANCELLED, "The operation was cancelled."},
    {ERROR_PASSWORD_EXPIRED, "The password has expired."},
    {ERROR_FILE_CORRUPT, "The file is damaged and cannot be read."},
    {ERROR_FUNCTION_FAILED, "The function failed."},
    {ERROR_UNSUPPORTED_TYPE, "The type is not supported."},
    {ERROR_BAD_USERNAME, "The user name is not valid."},
    {ERROR_RESOURCE_NOT_PRESENT, "The resource is not present."},
    {ERROR_INVALID_STATE, "The state has changed, and the operation cannot go on."},
    {NTE_BAD_UID, "The object is not valid."},
    {NTE_BAD_HASH, "The hash is not valid."},
    {NTE_BAD_KEY, "The key is not valid."},
    {NTE_BAD_LEN, "The length is not valid."},
    {NTE_BAD_DATA, "The data is not valid."},
    {NTE_BAD_SIGNATURE, "The signature is not valid."},
    {NTE_BAD_VER, "The version is not valid."},
    {NTE_BAD_ALGID, "The algorithm is not valid."},
    {NTE_BAD_FLAGS, "The flags are not valid."},
    {NTE_BAD_TYPE, "The type is not valid."},
    {NTE_BAD_KEY_STATE, "The key cannot be used in its present state."},
    {NTE_BAD_HASH_STATE, "The hash cannot be used in its present state."},
    {NTE_NO_KEY, "The key does not exist."},
    {NTE_NO_MEMORY, "There is not enough memory for the operation."},
    {NTE_EXISTS, "The object exists already."},
    {NTE_PERM, "Access is denied."},
    {NTE_NOT_FOUND, "The object was not found."},
    {NTE_DOUBLE_ENCRYPT, "The data is encrypted already."},
    {NTE_BAD_PROVIDER, "The provider is not valid."},
    {NTE_BAD_PROV_TYPE, "The provider type is not valid."},
    {NTE_BAD_PUBLIC_KEY, "The public key of the provider is not valid."},
    {NTE_BAD_KEYSET, "The key container does not exist."},
    {NTE_PROV_TYPE_NOT_DEF, "The provider type is not set up."},
    {NTE_PROV_TYPE_ENTRY_BAD, "The setting of the provider type is not valid."},
    {NTE_KEYSET_NOT_DEF, "The key container is not set up."},
    {NTE_KEYSET_ENTRY_BAD, "The key container is damaged."},
    {NTE_PROV_TYPE_NO_MATCH, "The provider is not of the type that was asked for."},
    {NTE_SIGNATURE_FILE_BAD, "The signature of the provider could not be checked."},
    {NTE_PROVIDER_DLL_FAIL, "The provider or one of its modules has failed."},
    {NTE_PROV_DLL_NOT_FOUND, "A module of the provider was not found."},
    {NTE_BAD_KEYSET_PARAM, "A parameter of the key container is not valid."},
    {NTE_FAIL, "An internal error occurred."},
    {NTE_SYS_ERR, "A system error occurred."},
    {NTE_SILENT_CONTEXT, "The provider would have to ask the user, and must not."},
    {NTE_TOKEN_KEYSET_STORAGE_FULL, "The carrier has no room for another key container."},
    {NTE_TEMPORARY_PROFILE, "The user's profile is only temporary."},
    {NTE_FIXEDPARAMETER, "The parameter cannot be changed."},
    {NTE_INVALID_HANDLE, "The handle is not valid."},
    {NTE_INVALID_PARAMETER, "A parameter is not valid."},
    {NTE_BUFFER_TOO_SMALL, "The buffer is too small."},
    {NTE_NOT_SUPPORTED, "The request is not supported."},
    {NTE_NO_MORE_ITEMS, "There are no more items."},
    {CRYPT_E_HASH_VALUE, "The hash value is not correct."},
    {CRYPT_E_ASN1_CORRUPT, "The encoded data is damaged."},
    {CERT_E_EXPIRED, "The certificate has expired."},
    {SCARD_F_INTERNAL_ERROR, "An internal error of the carrier layer occurred."},
    {SCARD_E_CANCELLED, "The action was cancelled."},
    {SCARD_E_INVALID_PARAMETER, "A parameter for the carrier is not valid."},
    {SCARD_E_UNKNOWN_READER, "The reader is not known."},
    {SCARD_E_TIMEOUT, "The time for the operation ran out."},
    {SCARD_E_SHARING_VIOLATION, "The carrier is being used by someone else."},
    {SCARD_E_NO_SMARTCARD, "There is no carrier in the reader."},
    {SCARD_E_UNKNOWN_CARD, "The carrier is not known."},
    {SCARD_E_NOT_READY, "The reader or the carrier is not ready."},
    {SCARD_E_INVALID_VALUE, "A value for the carrier is not valid."},
    {SCARD_E_READER_UNAVAILABLE, "The reader cannot be used now."},
    {SCARD_E_CARD_UNSUPPORTED, "The carrier is not supported."},
    {SCARD_E_NO_SERVICE, "The carrier service is not running."},
    {SCARD_E_UNEXPECTED, "The carrier gave an unexpected answer."},
    {SCARD_E_UNSUPPORTED_FEATURE, "The carrier does not support this."},
    {SCARD_E_DIR_NOT_FOUND, "The folder was not found on the carrier."},
    {SCARD_E_FILE_NOT_FOUND, "The file was not found on the carrier."},
    {SCARD_E_NO_ACCESS, "Access to the file on the carrier is denied."},
    {SCARD_E_WRITE_TOO_MANY, "The carrier has no room for the data."},
    {SCARD_E_INVALID_CHV, "The PIN does not meet the rules."},
    {SCARD_E_NO_SUCH_CERTIFICATE, "The certificate does not exist."},
    {SCARD_E_NO_READERS_AVAILABLE, "No reader is available."},
    {SCARD_E_NO_KEY_CONTAINER, "The carrier holds no key container."},
    {SCARD_E_READ_ONLY_CARD, "The carrier is write-protected."},
    {SCARD_W_UNSUPPORTED_CARD, "The carrier cannot be used."},
    {SCARD_W_UNRESPONSIVE_CARD, "The carrier does not answer."},
    {SCARD_W_UNPOWERED_CARD, "The carrier has no power."},
    {SCARD_W_RESET_CARD, "The carrier has been reset."},
    {SCARD_W_REMOVED_CARD, "The carrier has been removed."},
    {SCARD_W_SECURITY_VIOLATION, "Access to the carrier was refused."},
    {SCARD_W_WRONG_CHV, "The PIN is wrong."},
    {SCARD_W_CHV_BLOCKED, "The PIN is blocked: no tries are left."},
    {SCARD_W_EOF, "The end of the file on the carrier has been reached."},
    {SCARD_W_CANCELLED_BY_USER, "The user cancelled the operation."},
    {SCARD_W_CARD_NOT_AUTHENTICATED, "No PIN has been presented to the carrier."},
});

constexpr bool by_code(const CatalogueText& first, const CatalogueText& second) { return first.id < second.id; }
static_assert(std::ranges::is_sorted(kErrorTexts, by_code));

}  // namespace

Expected<std::string_view> support_error_text(std::uint32_t code) {
  const auto* const found = std::ranges::lower_bound(kErrorTexts, CatalogueText{code, {}}, by_code);
  if (found == kErrorTexts.end() || found->id != code) {
    return ERROR_RESOURCE_NOT_PRESENT;
  }
  return found->text;
}

}  // namespace krsdk::csp
