#pragma once

#include <initializer_list>
#include <type_traits>

namespace krsdk {

/// A set of the bits that the enumeration `Bit` names. Bits without a name are kept.
template <typename Bit>
class Flags {
 public:
  using Raw = std::underlying_type_t<Bit>;

  constexpr Flags() = default;
  constexpr Flags(Bit bit) : raw_{static_cast<Raw>(bit)} {}
  constexpr Flags(std::initializer_list<Flags> members) {
    for (const Flags member : members) {
      raw_ |= member.raw_;
    }
  }
  constexpr explicit Flags(Raw rawValue) : raw_{rawValue} {}

  constexpr Raw rawValue() const { return raw_; }
  constexpr bool isEmpty() const { return raw_ == 0; }
  /// Whether every one of `bits` is set.
  constexpr bool has(Flags bits) const { return (raw_ & bits.raw_) == bits.raw_; }
  constexpr bool hasAny(Flags bits) const { return (raw_ & bits.raw_) != 0; }

  constexpr void set(Flags bits, bool on = true) { *this = on ? *this | bits : *this - bits; }
  constexpr void clear(Flags bits) { set(bits, false); }

  friend constexpr Flags operator|(Flags a, Flags b) { return Flags{static_cast<Raw>(a.raw_ | b.raw_)}; }
  friend constexpr Flags operator&(Flags a, Flags b) { return Flags{static_cast<Raw>(a.raw_ & b.raw_)}; }
  friend constexpr Flags operator^(Flags a, Flags b) { return Flags{static_cast<Raw>(a.raw_ ^ b.raw_)}; }
  friend constexpr Flags operator-(Flags a, Flags b) { return Flags{static_cast<Raw>(a.raw_ & ~b.raw_)}; }
  friend constexpr bool operator==(Flags, Flags) = default;

 private:
  Raw raw_ = 0;
};

}  // namespace krsdk
