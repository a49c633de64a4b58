#pragma once

#include <string_view>
#include <vector>

#include <krsdk/csp/reader_keys.h>

#include "provider/support/status.h"

// Translates between the parameter sets of the provider and the curves of functional carriers. An OID that names none
// of the sets that a carrier can have is `NTE_BAD_DATA`.

namespace krsdk::csp {

struct CRYPT_PARAMS;

/// The same OID, in text that lives as long as the process.
Expected<std::string_view> ec_str_to_oid(std::string_view oid);
Expected<CarrierCurve> ec_oid_to_rdr_id(std::string_view oid);
/// Null for an unknown OID.
const CRYPT_PARAMS* ec_str_2_LPCRYPT_PARAMS(std::string_view oid);

/// Every parameter set on each of the curves: for signatures first, then for exchange. An unknown curve gives one null.
std::vector<const CRYPT_PARAMS*> MakeListLPCRYPT_PARAMS_for_rdr_ID(std::span<const CarrierCurve> curves);

/// `public_key` is X, then Y, each little-endian and at most `kMaxCarrierNumberSize` bytes long.
CarrierPoint carrier_point(ByteView public_key);

struct BlobPoint {
  CarrierPoint point{};
  std::size_t coordinate_size = 0;
};

/// The point of a PUBLICKEYBLOB. `NTE_BAD_DATA` for a blob too short for its bit length, or a key above 1024 bits.
Expected<BlobPoint> MakePointFromBlob(ByteView blob);

}  // namespace krsdk::csp
