#pragma once

#include <cstdint>

namespace krsdk::csp {

/// How the bytes of a password become the characters that are hashed. All agree on ASCII.
enum class PasswordEncoding : std::uint32_t {
  Unsettled = 0,    ///< No check or write has decided yet.
  Wide = 1,         ///< Windows-1251, decoded to Unicode.
  Narrow = 2,       ///< Each byte is a character.
  AnsiNarrow = 4,   ///< Made UTF-8, which it already is on this platform; then `Narrow`.
  AnsiWide = 8,     ///< Likewise; then `Wide`.
  Utf8Narrow = 16,  ///< UTF-8, recoded to Windows-1251; then `Narrow`.
  Utf8Wide = 32,    ///< Likewise; then `Wide`.
};

}  // namespace krsdk::csp
