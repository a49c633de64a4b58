#include "provider/carriers/container/current_params.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/reader/login.h"

namespace krsdk::csp {
namespace {

/// A carrier is assumed to allow this many until it says otherwise.
constexpr std::uint32_t kAssumedTries = 10;
constexpr std::uint32_t kMinSespakeLength = 6;
constexpr std::uint32_t kMinSespakeLengthOnLongCurve = 4;

struct FlagMapping {
  ReaderPasswordFlag reported;
  AuthFlag flag;
};

constexpr FlagMapping kGeneralFlags[] = {
    {ReaderPasswordFlag::HasContainerPassword, AuthFlag::HasContainerPassword},
    {ReaderPasswordFlag::HasCarrierPin, AuthFlag::HasCarrierPin},
    {ReaderPasswordFlag::HasPuk, AuthFlag::HasPuk},
    {ReaderPasswordFlag::HasUser1, AuthFlag::HasUser1},
    {ReaderPasswordFlag::HasUser2, AuthFlag::HasUser2},
    {ReaderPasswordFlag::ChangeNeedsOldPin, AuthFlag::ChangeNeedsOldPin},
    {ReaderPasswordFlag::FolderNeedsPassword, AuthFlag::FolderNeedsPassword},
    {ReaderPasswordFlag::CutUniqueName, AuthFlag::CutUniqueName},
    {ReaderPasswordFlag::FormatsAfterFailures, AuthFlag::FormatsAfterFailures},
};

constexpr FlagMapping kCarrierPinFlags[] = {
    {ReaderPasswordFlag::CarrierPinIsMain, AuthFlag::CarrierPinIsMain},
    {ReaderPasswordFlag::CarrierPinUnblocks, AuthFlag::CarrierPinUnblocks},
    {ReaderPasswordFlag::PinRestoresDefaultLogin, AuthFlag::PinRestoresDefaultLogin},
    {ReaderPasswordFlag::PukRestoresDefaultLogin, AuthFlag::PukRestoresDefaultLogin},
};

constexpr FlagMapping kUnblockingFlags[] = {
    {ReaderPasswordFlag::UnblockByLogin, AuthFlag::UnblockByLogin},
    {ReaderPasswordFlag::UnblockByClearingTries, AuthFlag::UnblockByClearingTries},
    {ReaderPasswordFlag::UnblockByChange, AuthFlag::UnblockByChange},
};

Flags<AuthFlag> translate(Flags<ReaderPasswordFlag> reported, std::span<const FlagMapping> mappings) {
  Flags<AuthFlag> flags;
  for (const FlagMapping& mapping : mappings) {
    flags.set(mapping.flag, reported.has(mapping.reported));
  }
  return flags;
}

constexpr bool is_512_bit(CarrierCurve curve) {
  return curve == CarrierCurve::Gost512A || curve == CarrierCurve::Gost512B || curve == CarrierCurve::Gost512C;
}

Status describe_carrier_pin(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                            CredentialParams& params) {
  ASSIGN_OR_RETURN(const PasswordInfo info, car_get_password_info(call, container, carrier, kind));
  params.min_length = static_cast<std::uint32_t>(info.min_length);
  params.max_length = static_cast<std::uint32_t>(info.max_length);
  params.format = info.format;
  params.expects_utf8 = info.expects_utf8 != 0;
  params.tries = kAssumedTries;
  const Expected<std::string> phrase = car_passwd_phrase(call, container, carrier, kind);
  if (phrase.ok()) {
    params.phrase = *phrase;
  }
  return optional_answer(phrase.status());
}

Expected<CredentialParams> FillOneAuthParam(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                            AuthKind kind) {
  CredentialParams params;
  ASSIGN_OR_RETURN(params.code, car_auth_type(call, container, carrier, kind));
  const AuthMethod method = params.code.method();
  if (method == AuthMethod::Simple) {
    RETURN_IF_FAILED(describe_carrier_pin(call, container, carrier, kind, params));
  } else if (method == AuthMethod::Sespake) {
    ASSIGN_OR_RETURN(const CarrierCurve curve, car_get_new_sespake_oid(call, container, carrier, kind));
    params.min_length = is_512_bit(curve) ? kMinSespakeLengthOnLongCurve : kMinSespakeLength;
    params.max_length = kMaxPasswordLength;
  } else if (method == AuthMethod::Software) {
    params.max_length = kMaxPasswordLength;
  }
  return params;
}

AuthPositions allowed_positions(const current_params& carrier) {
  AuthPositions positions = carrier.configured_positions;
  if (!carrier.reports_unique_names()) {
    // The provider-wide cache could not tell this medium from the next one.
    for (const AuthKind kind : kAuthKinds) {
      positions[kind] = std::min(positions[kind], AuthPosition::Container);
    }
  }
  // The password that opens the keys has to be kept somewhere.
  if (carrier.is_software()) {
    positions[AuthKind::Container] = std::max(positions[AuthKind::Container], AuthPosition::Container);
  }
  if (carrier.auth.main_kind() == AuthKind::CarrierPin) {
    positions[AuthKind::CarrierPin] = std::max(positions[AuthKind::CarrierPin], AuthPosition::Container);
  }
  return positions;
}

}  // namespace

Status FillConstantAuthParams(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  ASSIGN_OR_RETURN(const Flags<ReaderPasswordFlag> reported, car_get_all_password_flags(call, container, carrier));
  AuthParams& auth = carrier.auth;
  auth.flags = translate(reported, kGeneralFlags);
  if (auth.has(AuthKind::CarrierPin)) {
    auth.flags.set(translate(reported, kCarrierPinFlags));
  }
  for (const AuthKind kind : kAuthKinds) {
    if (auth.has(kind)) {
      ASSIGN_OR_RETURN(auth.credentials[kind], FillOneAuthParam(call, container, carrier, kind));
    }
  }
  const AuthCode unblocking = auth.code(auth.unblocking_kind());
  if (unblocking) {
    auth.flags.set(translate(reported, kUnblockingFlags));
  }
  auth.flags.set(
      AuthFlag::ChangeNeedsUnblockingCredential,
      reported.has(ReaderPasswordFlag::ChangeNeedsUnblockingCredential) && unblocking != auth.code(auth.main_kind()));
  carrier.positions = allowed_positions(carrier);
  return {};
}

void DeleteAuthParams(current_params& carrier) { carrier.auth = {}; }

}  // namespace krsdk::csp
