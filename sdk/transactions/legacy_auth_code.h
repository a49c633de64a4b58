#pragma once

#include "sdk/crypto/cryptor.h"

namespace krsdk {

/// The "auth_code" of a legacy request, over what `build` lays out. Throws `missingKAuth`.
std::string legacyAuthCode(const KRUser& user, const TLVBuilder& build);

/// The one that fetches, confirms or declines a transaction.
std::string transactionAuthCode(const KRUser& user, std::string_view transactionID);

}  // namespace krsdk
