#pragma once

#include <optional>
#include <string>

#include <krsdk/csp/algorithms.h>
#include <krsdk/csp/reader_login.h>
#include <krsdk/secret_bytes.h>

#include "provider/carriers/modules/context.h"

// The logins and passwords of the reader API.

namespace krsdk::csp {

/// A view of a password's text, for a credential that has one.
using PasswordText = std::optional<std::string_view>;

Expected<Flags<ReaderPasswordFlag>> rdr_all_password_flags(const SUPSYS_CONTEXT& reader);
/// The kind with its method. `ERROR_INVALID_PARAMETER` if the module leaves no valid code.
Expected<AuthCode> rdr_password_type(const SUPSYS_CONTEXT& reader, AuthKind kind);
Expected<PasswordInfo> rdr_get_password_info(const SUPSYS_CONTEXT& reader, AuthKind kind);
Expected<std::string> rdr_passwd_phrase(const SUPSYS_CONTEXT& reader, AuthKind kind);
Expected<std::string> rdr_passwd_term(const SUPSYS_CONTEXT& reader, AuthKind kind);
/// The answer is the state: success when logged in, else a login request or an error.
Status rdr_get_auth_state(const SUPSYS_CONTEXT& reader, AuthKind kind);

/// Only the carrier PIN and the PUK can have one; any other kind is `ERROR_INVALID_PARAMETER`.
Expected<bool> rdr_exist_default_password(const SUPSYS_CONTEXT& reader, AuthKind kind);
Expected<SecretBytes> rdr_get_default_password(const SUPSYS_CONTEXT& reader, AuthCode code);

/// `retries` is updated whatever the result.
Status rdr_login_ex(const SUPSYS_CONTEXT& reader, AuthKind kind, PasswordText password, std::uint32_t& retries);
Status rdr_self_login_ex(const SUPSYS_CONTEXT& reader, AuthKind kind);
Status rdr_restore_default_login(const SUPSYS_CONTEXT& reader);
Status rdr_logout(const SUPSYS_CONTEXT& reader);

/// `SCARD_E_INVALID_CHV` for a password above `kMaxPasswordLength`.
Status rdr_auth_change(const SUPSYS_CONTEXT& reader, const AuthChangeRequest& change);
Status rdr_self_change(const SUPSYS_CONTEXT& reader, AuthKind kind);
Status rdr_clear_tries(const SUPSYS_CONTEXT& reader, AuthCode code);

/// Nothing for a carrier that keeps no counters.
Expected<std::optional<SespakeCounters>> rdr_get_sespake_counters(const SUPSYS_CONTEXT& reader, AuthKind kind);
/// The curve, the point index and the salt.
Expected<SespakeInfo> rdr_get_sespake_full(const SUPSYS_CONTEXT& reader, AuthKind kind);
/// Sets the curve, the salt and the password point.
Status rdr_set_sespake_full(const SUPSYS_CONTEXT& reader, AuthKind kind, const SespakeInfo& info);
// Each sends the provider's message and gives the carrier's.
Expected<Bytes> rdr_sespake_first_step(const SUPSYS_CONTEXT& reader, AuthKind kind, std::uint32_t parameter,
                                       ByteView point);
Expected<Bytes> rdr_sespake_second_step(const SUPSYS_CONTEXT& reader, AuthKind kind, std::uint32_t parameter,
                                        ByteView mac);

/// How the traffic to a carrier is protected.
struct SmParams {
  /// The numbers of the cipher modes.
  enum class CipherMode : std::uint32_t { Cbc = 1, Counter = 3 };

  std::uint32_t mode = 0;
  ALG_ID cipher = CALG_G28147;
  CipherMode cipher_mode = CipherMode::Counter;
  ALG_ID mac_cipher = CALG_G28147;
  std::uint32_t flags = 0;
};

/// The bit of `SmParams::flags` by which a carrier admits twisted Edwards curves for SESPAKE.
inline constexpr std::uint32_t kSmEdwardsCurves = 0x80;

/// The defaults for a module that has no such parameters.
Expected<SmParams> rdr_get_sm_params(const SUPSYS_CONTEXT& reader);
Status rdr_set_sm_state(const SUPSYS_CONTEXT& reader, SmState state);

}  // namespace krsdk::csp
