#pragma once

#include <krsdk/transaction.h>
#include <krsdk/user.h>

#include "sdk/crypto/cryptor.h"
#include "sdk/crypto/signing/binary_data_file.h"

namespace krsdk::TLVEncoder {

/// Hands over the signed data of a transaction piece by piece, so that a document is never held in memory whole.
/// Returns the file that went into it, if any, for a caller that needs those same bytes again.
///
/// If it returns, the stream was complete and matched its length field. Otherwise it throws `binaryDataIsRequired`,
/// `FileError`, `CancellationError`, or `internalError` for a payload of 4 GiB or more.
std::optional<BinaryDataFile> transactionStream(const KRTransaction& transaction,
                                                std::optional<std::string_view> declineReason, const KRUser& user,
                                                double time, const ChunkConsumer& consume);

/// The same, fed to a hash and an HMAC at once, a long stream on two threads. Both threads are done when it returns or
/// throws; a failure of either digest ends the stream.
std::optional<BinaryDataFile> transactionStream(const KRTransaction& transaction,
                                                std::optional<std::string_view> declineReason, const KRUser& user,
                                                double time, HashFunction& hash, HmacFunction& hmac);

}  // namespace krsdk::TLVEncoder
