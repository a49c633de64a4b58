#pragma once

#include <cstdint>
#include <optional>

#include "provider/core/parameter_sets.h"
#include "provider/support/asn1_values.h"

// The DER structures inside key blobs. A decoder refuses anything that follows the element.

namespace krsdk::csp {

/// SEQUENCE { encryptionParamSet OBJECT IDENTIFIER }
Bytes b2e_Gost28147_89_BlobParameters(const CRYPT_PARAMS& params);
/// Null if it is malformed or names no known set.
LPCRYPT_PARAMS e2b_Gost28147_89_BlobParameters(ByteView der);

/// A wrapped private key, with what is needed to use it.
struct GostKeyTransferContent {
  Bytes ukm;
  Bytes encrypted_key;
  std::optional<Bytes> encrypted_mask;
  Bytes key_mac;
  std::uint32_t attributes = 0;  ///< See `get_private_key_attribute`.
  AlgorithmIdentifier algorithm;
};

struct GostKeyTransfer {
  GostKeyTransferContent content;
  Bytes encoded_content;  ///< What `mac` covers.
  Bytes mac;
};

Bytes encode_key_transfer_content(const GostKeyTransferContent& content);
Bytes encode_key_transfer(const GostKeyTransferContent& content, ByteView mac);
/// Nothing also if the attributes or the algorithm are absent.
std::optional<GostKeyTransfer> decode_key_transfer(ByteView der);

}  // namespace krsdk::csp
