#pragma once

#include <functional>

#include <krsdk/transaction.h>
#include <krsdk/user.h>

namespace krsdk {

inline constexpr std::size_t kFileChunkSize = 256 * 1024;

/// Takes the next piece of a stream. The bytes are valid only during the call.
using ChunkConsumer = std::function<void(ByteView chunk)>;

/// Throws `FileError` if the file cannot be read to its end, and `CancellationError`.
void readFileInChunks(const std::filesystem::path& path, std::size_t chunkSize, const ChunkConsumer& consume);

/// The transaction's file, if it has one. Throws `binaryDataIsRequired` if that has not been fetched yet.
std::optional<std::filesystem::path> requireBinaryData(const KRTransaction& transaction);

namespace TLVEncoder {

/// Hands over the signed data of a transaction piece by piece, so that a document is never held in memory whole.
///
/// If it returns, the stream was complete and matched its length field. Otherwise it throws `binaryDataIsRequired`,
/// `FileError`, `CancellationError`, or `internalError` for a payload of 4 GiB or more.
void transactionStream(const KRTransaction& transaction, std::optional<std::string_view> declineReason,
                       const KRUser& user, double time, const ChunkConsumer& consume);

}  // namespace TLVEncoder
}  // namespace krsdk
