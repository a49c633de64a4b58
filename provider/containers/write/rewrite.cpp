#include "provider/containers/write/rewrite.h"

#include "provider/carriers/container/container.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/reader/folders.h"
#include "provider/carriers/split/split_key.h"
#include "provider/containers/load/header.h"
#include "provider/containers/load/header_analysis.h"
#include "provider/containers/load/key_slots.h"
#include "provider/containers/write/file_writes.h"
#include "provider/containers/write/key_encryption.h"
#include "provider/containers/write/password_check.h"
#include "provider/core/container.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kMaxPartsToDelete = 5;

using OptionalPassword = std::optional<PasswordRecord>;

/// Runs `write`. A new container gets its folder first, and loses it again if the write fails.
template <typename Write>
Status with_container_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, Write write) {
  if (carrier.state.has(CarrierState::Deleted)) {
    return NTE_BAD_KEYSET;
  }
  if (carrier.state.has(CarrierState::Present)) {
    return write();
  }
  if (!carrier.is_new()) {
    return NTE_BAD_KEYSET;  // Somebody has removed it since it was opened.
  }
  Status status = create_container_folder(call, container, carrier);
  if (status.ok()) {
    status = write();
    if (status.failed()) {
      static_cast<void>(car_folder_clear(call, container, carrier));
    }
  }
  if (status.failed()) {
    // Whatever folder has the name now is not this object's to write into.
    static_cast<void>(car_folder_close(carrier));
    carrier.state.clear({CarrierState::Present, CarrierState::FreshFolder});
  }
  return status;
}

/// It follows from the rest of the plan in the very way that a reader of the header will work it out.
Protection choose_protection(const current_params& carrier, const CONTAINER_SET_INFO& plan) {
  if (supports_csp_key_files(carrier) && plan.header_version == kSignedHeaderVersion &&
      plan.kind == ContainerKind::Password) {
    return make_pbkdf2_protection_params(plan.keys.primary.algorithm);
  }
  return legacy_protection_of(plan);
}

/// The password that the keys are to be written under. An empty one turns the protection off.
Expected<OptionalPassword> choose_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           const PasswordRecord* given) {
  CONTAINER_SET_INFO& plan = *carrier.plan;
  if (plan.kind != ContainerKind::Password || !carrier.is_software()) {
    plan.password_protected = false;
    return OptionalPassword{};
  }
  if (given != nullptr && !plan.password_protected) {
    return NTE_FAIL;
  }
  if (given == nullptr && plan.password_protected) {
    // For a new container this asks for the password, and may give the protection up.
    RETURN_IF_FAILED(PerformAuth(call, container, carrier, AuthKind::Container));
  }
  if (!plan.password_protected) {
    return OptionalPassword{};
  }
  OptionalPassword password = given != nullptr ? *given : GetMyPassword(carrier, AuthKind::Container);
  if (!password) {
    return NTE_FAIL;
  }
  password->encoding = encoding_of(&*password);
  plan.password_protected = !password->text.empty();
  return plan.password_protected ? password : std::nullopt;
}

Status choose_salt(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CONTAINER_SET_INFO& plan) {
  if (plan.header_version == kClassicHeaderVersion) {
    plan.salt = plan.keys.primary.fingerprint;
    return plan.salt.size() > kPasswordSaltSize ? NTE_BAD_KEY_STATE : Status{};
  }
  if (plan.salt.size() != kPasswordSaltSize) {
    ASSIGN_OR_RETURN(plan.salt, random_bytes(call, container.generator(), kPasswordSaltSize));
  }
  return {};
}

Status settle_password_check(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                             const PasswordRecord* password, bool password_is_new) {
  CONTAINER_SET_INFO& plan = *carrier.plan;
  // Only a classic header has a check value for no password.
  if (plan.kind != ContainerKind::Password ||
      (plan.header_version == kSignedHeaderVersion && !plan.password_protected)) {
    plan.salt.clear();
    plan.password_check.clear();
    return {};
  }
  RETURN_IF_FAILED(choose_salt(call, container, plan));

  const ContainerContent& stored = carrier.stored;
  const bool still_holds = !password_is_new && !stored.password_check.empty() && plan.salt == stored.salt &&
                           plan.protection == stored.protection && plan.password_protected == stored.password_protected;
  if (!still_holds) {
    ASSIGN_OR_RETURN(plan.password_check, get_passwd_universal_mac(call, container.generator(), plan, password));
  }
  return {};
}

