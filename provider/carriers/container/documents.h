#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include <krsdk/bytes.h>

#include "platform/base/fork_safe_mutex.h"
#include "provider/carriers/container/carrier_ref.h"
#include "provider/support/status.h"

// The documents that a user is shown before confirming a signature.

namespace krsdk::csp {

struct SignedDocument {
  Bytes content;
  Bytes hash;
};

using SignedDocuments = std::vector<SignedDocument>;

/// The documents that have been hashed for a container and not signed yet. Any thread may use it.
class DocumentStorage {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{100} << 20;
  static constexpr std::size_t kMaxDocuments = 5;

  /// The oldest documents make room. `NTE_BAD_LEN` for one that is too large by itself.
  Status add(SignedDocument document);
  /// Takes out the documents that have this hash value.
  SignedDocuments take(ByteView hash);

 private:
  ForkSafeMutex mutex_;  ///< Held briefly, so that a forked child can take it afresh.
  std::deque<SignedDocument> documents_;
};

// Both run under a `CarrierLock`, and succeed only if the user has confirmed the signature.

Status car_hvis_ask(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                    const SignedDocuments& documents);
/// Shows the stored documents that have this hash value, if there are any.
Status car_hvis_hash_doing_all(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ByteView hash);

}  // namespace krsdk::csp
