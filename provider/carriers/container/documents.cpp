#include "provider/carriers/container/documents.h"

#include <algorithm>
#include <numeric>

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/windows/questions.h"

namespace krsdk::csp {

Status DocumentStorage::add(SignedDocument document) {
  if (document.content.size() > kMaxBytes) {
    return NTE_BAD_LEN;
  }
  const auto add_size = [](std::size_t sum, const SignedDocument& stored) { return sum + stored.content.size(); };
  const std::scoped_lock lock{mutex_};
  documents_.push_back(std::move(document));
  while (documents_.size() > kMaxDocuments ||
         std::accumulate(documents_.begin(), documents_.end(), std::size_t{0}, add_size) > kMaxBytes) {
    documents_.pop_front();
  }
  return {};
}

SignedDocuments DocumentStorage::take(ByteView hash) {
  const std::scoped_lock lock{mutex_};
  const auto wanted = std::stable_partition(documents_.begin(), documents_.end(), [hash](const SignedDocument& stored) {
    return !std::ranges::equal(stored.hash, hash);
  });
  SignedDocuments taken{std::make_move_iterator(wanted), std::make_move_iterator(documents_.end())};
  documents_.erase(wanted, documents_.end());
  return taken;
}

Status car_hvis_ask(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                    const SignedDocuments& documents) {
  car_release_reader(carrier);
  const Status answer = PerformAskSign(call, container, carrier, documents);
  if (answer != ERROR_UNSUPPORTED_TYPE) {
    return answer;
  }
  return ask_unknown_format(call, container).ok() ? ERROR_SUCCESS : SCARD_W_CANCELLED_BY_USER;
}

Status car_hvis_hash_doing_all(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ByteView hash) {
  return car_hvis_ask(call, container, carrier, carrier.documents.take(hash));
}

}  // namespace krsdk::csp
