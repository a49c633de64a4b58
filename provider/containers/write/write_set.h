#pragma once

#include <memory>

#include "provider/containers/load/header_info.h"

// A container is rewritten in three moves: make a plan, amend it, carry it out.
//
//     const RewriteScope rewrite{carrier};
//     RETURN_IF_FAILED(load_exportable_container(call, container, carrier));
//     RETURN_IF_FAILED(MakeSameSetInfo(call, container, carrier, carrier.stored.header_version, Salt::Keep));
//     carrier.plan->write_flags.set(WriteFlag::Header);
//     return SetContainer(call, container, carrier);
//
// The caller holds one `CarrierLock` from the load to the end.

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct current_params;
struct PartDescription;

enum class WriteFlag : std::uint32_t {
  Header = 0x01,    ///< The header, and with it the key files.
  Keys = 0x04,      ///< The key files. Both copies are always written.
  NewSplit = 0x40,  ///< The header lists the plan's `parts`, not its `part_info`.
  AskUser = 0x80,
};

/// The plan for the next write of a container. It is a copy: the open container changes only when the write succeeds.
struct CONTAINER_SET_INFO : ContainerContent {
  Flags<WriteFlag> write_flags;
  /// For `ContainerKind::EncryptionContainer`: the container that stands in for the password.
  std::shared_ptr<current_params> auth_container;
  /// The further container that protects the keys, on a reader that demands one.
  std::shared_ptr<current_params> encryption_carrier;
  std::shared_ptr<PartDescription> parts;
};

enum class Salt { Keep, Renew };

/// Attaches a plan that rewrites the container as it is, in the header generation `version`.
/// `ERROR_BUSY` if a plan is attached already; `NTE_BAD_KEYSET` for a security level that cannot be written.
Status MakeSameSetInfo(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, std::uint32_t version,
                       Salt salt);

/// A key that is about to be put into a container.
struct NewKey {
  ALG_ID algorithm = 0;
  KeySpec key_spec = KeySpec::None;
  Flags<KeyAttribute> attributes;
  bool has_digest_params = false;
  LPCRYPT_PARAMS params = nullptr;         ///< The curve, or the cipher set of a master key.
  LPCRYPT_PARAMS cipher_params = nullptr;  ///< For the container; null for the algorithm's default.
  Extensions extensions;                   ///< Set in the header along with the key.
};

/// Attaches a plan that adds `key`, or replaces the key of its spec, and gives the plan's slot for the caller to put
/// the material into. `NTE_BAD_ALGID` if the key suits neither the one it replaces nor the one beside it.
Expected<CARRIER_KEY*> prepare_new_set_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           const NewKey& key);

/// Whether the container's keys are written in the CSP form when it has a signed header, and a password or another
/// container protects it.
bool supports_csp_key_files(const current_params& carrier);

/// Drops the plan, if there is one.
void DeleteSetInfo(current_params& carrier);

/// Ends a rewrite, however it went: drops the plan, and the keys that were loaded for it but not written.
class RewriteScope {
 public:
  explicit RewriteScope(current_params& carrier) : carrier_{carrier} {}
  RewriteScope(const RewriteScope&) = delete;
  RewriteScope& operator=(const RewriteScope&) = delete;
  ~RewriteScope();

 private:
  current_params& carrier_;
};

}  // namespace krsdk::csp
