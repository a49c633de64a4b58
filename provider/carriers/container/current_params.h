#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <krsdk/csp/reader_module.h>

#include "provider/carriers/container/carrier_names.h"
#include "provider/carriers/container/carrier_ref.h"
#include "provider/carriers/container/documents.h"
#include "provider/carriers/container/reader_lists.h"
#include "provider/carriers/modules/context.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/carriers/reader/api/login_api.h"
#include "provider/containers/load/header_info.h"
#include "provider/core/container.h"
#include "provider/support/named_mutex.h"

namespace krsdk::csp {

struct CONTAINER_SET_INFO;
struct PartDescription;
class SecureChannel;

enum class CarrierState : std::uint16_t {
  HeaderCurrent = 0x0002,  ///< `stored` is what the header says, and need not be read again.
  Present = 0x0004,        ///< The container's folder is on the carrier.
  BeingCreated = 0x0020,   ///< Nothing has been written yet.
  FreshFolder = 0x0040,    ///< This object has made the folder, which holds no files yet.
  Deleted = 0x0080,
  FolderTakenOver = 0x0100,  ///< The new container gets an existing folder whose name cannot be read.
};

/// How far the conversation with the reader has got.
enum class Connection : std::uint8_t {
  Captured = 0x01,  ///< The reader's own lock is held.
  Connected = 0x02,
  AppletSelected = 0x04,
  FolderOpen = 0x08,
  FileOpen = 0x10,
};

/// What it takes to open a file again after the carrier was reset.
struct OpenFile {
  ContainerFile file;
  Flags<OpenMode> mode;
};

/// What a demand for a login has interrupted, so that the login can finish it.
struct PendingAction {
  enum class Kind { None, CreateFolder, ClearFolder, RestoreDefaultLogin, ClearTries };

  Kind kind = Kind::None;
  bool done = false;
  std::optional<std::string> folder{};  ///< For `CreateFolder`.
  AuthCode credential{};                ///< For `ClearTries`.
};

/// One container opened on one reader, with everything that is known about it. Contexts share it through the cache.
///
/// Work on it runs under a `CarrierLock`, unless a member says otherwise or nobody else has the object yet.
struct current_params : std::enable_shared_from_this<current_params> {
  current_params(CarrierLayer& owner, Flags<AcquireFlag> flags, CarrierNames initial_names, ReaderListRef readers,
                 AuthPositions start_positions);
  current_params(const current_params&) = delete;
  current_params& operator=(const current_params&) = delete;
  ~current_params();

  const CarrierNames& names() const { return names_; }
  /// For a thread that holds no `CarrierLock`.
  CarrierNames copy_names() const;
  /// Runs `change(CarrierNames&)`.
  template <typename Change>
  void change_names(Change&& change) {
    const std::scoped_lock lock{names_mutex_};
    change(names_);
  }
  /// What the container's folder is called on this carrier; empty if it has none yet.
  const std::string& folder_name() const {
    return kind.has(CarrierKind::FolderIsContainerName) ? names_.container : names_.folder;
  }

  /// Makes `context` the object's reader, and takes over its name and carrier type. The old one is closed.
  void attach_reader(ModuleContext context);
  bool reader_has(ReaderFeature feature) const;
  /// For any thread.
  bool reports_unique_names() const { return reports_unique_names_; }

  bool is_reader_only() const { return names_.reader_only; }
  bool is_new() const { return state.has(CarrierState::BeingCreated); }
  bool is_functional() const { return kind.has(CarrierKind::Functional); }
  /// Whether the provider, not the carrier, checks the container's password.
  bool is_software() const { return auth.is_software(); }
  /// Whether it also keeps the keys in the container's files.
  bool has_software_keys() const { return is_software() && !is_functional(); }
  bool is_machine() const;

  /// Under a `CarrierLock`, excludes every other object and process from the container until that lock ends. Without
  /// one it does nothing.
  Status take_container_lock();

  /// Whether another thread holds the object or its names now, or one of the containers that it leans on. In a forked
  /// child such a thread was the parent's, and will never let go. For any thread.
  bool held_elsewhere();

  /// Ends the secure-messaging session: at once if nobody holds the object, else when its holder lets it go. It never
  /// waits, since the holder may be showing a window whose plug-in waits in turn. For any thread.
  void end_secure_messaging();

  CarrierLayer& layer;
  /// Whose container it is: see `makeSID`. For any thread.
  const std::string sid;
  Flags<CarrierState> state;

