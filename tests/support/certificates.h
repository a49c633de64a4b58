#pragma once

#include <chrono>

#include <krsdk/bytes.h>

namespace krsdk::test {

/// A certificate of the key whose SubjectPublicKeyInfo is `publicKey`, valid from now on for `validity`, with the
/// extended key usage `purpose` if one is given. Nothing verifies its signature, so a throwaway key of another family
/// signs it.
Bytes certificateFor(ByteView publicKey, const char* purpose = nullptr,
                     std::chrono::seconds validity = std::chrono::seconds{1});

}  // namespace krsdk::test
