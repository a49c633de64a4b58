#pragma once

#include <cstdint>

// The flags of the provider parameters that present and forget PINs, and the value of `PP_CHANGE_AUTH`.

/// Flag: saves the presented PIN for later processes. With `CRYPT_PIN_MEMORY_ONLY` it is kept for this one instead.
inline constexpr std::uint32_t CRYPT_PIN_SAVE = 0x1000;
/// Flag: the saved PINs are left alone.
inline constexpr std::uint32_t CRYPT_PIN_MEMORY_ONLY = 0x2000;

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
