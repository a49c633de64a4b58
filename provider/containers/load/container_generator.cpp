#include "provider/containers/load/container_generator.h"

#include "provider/algorithms/digest.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/reader/files.h"
#include "provider/containers/foreign/foreign_keys.h"
#include "provider/containers/format/der.h"
#include "provider/core/container.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// A generator that could not be seeded gives no output, so the container never gets one.
template <typename Seed>
Status seed_carrier_generator(CRYPT_CONTAINER& container, current_params& carrier, Seed seed) {
  if (carrier.generator) {
    return seed(*carrier.generator);
  }
  ASSIGN_OR_RETURN(auto generator,
                   traced(CreatePRSGenerator(reinterpret_cast<std::uintptr_t>(&carrier), container.level),
                          "CreatePRSGenerator failed"));
  RETURN_IF_FAILED(seed(*generator));
  carrier.generator = std::move(generator);
  return {};
}

}  // namespace

Status init_prsg_in_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ByteView seed) {
  if (seed.size() < kMinCspMaskSize) {
    return ERROR_INVALID_PARAMETER;
  }
  const SecretBytes digest = algorithms::digest(algorithms::DigestAlgorithm::Streebog256, {seed});
  return seed_carrier_generator(container, carrier,
                                [&](CRYPT_PRSG& generator) { return InitPRSG(call, generator, digest.view()); });
}

Status init_prsg_in_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                            const GostPrivateMasks& masks) {
  SecretBytes seed{masks.mask.view().last(kMaskKeySize)};
  seed.append(masks.random_status.view());
  return init_prsg_in_carrier(call, container, carrier, seed.view());
}

Status mix_into_carrier_generator(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  return seed_carrier_generator(container, carrier,
                                [&](CRYPT_PRSG& generator) { return MixPRSG(call, container.generator(), generator); });
}

Status load_random(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, KeyFileCopy copy) {
  ASSIGN_OR_RETURN(const auto masks, read_gost_mask(call, container, carrier, copy));
  return init_prsg_in_carrier(call, container, carrier, masks.content);
}

Status load_foreign_random(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, KeyFileCopy copy) {
  ASSIGN_OR_RETURN(const SecretBytes image, car_read_linear_file(call, container, carrier, masks_file(copy)));
  const auto masks = der_decode<ForeignPrivateMasks>(image.view());
  return masks && check_ForeignPrivateMasks(call, container, carrier, *masks).ok() ? Status{} : NTE_FAIL;
}

}  // namespace krsdk::csp
