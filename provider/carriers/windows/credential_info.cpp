// What a caller can learn of a container's protection without presenting anything.

#include <array>
#include <cstring>

#include "platform/base/byte_order.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/reader/login.h"
#include "provider/carriers/split/split_key.h"
#include "provider/carriers/windows/messages.h"
#include "provider/carriers/windows/open_windows.h"
#include "provider/carriers/windows/password_windows.h"
#include "provider/carriers/windows/window_parameters.h"
#include "provider/carriers/windows/window_texts.h"
#include "provider/containers/load/header.h"

namespace krsdk::csp {
namespace {

/// The first byte of a `PP_PIN_INFO` answer.
enum class PinInfoType : std::uint8_t {
  Pin = 0,
  EncryptionContainer = 1,
  None = 5,
};

constexpr std::size_t kPinInfoSize = 16;
constexpr std::size_t kEncryptionContainerNameOffset = 4;
/// A name, its terminator and the slack that callers have come to expect.
constexpr std::size_t kEncryptionContainerSlack = 16;
constexpr std::size_t kAuthInfoHeaderSize = 8;
constexpr std::size_t kAuthInfoEntrySize = 12;
constexpr std::size_t kAuthInfoMinimumSize = 20;
constexpr std::size_t kMaxTermSize = 4096;

/// The order in which `PP_AUTH_INFO` lists the credentials.
constexpr std::array kListedKinds{AuthKind::Container, AuthKind::CarrierPin, AuthKind::Puk, AuthKind::User1,
                                  AuthKind::User2};

/// The authentication features in the bit order of the answer's bytes 4 and 5, after the one of the reader.
constexpr std::array kFeatureBits{
    AuthFlag::CarrierPinIsMain,
    AuthFlag::CarrierPinUnblocks,
    AuthFlag::UnblockByLogin,
    AuthFlag::UnblockByClearingTries,
    AuthFlag::UnblockByChange,
    AuthFlag::PinRestoresDefaultLogin,
    AuthFlag::FolderNeedsPassword,
    AuthFlag::PukRestoresDefaultLogin,
    AuthFlag::ChangeNeedsOldPin,
    AuthFlag::CutUniqueName,
    AuthFlag::ChangeNeedsUnblockingCredential,
};

struct TermIds {
  std::uint32_t software;
  std::uint32_t presented;
  std::uint32_t proved;
};

TermIds term_ids(AuthKind kind) {
  switch (kind) {
    case AuthKind::CarrierPin:
      return {kSoftwareCarrierPinTerm, kCarrierPinTerm, kProvedCarrierPinTerm};
    case AuthKind::Puk:
      return {kSoftwarePukTerm, kPukTerm, kProvedPukTerm};
    default:
      return {kSoftwareContainerTerm, kContainerTerm, kProvedContainerTerm};
  }
}

bool is_listed(const current_params& carrier, AuthKind kind) {
  return carrier.auth.has(kind) && !(kind == AuthKind::Container && carrier.is_reader_only());
}

Expected<PinInfoType> protection_type(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.is_software()) {
    return carrier.stored.password_protected ? PinInfoType::Pin : PinInfoType::None;
  }
  const AuthCode main = carrier.auth.code(carrier.auth.main_kind());
  if (main.kind() == AuthKind::CarrierPin) {
    const Expected<bool> has_default = car_is_default_password(call, container, carrier, main);
    if (has_default.ok() && *has_default) {
      return PinInfoType::None;
    }
  }
  return PinInfoType::Pin;
}

}  // namespace

Expected<std::string> create_password_term(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           AuthCode code) {
  if (Expected<std::string> own = car_passwd_term(call, container, carrier, code.kind()); own.ok()) {
    return own;
  }
  const TermIds ids = term_ids(code.kind());
  switch (code.method()) {
    case AuthMethod::Software:
      return kcar_get_export_utf8_string(ids.software);
    case AuthMethod::Sespake:
      return kcar_get_export_utf8_string(ids.proved);
    default:
      return kcar_get_export_utf8_string(ids.presented);
  }
}

