#include "sdk/crypto/bridge/steps.h"

#include <cstdio>

namespace krsdk::bridge {

std::uint32_t report(const char* function, const StepFailure& failure) noexcept {
  if (failure.line != Line::Silent) {
    std::printf("Error in '%s' (line: %d): 0x%02X\n", function, static_cast<int>(failure.line), failure.code);
  }
  // A failure must never read as success, whatever the provider left as its last error.
  return failure.code == ERROR_SUCCESS ? NTE_FAIL : failure.code;
}

Context acquire(Line line, const char* label, std::uint32_t flags) {
  Context context;
  step(line, CryptAcquireContextA(context.cell(), label, nullptr, PROV_GOST_2012_256, flags));
  return context;
}

Hash makeHash(Line line, const Context& context, ALG_ID algorithm, const Key& key) {
  Hash hash;
  step(line, CryptCreateHash(context.get(), algorithm, key.get(), 0, hash.cell()));
  return hash;
}

void addData(Line line, HCRYPTHASH hash, ByteView data) {
  step(line, CryptHashData(hash, data.data(), static_cast<std::uint32_t>(data.size()), 0));
}

void readValue(Line line, const Hash& hash, MutableByteView output) {
  auto length = static_cast<std::uint32_t>(output.size());
  step(line, CryptGetHashParam(hash.get(), HP_HASHVAL, output.data(), &length, 0));
}

void setNumber(Line line, const Key& key, std::uint32_t parameter, std::uint32_t value) {
  step(line, CryptSetKeyParam(key.get(), parameter, &value, 0));
}

}  // namespace krsdk::bridge
