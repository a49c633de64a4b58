#pragma once

#include <cstdint>

// Handles of a context, a key and a hash. 0 is none.
using HCRYPTPROV = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;

/// Bytes that somebody else owns.
struct CRYPT_DATA_BLOB {
  std::uint32_t size;
  const std::uint8_t* data;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
  const char* oid;             ///< Dotted text.
  CRYPT_DATA_BLOB parameters;  ///< DER; empty if there are none.
};

/// An X.509 SubjectPublicKeyInfo. The calls that fill one put what it points to behind it, in the same buffer.
struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER algorithm;
  CRYPT_DATA_BLOB publicKey;  ///< The content of the BIT STRING.
};
