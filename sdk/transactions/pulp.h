#pragma once

#include <krsdk/transaction.h>

namespace krsdk {

/// Makes the transaction's file end in a login's `pulp`, so that the answer covers it. A file that does is left alone,
/// which lets a failed answer be repeated.
///
/// Throws `binaryDataIsRequired` if the transaction has binary data that has not been fetched, `FileError`, and
/// `std::filesystem::filesystem_error`. No failure changes the file.
void attachPulp(ByteView pulp, const KRTransaction& transaction);

}  // namespace krsdk
