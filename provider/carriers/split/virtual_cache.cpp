#include "provider/carriers/split/virtual_cache.h"

#include <algorithm>

#include "platform/text.h"

namespace krsdk::csp {
namespace {

bool is_on_reader(const VirtualContainer& container, const CarrierNames& wanted) {
  const auto fits = [](const std::string& name, const std::string& actual) {
    return name.empty() || equalIgnoringCase(name, actual);
  };
  return wanted.media_unique.empty() && fits(wanted.carrier_type, container.names.carrier_type) &&
         fits(wanted.reader, container.names.reader);
}

auto find_same(std::list<VirtualContainer>& containers, const CarrierNames& wanted) {
  return std::ranges::find_if(containers, [&](const VirtualContainer& container) {
    return container.names.container == wanted.container && is_on_reader(container, wanted);
  });
}

}  // namespace

void VirtualContainerCache::vnk_put_to_cache(const std::string& sid, VirtualContainer container, Known known) {
  const std::scoped_lock lock{mutex_};
  auto& containers = users_[sid];
  const auto same = find_same(containers, container.names);
  if (same == containers.end()) {
    containers.push_front(std::move(container));
  } else if (known == Known::Replace) {
    *same = std::move(container);
  }
}

bool VirtualContainerCache::remove(const std::string& sid, const CarrierNames& wanted) {
  const std::scoped_lock lock{mutex_};
  auto& containers = users_[sid];
  const auto same = find_same(containers, wanted);
  if (same == containers.end()) {
    return false;
  }
  containers.erase(same);
  return true;
}

std::optional<Bytes> VirtualContainerCache::find_header(const std::string& sid, const CarrierNames& wanted) {
  const std::scoped_lock lock{mutex_};
  auto& containers = users_[sid];
  const auto same = find_same(containers, wanted);
  return same != containers.end() ? std::optional{same->header} : std::nullopt;
}

std::vector<std::string> VirtualContainerCache::list_names(const std::string& sid, const CarrierNames& wanted) {
  const std::scoped_lock lock{mutex_};
  std::vector<std::string> names;
  for (const VirtualContainer& container : users_[sid]) {
    if (is_on_reader(container, wanted)) {
      names.push_back(container.names.container);
    }
  }
  return names;
}

}  // namespace krsdk::csp
