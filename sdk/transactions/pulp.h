#pragma once

#include <krsdk/transaction.h>

namespace krsdk {

/// Makes the transaction's file the document as it was downloaded followed by a login's `pulp`, so that the answer
/// covers it. A file that is so already is left alone, which lets a failed answer be repeated; the pulp of an earlier
/// login, which the server may have refused, is replaced. Returns the transaction to answer, which cannot do without
/// that file.
///
/// Throws `binaryDataIsRequired` if the transaction has binary data that has not been fetched, or that an answer in
/// another thread or process has just taken along, `FileError`, and `std::filesystem::filesystem_error`. No failure
/// changes the file.
[[nodiscard]] KRTransaction attachPulp(ByteView pulp, KRTransaction transaction);

}  // namespace krsdk