/// Each write under another container's key uses the next key of its tree, and a new tree when that is spent.
Status advance_derivation(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CspPrivateMasksEncV2Params& derivation) {
  if (derivation.key_derivation_index == 0 || derivation.key_derivation_index >= kMaxKeyDerivationIndex) {
    derivation.key_derivation_index = 0;
    ASSIGN_OR_RETURN(derivation.key_derivation_data, random_bytes(call, container.generator(), kKeyDerivationDataSize));
  }
  ++derivation.key_derivation_index;
  return {};
}

/// Key files are only ever read by what the header says, so none of this may change without it.
bool header_changes(const current_params& carrier, const CONTAINER_SET_INFO& plan) {
  const auto described = [](const ContainerContent& content) {
    return std::tie(content.header_version, content.level, content.mirrored, content.password_protected,
                    content.forced_gost, content.kind, content.protection, content.password_check, content.salt);
  };
  return carrier.is_new() || described(plan) != described(carrier.stored) ||
         plan.encryption_carrier != carrier.encryption_carrier;
}

/// The open container as the plan will leave it, but for the image of the header.
Expected<ContainerDescription> describe_outcome(const current_params& carrier, const CONTAINER_SET_INFO& plan) {
  ContainerDescription outcome;
  static_cast<ContainerContent&>(outcome) = plan;
  outcome.good_copy = carrier.stored.good_copy;
  for (CARRIER_KEY* key : outcome.keys.present()) {
    key->rewrite_pending = false;
  }
  if (plan.kind == ContainerKind::EncryptionContainer) {
    if (!plan.auth_container) {
      return NTE_BAD_KEY_STATE;
    }
    ASSIGN_OR_RETURN(outcome.auth_container_name, auth_get_some_name(*plan.auth_container));
  }
  if (plan.encryption_carrier) {
    ASSIGN_OR_RETURN(outcome.encryption_carrier_name, auth_get_some_name(*plan.encryption_carrier));
  }
  return outcome;
}

/// The list of parts that the header gets.
Status make_auth_params_nk(CONTAINER_SET_INFO& plan) {
  if (!is_split(plan.kind)) {
    plan.part_info.reset();
  } else if (plan.parts && (plan.write_flags.has(WriteFlag::NewSplit) || !plan.part_info)) {
    ASSIGN_OR_RETURN(plan.part_info,
                     plan.kind == ContainerKind::Split ? pack_part_of(*plan.parts) : pack_part_of_noname(*plan.parts));
  }
  return {};
}

/// Works out all that follows from the caller's amendments to the plan, and gives the password.
Expected<OptionalPassword> complete_plan(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                         const PasswordRecord* given) {
  CONTAINER_SET_INFO& plan = *carrier.plan;
  if (plan.keys.has_keys && !plan.keys.are_loaded() && !is_split(plan.kind)) {
    return NTE_BAD_KEY_STATE;
  }
  plan.protection = choose_protection(carrier, plan);
  ASSIGN_OR_RETURN(OptionalPassword password, choose_password(call, container, carrier, given));
  RETURN_IF_FAILED(settle_password_check(call, container, carrier, password ? &*password : nullptr, given != nullptr));
  RETURN_IF_FAILED(make_auth_params_nk(plan));
  if (plan.kind == ContainerKind::EncryptionContainer) {
    RETURN_IF_FAILED(advance_derivation(call, container, plan.auth_container_params));
  }
  if (plan.encryption_carrier) {
    RETURN_IF_FAILED(advance_derivation(call, container, plan.encryption_carrier_params));
  }
  if (header_changes(carrier, plan)) {
    plan.write_flags.set(WriteFlag::Header);
  }
  return password;
}

Expected<Bytes> write_files(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                            const OptionalPassword& password) {
  if (carrier.is_functional()) {
    return save_functional_container(call, container, carrier);
  }
  if (carrier.reader_has(ReaderFeature::VirtualSplitKey)) {
    // It has no files: its parts carry its header, and nothing would hold a key that is not split.
    const bool has_whole_key = carrier.plan->keys.has_keys && !is_split(carrier.plan->kind);
    return has_whole_key ? Expected<Bytes>{NTE_BAD_KEY_STATE} : Bytes{};
  }
  if (carrier.plan->kind == ContainerKind::VirtualSplit) {
    return NTE_BAD_KEY_STATE;
  }
  return save_exportable_container(call, container, carrier, password ? &*password : nullptr);
}

