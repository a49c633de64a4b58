#include "platform/url_tasks.h"

#include "platform/base/background.h"
#include "platform/base/byte_order.h"

namespace krsdk {

DataResponse runDataTask(URLSession& session, const URLRequest& request) {
  constexpr std::size_t kMaxBodySize = std::size_t{256} << 20;
  Bytes body;
  const auto keep = [&](ByteView piece) {
    if (piece.size() > kMaxBodySize - body.size()) {
      throw URLError{URLError::Code::dataLengthExceedsMaximum, "The answer is too large"};
    }
    append(body, piece);
  };
  HTTPURLResponse response = session.perform(request, keep, currentCancellation());
  return {std::move(body), std::move(response)};
}

HTTPURLResponse runDownloadTask(URLSession& session, const URLRequest& request, PendingFile& file) {
  return session.perform(
      request, [&](ByteView piece) { file.write(piece); }, currentCancellation());
}

}  // namespace krsdk