Status kcar_pin_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, OutputBuffer output) {
  if (!container.carrier) {
    return attached_window(container) != nullptr ? kcar_pin_info_wnd(container, output) : Status{NTE_BAD_FLAGS};
  }
  if (attached_window(container) != nullptr) {
    return NTE_BAD_TYPE;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  if (carrier.is_reader_only()) {
    return SCARD_E_NO_KEY_CONTAINER;
  }
  if (!carrier.is_new()) {
    RETURN_IF_FAILED(refresh_container_info(call, container, carrier));
  }
  switch (carrier.stored.kind) {
    case ContainerKind::EncryptionContainer: {
      const std::string& name = carrier.stored.auth_container_name;
      if (name.empty()) {
        return NTE_BAD_FLAGS;
      }
      Bytes answer(name.size() + kEncryptionContainerSlack);
      answer[0] = static_cast<std::uint8_t>(PinInfoType::EncryptionContainer);
      std::memcpy(answer.data() + kEncryptionContainerNameOffset, name.data(), name.size());
      return output.write(answer);
    }
    case ContainerKind::Split:
    case ContainerKind::VirtualSplit:
      return nk_info(carrier, output);
    default:
      break;
  }
  ASSIGN_OR_RETURN(const PinInfoType type, protection_type(call, container, carrier));
  const CredentialParams& main = carrier.auth.credentials[carrier.auth.main_kind()];
  Bytes answer(kPinInfoSize);
  answer[0] = static_cast<std::uint8_t>(type);
  storeLittleEndian(MutableByteView{answer}.subspan(4), static_cast<std::uint32_t>(main.min_length));
  storeLittleEndian(MutableByteView{answer}.subspan(8), static_cast<std::uint32_t>(main.max_length));
  storeLittleEndian(MutableByteView{answer}.subspan(12), carrier.auth.code(carrier.auth.main_kind()).raw());
  return output.write(answer);
}

Status kcar_auth_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, OutputBuffer output) {
  if (!container.carrier) {
    return NTE_BAD_FLAGS;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  const auto listed = std::ranges::count_if(kListedKinds, [&](AuthKind kind) { return is_listed(carrier, kind); });
  const std::size_t size =
      std::max(kAuthInfoHeaderSize + kAuthInfoEntrySize * static_cast<std::size_t>(listed), kAuthInfoMinimumSize);
  RETURN_IF_FAILED(output.reserve(size));
  if (output.is_size_query()) {
    return {};
  }
  ASSIGN_OR_RETURN(const Flags<ReaderPasswordFlag> reader_flags, car_get_all_password_flags(call, container, carrier));
  Bytes answer(size);
  storeLittleEndian(MutableByteView{answer}, static_cast<std::uint32_t>(listed));
  std::uint16_t features = reader_flags.has(ReaderPasswordFlag::HasDefaultCarrierPin) ? 1 : 0;
  for (std::size_t bit = 0; bit < kFeatureBits.size(); ++bit) {
    features |= carrier.auth.flags.has(kFeatureBits[bit]) ? static_cast<std::uint16_t>(1U << (bit + 1)) : 0;
  }
  storeLittleEndian(MutableByteView{answer}.subspan(4), features);
  std::size_t offset = kAuthInfoHeaderSize;
  for (const AuthKind kind : kListedKinds) {
    if (!is_listed(carrier, kind)) {
      continue;
    }
    const CredentialParams& params = carrier.auth.credentials[kind];
    answer[offset] = static_cast<std::uint8_t>(auth_kind_number(kind));
    answer[offset + 1] = static_cast<std::uint8_t>(params.code.method());
    storeLittleEndian(MutableByteView{answer}.subspan(offset + 4), static_cast<std::uint32_t>(params.min_length));
    storeLittleEndian(MutableByteView{answer}.subspan(offset + 8), static_cast<std::uint32_t>(params.max_length));
    offset += kAuthInfoEntrySize;
  }
  return output.write(answer);
}

Expected<std::string> kcar_get_passwd_term(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t selector) {
  if (!container.carrier) {
    return NTE_BAD_FLAGS;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  const AuthKind kind = selector == 0 ? carrier.auth.main_kind() : auth_kind_from_number(selector);
  if (selector > auth_kind_number(AuthKind::User2) || !is_listed(carrier, kind)) {
    return NTE_BAD_FLAGS;
  }
  ASSIGN_OR_RETURN(std::string term, create_password_term(call, container, carrier, carrier.auth.code(kind)));
  if (term.size() >= kMaxTermSize) {
    return NTE_FAIL;
  }
  return term;
}

}  // namespace krsdk::csp
