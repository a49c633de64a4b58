#pragma once

#include <cstdint>

// The flags of the provider parameters that present and forget PINs, and the value of `PP_CHANGE_AUTH`.

/// Flag: saves the presented PIN for later processes. With `CRYPT_PIN_MEMORY_ONLY` it is kept for this one instead.
inline constexpr std::uint32_t CRYPT_PIN_SAVE = 0x1000;
/// Flag: the saved PINs are left alone.
inline constexpr std::uint32_t CRYPT_PIN_MEMORY_ONLY = 0x2000;

/// Flag of `PP_SYNC_KEY_PART`: the bits of `CRYPT_PART_INDEX_MASK` give the part's index, from 0.
inline constexpr std::uint32_t CRYPT_PART_INDEX = 0x100000;
inline constexpr std::uint32_t CRYPT_PART_INDEX_MASK = 0xF0000;
inline constexpr unsigned CRYPT_PART_INDEX_SHIFT = 16;

/// How `PP_PIN_INFO` begins for a split key. The zero-terminated names of the parts follow, unless the type is
/// `CRYPT_PIN_SPLIT_VIRTUAL`; then the 8 bytes that identify a virtual container, unless it is `CRYPT_PIN_SPLIT`.
struct CRYPT_SPLIT_INFO {
  std::uint8_t type;
  std::uint8_t reserved[3];
  std::uint16_t count;
  std::uint16_t threshold;
};

enum class AuthOperation : std::uint8_t {
  Text = 240,   ///< Changes the target, or without one presents the authenticating credential.
  Query = 241,  ///< The same through a window.
  Logout = 242,
  ClearTries = 243,
  RestoreDefault = 244,
};

struct CRYPT_AUTH_CREDENTIAL {
  std::uint8_t kind;  ///< 0 none, 1 PUK, 2 carrier PIN, 3 container password, 4 and 5 the further ones.
  char text[161];
};

struct CRYPT_AUTH_CHANGE {
  AuthOperation operation;
  CRYPT_AUTH_CREDENTIAL target;
  CRYPT_AUTH_CREDENTIAL authenticating;
};
