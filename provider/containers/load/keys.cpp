#include "provider/containers/load/keys.h"

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/windows/questions.h"
#include "provider/containers/load/container_generator.h"
#include "provider/containers/load/header.h"
#include "provider/containers/load/key_access.h"
#include "provider/containers/load/key_decryption.h"
#include "provider/containers/write/password_check.h"
#include "provider/core/container.h"
#include "provider/keys/random/seeding.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// What no other copy of the files could mend.
constexpr std::array<Status, 6> kFinalFailures{SCARD_W_WRONG_CHV,   SCARD_W_CHV_BLOCKED,     SCARD_W_CANCELLED_BY_USER,
                                               SCARD_E_INVALID_CHV, ERROR_NOT_ENOUGH_MEMORY, ERROR_PASSWORD_EXPIRED};

bool is_final(Status status) { return std::ranges::find(kFinalFailures, status) != kFinalFailures.end(); }

using CopyLoader = Status (*)(CSP_CALL_CTX&, CRYPT_CONTAINER&, current_params&, KeyFileCopy);

Status load_either_copy(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, CopyLoader load) {
  KeyFileCopy copy = KeyFileCopy::First;
  Status status = load(call, container, carrier, copy);
  if (status.failed() && !is_final(status) && carrier.stored.mirrored) {
    copy = KeyFileCopy::Mirror;
    status = load(call, container, carrier, copy);
  }
  if (status.ok()) {
    carrier.stored.good_copy = copy;
  }
  return status;
}

Status open_encryption_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const std::optional<std::string>& name = carrier.stored.encryption_carrier_name;
  if (!carrier.reader_has(ReaderFeature::NeedsEncryptionCarrier)) {
    return name || carrier.encryption_carrier ? NTE_BAD_KEY_STATE : Status{};
  }
  if (!carrier.encryption_carrier && !name) {
    return NTE_BAD_KEY_STATE;
  }
  car_release_reader(carrier);
  // One that is linked already may have dropped its keys since.
  CarrierRef protector = std::exchange(carrier.encryption_carrier, nullptr);
  if (!protector) {
    protector = get_encryption_carrier_by_name(carrier.layer, *name);
  }
  if (!protector || protector.get() == &carrier) {
    return traced(SCARD_W_WRONG_CHV, "encryption current_params not set");
  }
  if (kcar_load_container(call, container, *protector).failed()) {
    return SCARD_W_WRONG_CHV;
  }
  carrier.encryption_carrier = std::move(protector);
  return {};
}

bool needs_authentication(const current_params& carrier) {
  const ContainerContent& stored = carrier.stored;
  return stored.keys.need_authentication() ||
         (carrier.is_software() && (stored.kind != ContainerKind::Password || stored.password_protected));
}

/// The keys of a split container come from its parts. Its own files hold nothing but the state of its generator, which
/// fresh randomness can replace.
Status load_random_state(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.reader_has(ReaderFeature::VirtualSplitKey)) {
    return {};
  }
  const bool foreign = is_foreign_key(carrier.stored.keys.primary.algorithm) && !carrier.stored.forced_gost;
  const Status loaded = load_either_copy(call, container, carrier, foreign ? load_foreign_random : load_random);
  if (loaded.ok() || is_final(loaded)) {
    return loaded;
  }
  RETURN_IF_FAILED(DUDUInitRSG(call, container.generator(), {.silent = container.is_silent()}, 0));
  return mix_into_carrier_generator(call, container, carrier);
}

/// The provider-wide cache outlives the open container, so what it holds may date from before another process changed
/// the password. If that change was interrupted, the old password still opens one copy of the keys, and the rewrite
/// would put both under a password that the header refuses.
Status forget_outdated_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  std::optional<PasswordRecord> password = GetMyPassword(carrier, AuthKind::Container);
  const std::optional<PasswordRecord>& checked_here = carrier.kept_passwords[AuthKind::Container];
  if (!password || (checked_here && checked_here->text == password->text)) {
    return {};
  }
  const Status checked = check_passwd_universal_mac(call, container.generator(), carrier.stored, *password);
  if (checked != SCARD_W_WRONG_CHV) {
    return checked;
  }
  DeleteMyPassword(carrier, AuthKind::Container);
  return {};
}

}  // namespace

Status load_exportable_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  RETURN_IF_FAILED(refresh_container_info(call, container, carrier));
  if (container.flags.has(AcquireFlag::DeleteKeyset)) {
    return {};
  }
  RETURN_IF_FAILED(open_encryption_carrier(call, container, carrier));
  if (needs_authentication(carrier)) {
    RETURN_IF_FAILED(PerformAuth(call, container, carrier, carrier.auth.main_kind()));
  }
  if (carrier.is_software() && is_split(carrier.stored.kind)) {
    return load_random_state(call, container, carrier);
  }
  const KeySlots& keys = carrier.stored.keys;
  if (!keys.has_keys) {
    return {};
  }
  if (keys.need_consent() && !keys.are_loaded()) {
    RETURN_IF_FAILED(ask_for_consent(call, container, carrier_wnd_read));
  }
  return load_either_copy(call, container, carrier, load_master);
}

Status ask_for_consent(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                       Status (&question)(CSP_CALL_CTX&, CRYPT_CONTAINER&)) {
  const Status answer = container.is_silent() ? NTE_SILENT_CONTEXT : question(call, container);
  return answer.ok() || answer == NTE_SILENT_CONTEXT ? answer : SCARD_W_CANCELLED_BY_USER;
}

Expected<std::optional<PasswordRecord>> GetPasswordForLoadKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                              current_params& carrier) {
  if (!carrier.is_software() || carrier.stored.kind != ContainerKind::Password || !carrier.stored.password_protected) {
    return std::nullopt;
  }
  RETURN_IF_FAILED(forget_outdated_password(call, container, carrier));
  RETURN_IF_FAILED(PerformAuth(call, container, carrier, AuthKind::Container));
  std::optional<PasswordRecord> password = GetMyPassword(carrier, AuthKind::Container);
  if (!password) {
    return NTE_SILENT_CONTEXT;
  }
  return password;
}

void clear_unmasked_keys_info(current_params& carrier) {
  if (carrier.stored.keys.primary.rewrite_pending) {
    carrier.stored.keys.unload();
  }
}

}  // namespace krsdk::csp
