#include "provider/containers/format/key_schema.h"

#include "provider/containers/format/schema/fields.h"

namespace krsdk::csp {
namespace ber {

constexpr SizeRange kMacSize{1, kShortMacSize};
constexpr SizeRange kRandomStatusSizes{12, 16};

static void describe(Fields& fields, GostPrivateKeys& keys) {
  fields.add(keys.primary_key);
  fields.add(keys.secondary_key, {.implicit = 0});
  fields.add(keys.mac, {.size = kMacSize});
}

static void describe(Fields& fields, GostPrivateMasks& masks) {
  fields.add(masks.mask);
  fields.add(masks.random_status, {.size = kRandomStatusSizes});
  fields.add(masks.random_mac, {.size = kMacSize});
}

static void describe(Fields& fields, CspPrivateKeys& keys) {
  fields.add(keys.algorithm);
  fields.add(keys.value);
  fields.add(keys.parameters, {.implicit = 0});
  fields.add(keys.mac_algorithm, {.implicit = 1});
  fields.add(keys.mac, {.implicit = 2});
}

static void describe(Fields& fields, CspPrivateKeysLengthParams& lengths) {
  fields.add(lengths.primary_key_bits);
  fields.add(lengths.secondary_key_bits);
}

static void describe(Fields& fields, CspPrivateMasksEncV2Params& params) {
  fields.add(params.key_derivation_index);
  fields.add(params.key_derivation_data);
}

static void describe(Fields& fields, CspPrivateMasksProtectedParams& params) {
  fields.add(params.secondary_encryption_params);
  fields.add(params.encryption_params, {.implicit = 0});
}

static void describe(Fields& fields, ForeignPrivateMasks& masks) {
  fields.add(masks.random_key);
  fields.add(masks.random_status);
  fields.add(masks.random_mac);
  fields.add(masks.encryption_container_value, {.implicit = 0});
  fields.add(masks.secondary_encryption_container_value, {.implicit = 1});
}

}  // namespace ber

KRSDK_DER_CODECS(GostPrivateKeys);
KRSDK_DER_CODECS(GostPrivateMasks);
KRSDK_DER_CODECS(CspPrivateKeys);
KRSDK_DER_CODECS(CspPrivateKeysLengthParams);
KRSDK_DER_CODECS(CspPrivateMasksEncV2Params);
KRSDK_DER_CODECS(CspPrivateMasksProtectedParams);
KRSDK_DER_CODECS(ForeignPrivateMasks);

}  // namespace krsdk::csp
