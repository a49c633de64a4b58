#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <krsdk/secret_bytes.h>

#include "platform/base/fork_safe_mutex.h"
#include "provider/keys/material/key_material.h"
#include "provider/support/status.h"

namespace krsdk::csp {

class CRYPT_PRSG;
struct CSP_CALL_CTX;

/// Named secrets that stay encrypted while they wait in memory, each under a key of its own. Any thread may use it.
/// It is the provider-wide password cache, and the store that a reader module can ask for.
class ProtectedStore {
 public:
  /// Replaces what had the name. A failure keeps nothing.
  Status put(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const std::string& name, ByteView value);
  std::optional<SecretBytes> get(const std::string& name) const;
  void remove(const std::string& name);
  void clear();

 private:
  struct Entry {
    Bytes seed;
    Bytes iv;
    SecretBytes encrypted;
  };

  mutable ForkSafeMutex mutex_;
  CRYPT_KEY_MATERIAL key_;  ///< Made by the first `put`.
  std::map<std::string, Entry> entries_;
};

}  // namespace krsdk::csp