/// The files are written, so a password that cannot be kept fails nothing. It will be asked for again.
void change_software_auth_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               const OptionalPassword& password, bool password_is_new) {
  const CONTAINER_SET_INFO& plan = *carrier.plan;
  carrier.auth_container = plan.kind == ContainerKind::EncryptionContainer ? plan.auth_container : nullptr;
  carrier.parts = is_split(plan.kind) ? plan.parts : nullptr;
  if (!carrier.is_software()) {
    return;
  }
  if (!password || password_is_new) {
    DeleteMyPassword(carrier, AuthKind::Container);
  }
  if (password && password_is_new) {
    static_cast<void>(traced(SetMyPassword(call, container, carrier, *password), "The new password cannot be kept"));
  }
}

void mark_written(current_params& carrier) {
  carrier.state.clear({CarrierState::BeingCreated, CarrierState::FreshFolder});
  carrier.state.set(CarrierState::HeaderCurrent);
}

Status carry_out_plan(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                      const PasswordRecord* given) {
  OptionalPassword password;
  if (!carrier.is_functional()) {
    ASSIGN_OR_RETURN(password, complete_plan(call, container, carrier, given));
  }
  ASSIGN_OR_RETURN(ContainerDescription outcome, describe_outcome(carrier, *carrier.plan));
  ASSIGN_OR_RETURN(outcome.header_image, write_files(call, container, carrier, password));

  carrier.stored = std::move(outcome);
  carrier.encryption_carrier = carrier.plan->encryption_carrier;
  change_software_auth_info(call, container, carrier, password, given != nullptr);
  mark_written(carrier);
  return {};
}

/// An image from outside may be any BER, but header.key is read by a definite length.
Expected<ParsedHeader> reencode_header(ByteView image) {
  ASSIGN_OR_RETURN(const ParsedHeader given, parse_header_universal(image));
  ASSIGN_OR_RETURN(const Bytes der,
                   std::visit([](const auto& header) { return encode_for_container(header); }, given.header));
  return parse_header_universal(der);
}

}  // namespace

Status ChangeContainer(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                       const PasswordRecord* password) {
  if (!carrier.plan) {
    return NTE_FAIL;
  }
  return with_container_folder(call, container, carrier,
                               [&] { return carry_out_plan(call, container, carrier, password); });
}

Status SetSoftwarePasswordWithSetContainer(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           const PasswordRecord* password) {
  if (!carrier.is_software()) {
    return NTE_FAIL;
  }
  std::vector<std::string> parts = parts_to_delete(call, container, carrier, container.flags, password);
  if (parts.size() > kMaxPartsToDelete) {
    return NTE_BAD_KEYSET;
  }
  RETURN_IF_FAILED(ChangeContainer(call, container, carrier, password));
  if (const CarrierRef& protector = carrier.auth_container) {
    // One of the parts may have become what protects the keys.
    std::erase_if(parts, [&](const std::string& name) { return auth_compare_name(*protector, name); });
  }
  delete_parts(call, container, carrier, parts);
  return {};
}

Status import_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ByteView image) {
  if (!carrier.has_software_keys()) {
    return NTE_BAD_KEY_STATE;
  }
  if (!carrier.is_new()) {
    RETURN_IF_FAILED(refresh_container_info(call, container, carrier));
  }
  if (carrier.stored.keys.has_keys) {
    return NTE_BAD_KEY_STATE;
  }
  // It is verified before it is written, so that a bad one leaves the container as it is.
  ASSIGN_OR_RETURN(const ParsedHeader parsed, reencode_header(image));
  ASSIGN_OR_RETURN(FKCKCRead header, analyse_header(parsed, carrier));
  RETURN_IF_FAILED(check_consent_is_possible(container, header.keys));

  RETURN_IF_FAILED(with_container_folder(
      call, container, carrier, [&] { return save_header_only(call, container, carrier, header.header_image); }));
  mark_written(carrier);
  adopt_header_info(carrier, std::move(header));
  return {};
}

}  // namespace krsdk::csp
