#include "provider/carriers/container/encryption_carriers.h"

#include <algorithm>

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/container/naming.h"

namespace krsdk::csp {

void EncryptionCarriers::add(current_params& carrier) {
  const std::weak_ptr<current_params> added = carrier.weak_from_this();
  const std::scoped_lock lock{mutex_};
  std::erase_if(carriers_, [&added](const std::weak_ptr<current_params>& listed) {
    return listed.expired() || (!listed.owner_before(added) && !added.owner_before(listed));
  });
  carriers_.push_back(added);
}

std::vector<std::shared_ptr<current_params>> EncryptionCarriers::registered() const {
  std::vector<std::shared_ptr<current_params>> open;
  const std::scoped_lock lock{mutex_};
  for (const std::weak_ptr<current_params>& listed : carriers_) {
    if (std::shared_ptr<current_params> carrier = listed.lock()) {
      open.push_back(std::move(carrier));
    }
  }
  return open;
}

void kcar_add_carrier_to_encryption_list(current_params& carrier) { carrier.layer.encryption_carriers.add(carrier); }

CarrierRef get_default_encryption_carrier(CarrierLayer& layer) {
  const auto carriers = layer.encryption_carriers.registered();
  return carriers.empty() ? nullptr : kcar_get_same_params(*carriers.back());
}

CarrierRef get_encryption_carrier_by_name(CarrierLayer& layer, std::string_view name) {
  for (const auto& carrier : layer.encryption_carriers.registered()) {
    if (auth_compare_name(*carrier, name)) {
      return kcar_get_same_params(*carrier);
    }
  }
  return nullptr;
}

Status kcar_get_encryption_carrier_names(CarrierLayer& layer, bool unique_names, const OutputBuffer& output) {
  std::string names;
  for (const auto& carrier : layer.encryption_carriers.registered()) {
    const Expected<std::string> name = unique_names ? enc_get_unique_name(*carrier) : enc_get_container_name(*carrier);
    if (name.ok()) {
      names.insert(0, *name + '\0');
    }
  }
  return output.write_text(names);
}

Status kcar_get_sec_enc_carrier_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const OutputBuffer& output) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  if (!carrier.reader_has(ReaderFeature::NeedsEncryptionCarrier)) {
    return output.write_text("");
  }
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier, Preparation::ReadHeader));
  const std::optional<std::string>& name = carrier.stored.encryption_carrier_name;
  return name ? output.write_text(*name) : NTE_BAD_KEY_STATE;
}

}  // namespace krsdk::csp