  ReaderListRef reader_list;
  ModuleContext reader;
  Flags<Connection> connection;
  Flags<CarrierKind> kind;
  Flags<FkcFlag> fkc_flags;
  SmParams sm_params;
  std::shared_ptr<SecureChannel> secure_channel;
  /// Set while the reader was not held: the next capture sends it.
  std::optional<SmState> unsent_sm_state;
  std::uint32_t applet_count = 0;
  std::uint32_t selected_applet = 0;
  std::optional<OpenFile> open_file;
  PendingAction pending_action;

  AuthParams auth;
  /// As they were when the container was opened, and as the carrier allows them.
  AuthPositions configured_positions;
  AuthPositions positions;
  PerAuthKind<std::optional<PasswordRecord>> kept_passwords;
  /// The level at which the container's password is cached, and the level that the carrier requires of a cached one.
  /// Only their low two bits count.
  std::uint32_t pin_cache_level = 0;
  std::uint32_t required_pin_cache_level = 0;
  /// Wrong container passwords that are still accepted. It lives with the object, and is never stored.
  std::uint32_t attempts_left;
  bool no_saving;            ///< Presented passwords are not saved.
  bool no_stored_passwords;  ///< Default and saved passwords are not tried.
  bool format_warning_given = false;
  /// A PIN window is shown for it. The window's callbacks read it from the plug-in's threads.
  std::atomic<bool> window_pending = false;
  // Neither of these may begin again while it runs.
  bool unblocking = false;
  bool opening_auth_container = false;

  ContainerDescription stored;
  std::unique_ptr<CONTAINER_SET_INFO> plan;
  /// Seeded from the container's mask file.
  std::unique_ptr<CRYPT_PRSG> generator;
  /// Of `ContainerKind::EncryptionContainer`: the container that stands in for the password.
  CarrierRef auth_container;
  /// The further container that protects the keys, on a reader that demands one.
  CarrierRef encryption_carrier;
  std::shared_ptr<PartDescription> parts;

  /// For any thread.
  DocumentStorage documents;
  /// The carrier shows and hashes what it signs. For any thread.
  std::atomic<bool> hashes_documents = false;
  /// A reader's message window may close. For any thread.
  std::atomic<bool> close_message_window = false;

 private:
  friend class CarrierLock;

  /// Asks no object of `asked` again.
  bool held_elsewhere(std::vector<const current_params*>& asked);

  mutable std::mutex names_mutex_;
  CarrierNames names_;
  std::atomic<bool> reports_unique_names_ = false;

  /// Under the object mutex and with nobody else holding it, ends the session if that has been asked for. The carrier
  /// is told at once if this may wait for its reader, else at the next capture.
  void end_secure_messaging_if_asked(bool may_wait = true);

  std::recursive_mutex mutex_;
  unsigned lock_depth_ = 0;
  std::optional<NamedMutexLock> container_lock_;
  std::atomic<bool> ends_secure_messaging_ = false;
};

/// Holds the carrier for one operation: object mutex, container lock, reader. Releases them in reverse.
///
/// The last two are taken when the operation first reaches the reader. Locks nest; the outermost one releases.
class [[nodiscard]] CarrierLock {
 public:
  explicit CarrierLock(current_params& carrier);
  CarrierLock(const CarrierLock&) = delete;
  CarrierLock& operator=(const CarrierLock&) = delete;
  ~CarrierLock();

 private:
  current_params& carrier_;
};

inline constexpr char kUserSid = 'U';
inline constexpr char kMachineSid = 'M';

/// One of the two letters, and the calling user's identity.
std::string makeSID(Flags<AcquireFlag> flags);

/// The name of the lock that all processes take for this container.
std::string make_lock_name(const CarrierNames& names, bool machine);

/// An object on a copy of `reader`, not connected yet.
Expected<std::shared_ptr<current_params>> create_new_current_params(CSP_CALL_CTX& call, Flags<AcquireFlag> flags,
                                                                    CarrierNames names, const SUPSYS_CONTEXT& reader,
                                                                    ReaderListRef readers, AuthPositions positions);

/// Gives `target` the reader of `source`, as connected as it is: the user has moved the carrier.
void move_reader_context(current_params& target, current_params& source);

/// Takes leave of the carrier and frees the reader.
void close_reader_context(current_params& carrier);

}  // namespace krsdk::csp
