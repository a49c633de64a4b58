#include "provider/carriers/container/current_params.h"

#include <algorithm>
#include <array>

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/functional/sespake.h"
#include "provider/carriers/modules/description.h"
#include "provider/carriers/modules/reader_list.h"
#include "provider/carriers/reader/connection.h"
#include "provider/containers/write/write_set.h"
#include "provider/support/identity.h"
#include "provider/support/trace.h"

namespace krsdk::csp {

current_params::current_params(CarrierLayer& owner, Flags<AcquireFlag> flags, CarrierNames initial_names,
                               ReaderListRef readers, AuthPositions start_positions)
    : layer{owner},
      sid{makeSID(flags)},
      reader_list{std::move(readers)},
      configured_positions{start_positions},
      positions{start_positions},
      attempts_left{owner.settings.password_retries},
      no_saving{owner.settings.saved_passwords_disabled},
      no_stored_passwords{owner.settings.cached_passwords_disabled},
      names_{std::move(initial_names)} {
  stored.header_version = owner.settings.legacy_header_version;
}

current_params::~current_params() {
  try {
    close_reader_context(*this);
  } catch (const std::exception& failure) {
    trace_error("Cannot close the reader: {}", failure.what());
  }
}

CarrierNames current_params::copy_names() const {
  const std::scoped_lock lock{names_mutex_};
  return names_;
}

void current_params::attach_reader(ModuleContext context) {
  close_reader_context(*this);
  reader = std::move(context);
  reports_unique_names_ = reader_has(ReaderFeature::UniqueName);
  std::string name = supsys_register_name(*reader).value_or("");
  std::string carrier_type = rdr_info_carrier_type(*reader).value_or("");
  change_names([&](CarrierNames& changed) {
    changed.reader = std::move(name);
    changed.carrier_type = std::move(carrier_type);
  });
}

bool current_params::reader_has(ReaderFeature feature) const { return reader && csp::reader_has(*reader, feature); }

bool current_params::is_machine() const { return sid.starts_with(kMachineSid); }

Status current_params::take_container_lock() {
  if (lock_depth_ == 0 || container_lock_) {
    return {};
  }
  // The name is made now, when the container's own is known: however it was opened, it has the same lock.
  const MutexScope scope = layer.settings.lock_files_disabled ? MutexScope::Process : MutexScope::Device;
  ASSIGN_OR_RETURN(container_lock_, ubi_mutex_lock(make_lock_name(names_, is_machine()), scope));
  return {};
}

bool current_params::held_elsewhere() {
  std::vector<const current_params*> asked;
  return held_elsewhere(asked);
}

bool current_params::held_elsewhere(std::vector<const current_params*>& asked) {
  // Containers may lean on each other in a circle; one asked already holds its names here, a plain mutex.
  if (std::ranges::find(asked, this) != asked.end()) {
    return false;
  }
  asked.push_back(this);
  const std::unique_lock holder{mutex_, std::try_to_lock};
  const std::unique_lock names{names_mutex_, std::try_to_lock};
  if (!holder.owns_lock() || !names.owns_lock()) {
    return true;
  }
  // Whoever uses this object takes the locks of those it leans on too.
  return std::ranges::any_of(std::array{auth_container.get(), encryption_carrier.get()},
                             [&asked](current_params* leaned) { return leaned && leaned->held_elsewhere(asked); });
}

void current_params::end_secure_messaging() {
  ends_secure_messaging_ = true;
  // The thread that holds the object may be this one, in a window that it shows: it ends the session itself.
  const std::unique_lock lock{mutex_, std::try_to_lock};
  if (lock.owns_lock() && lock_depth_ == 0) {
    // Nor does it wait for the reader: another object on the carrier may hold it for such a window.
    end_secure_messaging_if_asked(/*may_wait=*/false);
  }
}

void current_params::end_secure_messaging_if_asked(bool may_wait) {
  if (ends_secure_messaging_.exchange(false)) {
    drop_sm(*this);
  }
  if (may_wait) {
    car_send_sm_state(*this);
  }
}

CarrierLock::CarrierLock(current_params& carrier) : carrier_{carrier} {
  carrier_.mutex_.lock();
  if (carrier_.lock_depth_++ == 0) {
    carrier_.end_secure_messaging_if_asked();  // Asked for while the last holder was letting go.
  }
}

CarrierLock::~CarrierLock() {
  if (--carrier_.lock_depth_ == 0) {
    carrier_.end_secure_messaging_if_asked();
    car_release_reader(carrier_);
    carrier_.container_lock_.reset();
  }
  carrier_.mutex_.unlock();
}

std::string makeSID(Flags<AcquireFlag> flags) {
  return (flags.has(AcquireFlag::MachineKeyset) ? kMachineSid : kUserSid) + support_user_id();
}

std::string make_lock_name(const CarrierNames& names, bool machine) {
  constexpr std::size_t kMaxLength = 1023;
  std::string name = machine ? "88b93850-eea8-48a8-b6b7-be67dfafc220" : "5a189306-c591-40ef-97f7-1693c008c9bf";
  const auto add = [&name](const std::string& part) { name += part.empty() ? "" : "_" + part; };
  add(names.container);
  if (names.container.empty()) {
    add(names.carrier_type);
    add(names.media_unique);
    add(names.folder);
  }
  return name.substr(name.size() - std::min(name.size(), kMaxLength));
}

Expected<std::shared_ptr<current_params>> create_new_current_params(CSP_CALL_CTX& call, Flags<AcquireFlag> flags,
                                                                    CarrierNames names, const SUPSYS_CONTEXT& reader,
                                                                    ReaderListRef readers, AuthPositions positions) {
  Expected<ModuleContext> copy = supsys_context_dup(reader);
  RETURN_IF_FAILED(traced(copy.status(), "Cannot duplicate context, err:0x{:x}", copy.status().code()));
  auto carrier =
      std::make_shared<current_params>(carrier_layer(call), flags, std::move(names), std::move(readers), positions);
  carrier->attach_reader(*std::move(copy));
  return carrier;
}

void move_reader_context(current_params& target, current_params& source) {
  target.attach_reader(std::move(source.reader));
  target.connection = std::exchange(source.connection, {});
  if (target.connection.has(Connection::AppletSelected)) {
    target.selected_applet = source.selected_applet;
  }
}

void close_reader_context(current_params& carrier) {
  if (!carrier.reader) {
    return;
  }
  car_leave_carrier(carrier);
  carrier.reader.reset();
  carrier.connection = {};
}

}  // namespace krsdk::csp
