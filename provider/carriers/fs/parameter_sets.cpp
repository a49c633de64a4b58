#include "provider/carriers/fs/parameter_sets.h"

#include <algorithm>

#include "platform/base/byte_order.h"
#include "provider/core/parameter_sets.h"

namespace krsdk::csp {
namespace {

struct CarrierParameterSet {
  std::string_view oid;
  CarrierCurve curve;
};

/// The sets of one curve are in the order in which they are listed to callers.
constexpr auto kCarrierParameterSets = std::to_array<CarrierParameterSet>({
    {id_GostR3410_2001_RaredeRur_A_ParamSet, CarrierCurve::Gost256B},
    {id_GostR3410_2001_RaredeRur_B_ParamSet, CarrierCurve::Gost256C},
    {id_GostR3410_2001_RaredeRur_C_ParamSet, CarrierCurve::Gost256D},
    {id_GostR3410_2001_RaredeRur_XchA_ParamSet, CarrierCurve::Gost256B},
    {id_GostR3410_2001_RaredeRur_XchB_ParamSet, CarrierCurve::Gost256D},
    {id_tc26_gost_3410_2012_256_paramSetA, CarrierCurve::Gost256A},
    {id_tc26_gost_3410_2012_256_paramSetB, CarrierCurve::Gost256B},
    {id_tc26_gost_3410_2012_256_paramSetC, CarrierCurve::Gost256C},
    {id_tc26_gost_3410_2012_256_paramSetD, CarrierCurve::Gost256D},
    {id_tc26_gost_3410_2012_512_paramSetA, CarrierCurve::Gost512A},
    {id_tc26_gost_3410_2012_512_paramSetB, CarrierCurve::Gost512B},
    {id_tc26_gost_3410_2012_512_paramSetC, CarrierCurve::Gost512C},
    {id_prime192v1, CarrierCurve::Prime192v1},
    {id_secp224r1, CarrierCurve::Secp224r1},
    {id_prime256v1, CarrierCurve::Prime256v1},
    {id_secp384r1, CarrierCurve::Secp384r1},
});

constexpr std::size_t kBitLengthOffset = 12;
constexpr std::size_t kBlobHeaderSize = kBitLengthOffset + sizeof(std::uint32_t);
constexpr std::size_t kKeyBitsPerCoordinateByte = 16;

Expected<CarrierParameterSet> table_by_char_oid(std::string_view oid) {
  for (const CarrierParameterSet& set : kCarrierParameterSets) {
    if (set.oid == oid) {
      return set;
    }
  }
  return NTE_BAD_DATA;
}

}  // namespace

Expected<std::string_view> ec_str_to_oid(std::string_view oid) {
  ASSIGN_OR_RETURN(const CarrierParameterSet set, table_by_char_oid(oid));
  return set.oid;
}

Expected<CarrierCurve> ec_oid_to_rdr_id(std::string_view oid) {
  ASSIGN_OR_RETURN(const CarrierParameterSet set, table_by_char_oid(oid));
  return set.curve;
}

const CRYPT_PARAMS* ec_str_2_LPCRYPT_PARAMS(std::string_view oid) {
  return table_by_char_oid(oid).ok() ? FindeOIDPointer(oid) : nullptr;
}

std::vector<const CRYPT_PARAMS*> MakeListLPCRYPT_PARAMS_for_rdr_ID(std::span<const CarrierCurve> curves) {
  std::vector<const CRYPT_PARAMS*> list;
  for (const CarrierCurve curve : curves) {
    const std::size_t before = list.size();
    for (const CarrierParameterSet& set : kCarrierParameterSets) {
      if (set.curve == curve) {
        list.push_back(FindeOIDPointer(set.oid));
      }
    }
    if (list.size() == before) {
      list.push_back(nullptr);
    }
  }
  return list;
}

CarrierPoint carrier_point(ByteView public_key) {
  const std::size_t size = public_key.size() / 2;
  CarrierPoint point{};
  std::reverse_copy(public_key.begin(), public_key.begin() + std::ssize(public_key) / 2, point.x.begin());
  std::copy_n(public_key.rbegin(), size, point.y.begin());
  return point;
}

Expected<BlobPoint> MakePointFromBlob(ByteView blob) {
  if (blob.size() < kBlobHeaderSize) {
    return NTE_BAD_DATA;
  }
  const std::size_t size = loadLittleEndian<std::uint32_t>(blob.subspan(kBitLengthOffset)) / kKeyBitsPerCoordinateByte;
  if (size > kMaxCarrierNumberSize || blob.size() < kBlobHeaderSize + 2 * size) {
    return NTE_BAD_DATA;
  }
  return BlobPoint{carrier_point(blob.last(2 * size)), size};
}

}  // namespace krsdk::csp
