#include "provider/carriers/container/reader_lists.h"

#include <array>
#include <memory>

#include "platform/text.h"
#include "provider/carriers/modules/reader_list.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// These are never plugged in or out, so that a search for one of them need not register any other.
constexpr std::array<std::string_view, 4> kStaticReaders{"REGISTRY", "DUZUREV", "CLOUD", "HSM"};

std::optional<std::string_view> static_reader(std::string_view reader, std::string_view carrier_type) {
  for (const std::string_view name : kStaticReaders) {
    if (equalIgnoringCase(reader, name) || equalIgnoringCase(carrier_type, name)) {
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace

ReaderLists::ReaderLists(const ReaderListSettings& settings) : settings_{settings}, pool_(settings.pool_size) {}

Expected<ReaderListRef> ReaderLists::kcar_open_rdr_list(std::string_view reader, std::string_view carrier_type) {
  if (!settings_.dynamic) {
    Expected<ReaderListRef> list = shared_list();
    return traced(list, "Cannot register a static reader list, err: 0x{:X}", list.status().code());
  }
  if (const auto name = static_reader(reader, carrier_type)) {
    Expected<ReaderListRef> list = single_reader_list(*name);
    return traced(list, "Cannot register a requested reader, err: 0x{:X}", list.status().code());
  }
  ReaderListRef list = free_list();
  const Status filled = get_fullfilled_rdr_list(*list);
  RETURN_IF_FAILED(traced(filled, "Cannot register a dynamic reader list, err: 0x{:X}", filled.code()));
  return list;
}

Status ReaderLists::kcar_refresh_rdr_list(ReaderList& list) const {
  if (!settings_.dynamic || (!list.refresh_requested && std::chrono::steady_clock::now() < list.next_refresh)) {
    return {};
  }
  if (rdr_register_all_ext(*list.registry, {RegistrationFlag::Strict, RegistrationFlag::Refresh}).failed()) {
    return traced(NTE_PROVIDER_DLL_FAIL, " supsys_register_all_ext fail");
  }
  schedule_refresh(list);
  return {};
}

Status ReaderLists::get_fullfilled_rdr_list(ReaderList& list) const {
  if (list.registry) {
    return kcar_refresh_rdr_list(list);
  }
  ModuleList registry = rdr_register_start();
  if (rdr_register_all(*registry).failed()) {
    return NTE_PROVIDER_DLL_FAIL;
  }
  list.registry = std::move(registry);
  schedule_refresh(list);
  return {};
}

Expected<ReaderListRef> ReaderLists::shared_list() {
  if (pool_.empty()) {
    // Nothing is to be kept, so the readers are registered for this one use.
    auto list = std::make_shared<ReaderList>();
    RETURN_IF_FAILED(get_fullfilled_rdr_list(*list));
    return list;
  }
  notice_fork();
  const std::scoped_lock lock{mutex_};
  ReaderList& list = pool_.front().list;
  RETURN_IF_FAILED(get_fullfilled_rdr_list(list));
  return ReaderListRef{&list, [](ReaderList* /*owned_by_the_pool*/) {}};
}

Expected<ReaderListRef> ReaderLists::single_reader_list(std::string_view reader) const {
  auto list = std::make_shared<ReaderList>();
  list->registry = rdr_register_start();
  if (const Status registered = rdr_register_one(*list->registry, reader); registered.failed()) {
    return registered == ERROR_FILE_NOT_FOUND ? NTE_KEYSET_ENTRY_BAD : NTE_PROVIDER_DLL_FAIL;
  }
  schedule_refresh(*list);
  return list;
}

ReaderListRef ReaderLists::free_list() {
  for (PooledList& pooled : pool_) {
    if (!pooled.in_use.exchange(true)) {
      return {&pooled.list, [&pooled](ReaderList* /*owned_by_the_pool*/) { pooled.in_use = false; }};
    }
  }
  return std::make_shared<ReaderList>();
}

/// A thread of the parent may have held the lock at the fork, half-way through filling the shared list: a forked child
/// takes a fresh lock and list, and lets go of neither old one.
void ReaderLists::notice_fork() {
  const std::scoped_lock check{fork_check_};
  if (process_ == ::getpid()) {
    return;
  }
  std::construct_at(&mutex_);
  std::construct_at(&pool_.front().list);
  process_ = ::getpid();
}

void ReaderLists::schedule_refresh(ReaderList& list) const {
  list.next_refresh = std::chrono::steady_clock::now() + settings_.refresh_period;
  list.refresh_requested = false;
}

}  // namespace krsdk::csp
