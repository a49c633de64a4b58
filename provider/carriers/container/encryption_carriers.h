#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/fork_safe_mutex.h"
#include "provider/carriers/container/carrier_ref.h"
#include "provider/support/output_buffer.h"

// Some readers keep their containers under the key of another, open, container: their encryption carrier.

namespace krsdk::csp {

/// The open containers that have been offered as encryption carriers. Each leaves the list when it is closed for good.
class EncryptionCarriers {
 public:
  /// Makes `carrier` the default one.
  void add(current_params& carrier);
  /// In the order of registration.
  std::vector<std::shared_ptr<current_params>> registered() const;

 private:
  mutable ForkSafeMutex mutex_;  ///< Held briefly, so that a forked child can take it afresh.
  std::vector<std::weak_ptr<current_params>> carriers_;
};

void kcar_add_carrier_to_encryption_list(current_params& carrier);

/// The one registered last, or null.
CarrierRef get_default_encryption_carrier(CarrierLayer& layer);
/// By its plain or its unique name, or null.
CarrierRef get_encryption_carrier_by_name(CarrierLayer& layer, std::string_view name);

/// Every name with its terminator, the default one first, and one more terminator.
Status kcar_get_encryption_carrier_names(CarrierLayer& layer, bool unique_names, const OutputBuffer& output);

/// The name of the encryption carrier of the context's container; empty on a reader that needs none.
Status kcar_get_sec_enc_carrier_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const OutputBuffer& output);

}  // namespace krsdk::csp
