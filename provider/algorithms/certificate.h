#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <krsdk/bytes.h>

namespace krsdk::csp::algorithms {

/// The SubjectPublicKeyInfo of an X.509 certificate.
struct SubjectPublicKey {
  std::string algorithm;  ///< Dotted.
  Bytes parameters;       ///< One DER element; empty if absent.
  Bytes key;              ///< The content of the BIT STRING.
};

/// Nothing unless `certificate` starts with one. Nothing in it is verified.
std::optional<SubjectPublicKey> subject_public_key_of(ByteView certificate);

/// The end of its validity in seconds since 1970; nothing if it is malformed.
std::optional<std::int64_t> not_after_of(ByteView certificate);

/// The purposes that its extended key usage lists, dotted; nothing if it is malformed or has none.
std::optional<std::vector<std::string>> extended_key_usages_of(ByteView certificate);

/// What the issuer of a certificate has signed, and the signature.
struct SignedContent {
  Bytes content;    ///< The DER of the TBSCertificate.
  Bytes signature;  ///< The content of the BIT STRING.
};

std::optional<SignedContent> signed_content_of(ByteView certificate);

}  // namespace krsdk::csp::algorithms
