#include "provider/carriers/pins/credentials.h"

namespace krsdk::csp {
namespace {

constexpr unsigned kPositionSpacing = 4;
constexpr std::uint32_t kPositionBits = 0x3;

}  // namespace

AuthPositions AuthPositions::from_word(std::uint32_t word) {
  AuthPositions positions;
  for (const AuthKind kind : kAuthKinds) {
    positions[kind] = static_cast<AuthPosition>(word & kPositionBits);
    word >>= kPositionSpacing;
  }
  return positions;
}

std::uint32_t AuthPositions::word() const {
  std::uint32_t packed = 0;
  for (std::size_t index = 0; index < kAuthKinds.size(); ++index) {
    packed |= static_cast<std::uint32_t>(positions_[kAuthKinds[index]]) << (index * kPositionSpacing);
  }
  return packed;
}

}  // namespace krsdk::csp
