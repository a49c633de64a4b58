#pragma once

#include <krsdk/transaction.h>
#include <krsdk/user.h>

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

}  // namespace krsdk::TLVEncoder
