#include "sdk/crypto/signing/transaction_stream.h"

#include "sdk/crypto/signing/side_by_side.h"
#include "sdk/crypto/signing/tlv_encoder.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

/// The size of a part of the payload; 0 if it is absent.
template <typename Part>
std::uint64_t loggedSize(std::string_view name, const std::optional<Part>& part) {
  if (!part) {
    return 0;
  }
  logDebug(Category::data, "{} size: {}", name, part->size());
  return part->size();
}

/// The text, the binary data and the reason share one item, with nothing between them.
void streamPayload(const KRTransaction& transaction, std::optional<BinaryDataFile>& file,
                   std::optional<std::string_view> declineReason, const ChunkConsumer& consume) {
  std::uint64_t length = loggedSize("Text", transaction.text);
  length += loggedSize("Binary data", file);
  length += loggedSize("Decline reason", declineReason);

  consume(TLVEncoder::header(TLVTag::payload, length));
  if (transaction.text) {
    consume(asBytes(*transaction.text));
  }
  if (file) {
    file->readFileInChunks(consume);
  }
  if (declineReason) {
    consume(asBytes(*declineReason));
  }
}

}  // namespace

std::optional<BinaryDataFile> TLVEncoder::transactionStream(const KRTransaction& transaction,
                                                            std::optional<std::string_view> declineReason,
                                                            const KRUser& user, double time,
                                                            const ChunkConsumer& consume) {
  logDebug(Category::data, "TLV Transaction {}", transaction.transactionID);
  std::optional<BinaryDataFile> file = openBinaryData(transaction);
  streamPayload(transaction, file, declineReason, consume);
  if (transaction.snippet && !transaction.snippet->text.empty()) {
    logDebug(Category::data, "TLV Snippet");
    consume(encode(TLVTag::snippet, asBytes(transaction.snippet->text)));
  }
  consume(signerItems(user, time));
  return file;
}

std::optional<BinaryDataFile> TLVEncoder::transactionStream(const KRTransaction& transaction,
                                                            std::optional<std::string_view> declineReason,
                                                            const KRUser& user, double time, HashFunction& hash,
                                                            HmacFunction& hmac) {
  SideBySide both{hash, hmac};
  auto file = transactionStream(transaction, declineReason, user, time, [&](ByteView chunk) { both.update(chunk); });
  both.finish();
  return file;
}

}  // namespace krsdk
