#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <krsdk/csp/constants.h>
#include <krsdk/flags.h>

#include "provider/core/call_context.h"
#include "provider/core/key_algorithms.h"
#include "provider/core/parameter_sets.h"

namespace krsdk::csp {

struct current_params;
struct CRYPT_KEY_PAIR;
struct Enumerations;
struct PendingSplit;
struct WindowRecord;

enum class AcquireFlag : std::uint32_t {
  NewKeyset = CRYPT_NEWKEYSET,
  DeleteKeyset = CRYPT_DELETEKEYSET,
  MachineKeyset = CRYPT_MACHINE_KEYSET,
  Silent = CRYPT_SILENT,
  DefaultContainerOptional = CRYPT_DEFAULT_CONTAINER_OPTIONAL,
  ChooseCarrier = CRYPT_CHOOSE_CARRIER,
  PrivatePins = CRYPT_PRIVATE_PINS,
  PrivateContainer = CRYPT_PRIVATE_CONTAINER,
  VerifyContext = CRYPT_VERIFYCONTEXT,
};

/// What a context lets the key in a slot do.
enum class ContainerRight : std::uint8_t { Export = 2, Import = 4, Agreement = 8 };

inline constexpr Flags<ContainerRight> kAllContainerRights{ContainerRight::Export, ContainerRight::Import,
                                                           ContainerRight::Agreement};

/// The parameter sets that a context gives to new keys. Null stands for the default of the key's algorithm.
struct ContextParameterSets {
  LPCRYPT_PARAMS cipher = nullptr;
  LPCRYPT_PARAMS hash = nullptr;
  LPCRYPT_PARAMS signature_curve = nullptr;
  LPCRYPT_PARAMS exchange_curve = nullptr;
};

/// The container object: the state of one acquired context. The entry layer runs one operation on it at a time.
struct CRYPT_CONTAINER {
  /// A context with no carrier open.
  explicit CRYPT_CONTAINER(Provider& owner, Flags<AcquireFlag> acquire_flags = AcquireFlag::VerifyContext,
                           std::uint32_t type = PROV_GOST_2012_256);
  CRYPT_CONTAINER(const CRYPT_CONTAINER&) = delete;
  CRYPT_CONTAINER& operator=(const CRYPT_CONTAINER&) = delete;
  ~CRYPT_CONTAINER();

  bool is_silent() const { return flags.has(AcquireFlag::Silent); }
  bool is_verify_only() const { return flags.has(AcquireFlag::VerifyContext); }
  /// Whether it speaks for the provider as a whole, and not for one container.
  bool is_provider_wide() const { return flags.hasAny(AcquireFlag::VerifyContext); }

  /// The context's generator. It is seeded from the root generator on first use, which a context that only hashes is
  /// spared; should that fail, it refuses to give output.
  CRYPT_PRSG& generator();

  /// The GOST 28147-89 set of a new session key: the context's own, else the configured one for its provider type.
  LPCRYPT_PARAMS default_cipher_params() const;

  Provider& provider;
  Flags<AcquireFlag> flags;
  std::uint32_t provider_type;
  std::string provider_name;
  /// The protection class. The higher ones select stricter limits on the load of a key.
  std::uint32_t level;
  ContextParameterSets parameter_sets;
  Flags<ContainerRight> exchange_rights = kAllContainerRights;
  Flags<ContainerRight> signature_rights = kAllContainerRights;

  /// The open container; null in a verify context. It is set before the context has a handle, and again only in a
  /// forked child that opens it afresh, under the context's lock.
  std::shared_ptr<current_params> carrier;
  /// Whether each use of a key first checks that the carrier is still there.
  bool check_carrier = false;
  /// Names the user and the process to the carrier layer. See `init_carrier_session_id`.
  std::uint64_t carrier_session_id = 0;

  /// The slots of a verify context. A container's keys are never cached here, so that no PIN is bypassed.
  std::shared_ptr<const CRYPT_KEY_PAIR> exchange_key;
  std::shared_ptr<const CRYPT_KEY_PAIR> signature_key;

  /// The walks that the enumerating parameters hold open.
  std::shared_ptr<Enumerations> enumerations;
  /// New shares that wait for their parts before the container is written with them.
  std::shared_ptr<PendingSplit> pending_split;
  /// The window that this context answers for, if one is attached.
  std::shared_ptr<WindowRecord> window;

  /// Whether a root for the export of foreign session keys is configured; it is looked for once, on first need.
  std::once_flag attestation_root_sought;
  bool has_attestation_root = false;

 private:
  std::once_flag generator_made_;
  std::unique_ptr<CRYPT_PRSG> generator_;
};

/// Whether the key in `slot` has that right. A key without a slot has them all.
bool GetContainerPermission(const CRYPT_CONTAINER& container, KeySpec slot, ContainerRight right);

/// Gives the context its carrier session identifier, once.
void init_carrier_session_id(CRYPT_CONTAINER& container);

}  // namespace krsdk::csp
