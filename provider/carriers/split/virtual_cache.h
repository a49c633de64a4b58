#pragma once

#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <krsdk/bytes.h>

#include "platform/base/fork_safe_mutex.h"
#include "provider/carriers/container/carrier_names.h"

namespace krsdk::csp {

struct VirtualContainer {
  CarrierNames names;  ///< Its own, and the name and the carrier type of its reader.
  Bytes header;
};

/// The virtual containers that each SID is known to have, the newest first. Nothing expires. For any thread.
class VirtualContainerCache {
 public:
  /// What becomes of an entry for the same container.
  enum class Known { Keep, Replace };

  void vnk_put_to_cache(const std::string& sid, VirtualContainer container, Known known);
  /// False if it was not there.
  bool remove(const std::string& sid, const CarrierNames& wanted);

  std::optional<Bytes> find_header(const std::string& sid, const CarrierNames& wanted);
  /// The containers on the reader that `wanted` names.
  std::vector<std::string> list_names(const std::string& sid, const CarrierNames& wanted);

 private:
  ForkSafeMutex mutex_;  ///< Held briefly, so that a forked child can take it afresh.
  std::map<std::string, std::list<VirtualContainer>> users_;
};

}  // namespace krsdk::csp
