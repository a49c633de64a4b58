#include "provider/carriers/container/carrier_cache.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include "platform/text.h"
#include "provider/carriers/container/current_params.h"

namespace krsdk::csp {
namespace {

bool names_same_container(const current_params& cached, const CarrierNames& names, const CarrierNames& wanted) {
  if (!wanted.container.empty()) {
    return names.container == wanted.container;
  }
  if (!wanted.folder.empty()) {
    // Every medium may have a folder of that name.
    return wanted.media_unique.empty() != cached.reports_unique_names() && names.folder == wanted.folder &&
           (!wanted.crc || wanted.crc == names.crc);
  }
  return wanted.reader_only && names.reader_only;
}

template <typename Entries>
auto find_object(Entries& entries, const current_params& carrier) {
  return std::ranges::find_if(entries, [&carrier](const auto& entry) { return entry.object.get() == &carrier; });
}

}  // namespace

bool check_this_carrier(const current_params& cached, const CarrierNames& wanted) {
  const CarrierNames names = cached.copy_names();
  return names_same_container(cached, names, wanted) &&
         (wanted.carrier_type.empty() || equalIgnoringCase(wanted.carrier_type, names.carrier_type)) &&
         (wanted.media_unique.empty() || wanted.media_unique == names.media_unique) &&
         (wanted.reader.empty() || equalIgnoringCase(wanted.reader, names.reader));
}

CarrierCache::CarrierCache(std::size_t idle_limit) : idle_limit_{idle_limit}, process_{::getpid()} {}

// Objects that leave are moved to a list `evicted`, which is declared before the lock and so destroyed after it.

CarrierRef CarrierCache::find_current_params_in_cache(const std::string& sid, const CarrierNames& wanted) {
  const std::scoped_lock lock{mutex_};
  notice_fork();
  const auto user = users_.find(sid);
  return user != users_.end() ? find_same_params(user->second, wanted) : nullptr;
}

CarrierRef CarrierCache::put_current_params_to_cache(const std::shared_ptr<current_params>& carrier) {
  const std::scoped_lock lock{mutex_};
  notice_fork();
  User& user = users_.try_emplace(carrier->sid, User{idle_limit_, {}, {}}).first->second;
  if (CarrierRef same = find_same_params(user, carrier->copy_names())) {
    return same;
  }
  user.in_use.push_front({carrier, {}});
  return lend(user.in_use.front());
}

void CarrierCache::remove_current_params_from_cache(const current_params& carrier) {
  Entries evicted;
  const std::scoped_lock lock{mutex_};
  notice_fork();
  if (const auto user = users_.find(carrier.sid); user != users_.end()) {
    Entries& in_use = user->second.in_use;
    if (const auto entry = find_object(in_use, carrier); entry != in_use.end()) {
      evicted.splice(evicted.end(), in_use, entry);
    }
  }
}

void CarrierCache::sync_current_params_cache_by_size(const std::string& sid, std::size_t idle_limit) {
  Entries evicted;
  const std::scoped_lock lock{mutex_};
  notice_fork();
  User& user = users_[sid];
  user.idle_limit = idle_limit;
  trim(user, evicted);
}

void CarrierCache::sync_all_caches_by_size(char sid_kind, std::size_t idle_limit) {
  Entries evicted;
  const std::scoped_lock lock{mutex_};
  notice_fork();
  idle_limit_ = idle_limit;
  for (auto& [sid, user] : users_) {
    if (sid.starts_with(sid_kind)) {
      user.idle_limit = idle_limit;
      trim(user, evicted);
    }
  }
}

std::vector<std::shared_ptr<current_params>> CarrierCache::cached_objects() {
  std::vector<std::shared_ptr<current_params>> objects;
  const std::scoped_lock lock{mutex_};
  notice_fork();
  for (const auto& [sid, user] : users_) {
    for (const Entries* entries : {&user.in_use, &user.idle}) {
      std::ranges::transform(*entries, std::back_inserter(objects), &Entry::object);
    }
  }
  return objects;
}

void CarrierCache::clear() {
  std::map<std::string, User> evicted;
  const std::scoped_lock lock{mutex_};
  notice_fork();
  evicted.swap(users_);
}

void CarrierCache::notice_fork() {
  if (process_ == ::getpid()) {
    return;
  }
  process_ = ::getpid();
  for (auto& [sid, user] : users_) {
    for (Entries* entries : {&user.in_use, &user.idle}) {
      for (auto entry = entries->begin(); entry != entries->end();) {
        const auto next = std::next(entry);
        if (entry->object->held_elsewhere()) {
          abandoned_->splice(abandoned_->end(), *entries, entry);
        }
        entry = next;
      }
    }
  }
}

CarrierRef CarrierCache::find_same_params(User& user, const CarrierNames& wanted) {
  const auto is_wanted = [&wanted](const Entry& entry) { return check_this_carrier(*entry.object, wanted); };
  if (const auto entry = std::ranges::find_if(user.in_use, is_wanted); entry != user.in_use.end()) {
    return lend(*entry);
  }
  if (const auto entry = std::ranges::find_if(user.idle, is_wanted); entry != user.idle.end()) {
    user.in_use.splice(user.in_use.begin(), user.idle, entry);
    return lend(*entry);
  }
  return nullptr;
}

/// What the holders of one object share. It ends when the last of them lets go.
struct CarrierCache::Loan {
  Loan(CarrierCache& lender, const Entry& entry) : cache{lender}, object{entry.object}, number{entry.loans} {}
  Loan(const Loan&) = delete;
  Loan& operator=(const Loan&) = delete;
  ~Loan() { cache.take_back(*this); }

  CarrierCache& cache;
  std::shared_ptr<current_params> object;
  std::uint64_t number;
};

CarrierRef CarrierCache::lend(Entry& entry) {
  std::shared_ptr<Loan> loan = entry.loan.lock();
  if (!loan) {
    ++entry.loans;
    loan = std::make_shared<Loan>(*this, entry);
    entry.loan = loan;
  }
  return {loan, entry.object.get()};
}

void CarrierCache::take_back(const Loan& loan) {
  Entries evicted;
  const std::scoped_lock lock{mutex_};
  notice_fork();
  const auto found = users_.find(loan.object->sid);
  if (found == users_.end()) {
    return;
  }
  User& user = found->second;
  const auto entry = find_object(user.in_use, *loan.object);
  // It may have been lent anew while this loan was ending.
  if (entry == user.in_use.end() || entry->loans != loan.number) {
    return;
  }
  // A container that was never written does not exist, so no later open may find it.
  Entries& destination = loan.object->is_new() ? evicted : user.idle;
  destination.splice(destination.begin(), user.in_use, entry);
  trim(user, evicted);
}

void CarrierCache::trim(User& user, Entries& evicted) {
  while (user.idle.size() > user.idle_limit) {
    evicted.splice(evicted.end(), user.idle, std::prev(user.idle.end()));
  }
}

}  // namespace krsdk::csp
