#pragma once

#include <optional>
#include <string>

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

}  // namespace krsdk::csp::algorithms
