#include "provider/keys/random/root_generator.h"

#include "platform/base/byte_order.h"
#include "provider/core/provider.h"
#include "provider/keys/material/mask_arithmetic.h"
#include "provider/keys/random/entropy.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

Status critical_if_failed(CSP_CALL_CTX& call, Status status, std::string_view operation) {
  if (status.failed()) {
    call.critical_error = true;
  }
  return traced(status, "{} failed - ROOT PRSG CRITICAL ERROR", operation);
}

}  // namespace

Status CreateRootPRSG(CSP_CALL_CTX& call) {
  std::unique_ptr<CRYPT_PRSG>& root = call.provider.random.root;
  ASSIGN_OR_RETURN(root, traced(CreatePRSGenerator(0, call.provider.kc_level), "CreatePRSGenerator fail"));
  // The time is not all: a generator's first seeding takes 32 bytes from the operating system, or fails.
  RETURN_IF_FAILED(seed_root(call, littleEndianBytes(CoreGetCompoundTime())));
  return critical_if_failed(call, traced(PRSGStatistics(call, *root), "PRSGStatistics failed"), "InitPRSG");
}

Status seed_root(CSP_CALL_CTX& call, ByteView seed, Flags<SeedOrigin> origins) {
  return critical_if_failed(call, InitPRSG(call, *call.provider.random.root, seed, origins), "InitPRSG");
}

Expected<SecretBytes> draw_from_root(CSP_CALL_CTX& call, std::size_t size) {
  SecretBytes bytes{size};
  RETURN_IF_FAILED(critical_if_failed(call, call.provider.random.root->fill(bytes.mutableView()), "MakeRandom"));
  return bytes;
}

Status InitFromRootPRSG(CSP_CALL_CTX& call, CRYPT_PRSG& generator) {
  const auto started = littleEndianBytes(CoreGetCompoundTime());
  RETURN_IF_FAILED(seed_root(call, started));
  ASSIGN_OR_RETURN(const SecretBytes seed, draw_from_root(call, kSeedBlockSize));
  Bytes times = concat(started, littleEndianBytes(CoreGetCompoundTime()));
  times.resize(seed.size());  // The times go into the first four words, in the way a mask is added.
  const SecretBytes mixed = apply_mask(MaskKind::ADD32, seed.view(), times, {});
  return traced(InitPRSG(call, generator, mixed.view(), call.provider.random.root->origins()), "InitPRSG failed!");
}

}  // namespace krsdk::csp
