#include "provider/carriers/functional/carrier_check.h"

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/restore.h"
#include "provider/carriers/windows/reader_window.h"
#include "provider/support/trace.h"

namespace krsdk::csp {

bool kcar_should_check_carrier(current_params& carrier) {
  const CarrierLock lock{carrier};
  const bool opened_by_others = carrier.is_software() && carrier.stored.kind > ContainerKind::Password;
  return !carrier.layer.settings.allow_work_without_carrier && carrier.reader_has(ReaderFeature::Removable) &&
         !carrier.reader_has(ReaderFeature::VirtualSplitKey) && !opened_by_others;
}

Status int_kcar_check_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (!kcar_should_check_carrier(carrier)) {
    return {};
  }
  const Status captured = car_capture_reader(call, container, carrier);
  if (captured.ok()) {
    return {};
  }
  car_release_reader(carrier);
  // A carrier that is there may still have lost the container's folder, which the capture has answered.
  if (!is_removal(captured)) {
    return captured;
  }
  if (wnd_ask_insert_current_reader(call, container, carrier).failed()) {
    return traced(SCARD_W_REMOVED_CARD, "The key carrier was not inserted.");
  }
  return {};
}

Status kcar_check_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  if (!container.check_carrier || !container.carrier) {
    return {};
  }
  const CarrierLock lock{*container.carrier};
  return int_kcar_check_carrier(call, container, *container.carrier);
}

bool shows_documents(const CRYPT_CONTAINER& container) {
  if (!container.carrier) {
    return false;
  }
  current_params& carrier = *container.carrier;
  return carrier.hashes_documents || (carrier.layer.settings.document_display && !container.is_silent());
}

Status kcar_confirm_signature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID hash_algorithm, ByteView hash,
                              const Bytes* document) {
  constexpr std::size_t kMaxHashSize = 128;
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  if (document == nullptr && !carrier.layer.settings.document_display) {
    return {};
  }
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier, Preparation::CheckCarrier));
  if (container.is_silent() || carrier.hashes_documents) {
    return {};
  }
  if (hash_algorithm != CALG_NO_HASH && (hash.empty() || hash.size() > kMaxHashSize)) {
    return traced(NTE_FAIL, "The signature operation was not confirmed.");
  }
  if (document != nullptr) {
    RETURN_IF_FAILED(carrier.documents.add({*document, toBytes(hash)}));
  }
  const Status answer = car_hvis_hash_doing_all(call, container, carrier, hash);
  // A window that cannot show documents does not stand in the way of signing.
  return answer == NTE_NOT_SUPPORTED ? Status{} : traced(answer, "The signature operation was not confirmed.");
}

}  // namespace krsdk::csp
