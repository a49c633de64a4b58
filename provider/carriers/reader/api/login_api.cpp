#include "provider/carriers/reader/api/login_api.h"

#include <algorithm>

#include "platform/base/byte_order.h"
#include "provider/carriers/reader/api/answers.h"

namespace krsdk::csp {
namespace {

constexpr std::uint32_t kMaxAuthMethod = 4;

/// Such an answer sends the provider on to an older form of the function.
bool is_not_offered(Status answer) { return answer == ERROR_NOT_SUPPORTED || answer == NTE_NOT_SUPPORTED; }

bool is_too_long(PasswordText password) { return password && password->size() > kMaxPasswordLength; }

Expected<std::string> password_text(const SUPSYS_CONTEXT& reader, std::uint32_t code, AuthKind kind) {
  auto text = receive_text([&](TextBuffer& buffer) {
    PasswordTextRequest request{kind, buffer};
    const Status answer = supsys_call(reader, code, &request);
    buffer.length = request.text.length;
    return answer;
  });
  if (text.ok() && text->find('\0') != std::string::npos) {
    return ERROR_INVALID_PARAMETER;
  }
  return text;
}

Expected<SecretBytes> default_password(const SUPSYS_CONTEXT& reader, ReaderParameter form, AuthCode code) {
  SecretBytes password{kMaxPasswordLength + 1};
  const TextBuffer buffer{kMaxPasswordLength, reinterpret_cast<char*>(password.data())};
  RETURN_IF_FAILED(query_parameter(reader, form, DefaultPasswordQuery{code, buffer}));
  const std::size_t length = password.text().find('\0');
  if (length == std::string_view::npos) {
    return ERROR_MORE_DATA;
  }
  password.resize(length);
  return password;
}

Expected<Bytes> sespake_step(const SUPSYS_CONTEXT& reader, SespakeRequest request) {
  Bytes answer(sizeof(CarrierPoint));
  request.answer = {answer.size(), answer.data()};
  RETURN_IF_FAILED(supsys_call(reader, READER_FUN_SESPAKE, &request));
  if (request.answer.length > answer.size()) {
    return ERROR_INVALID_PARAMETER;
  }
  answer.resize(request.answer.length);
  return answer;
}

Expected<ALG_ID> algorithm_of(SmCipher cipher) {
  switch (cipher) {
    case SmCipher::Gost28147:
      return CALG_G28147;
    case SmCipher::Magma:
      return CALG_GR3412_2015_M;
  }
  return NTE_NOT_SUPPORTED;
}

Expected<SmParams> translate(const SmParamsQuery& query) {
  SmParams params{.mode = query.mode, .flags = query.flags};
  if (query.mode != kSmModeSelectable) {
    return params;
  }
  ASSIGN_OR_RETURN(params.cipher, algorithm_of(query.cipher));
  ASSIGN_OR_RETURN(params.mac_cipher, algorithm_of(query.mac_cipher));
  if (query.chaining > SmChaining::Cbc) {
    return NTE_NOT_SUPPORTED;
  }
  params.cipher_mode = query.chaining == SmChaining::Cbc ? SmParams::CipherMode::Cbc : SmParams::CipherMode::Counter;
  return params;
}

}  // namespace

Expected<Flags<ReaderPasswordFlag>> rdr_all_password_flags(const SUPSYS_CONTEXT& reader) {
  return reported(query_parameter<Flags<ReaderPasswordFlag>>(reader, ReaderParameter::PasswordFlags));
}

Expected<AuthCode> rdr_password_type(const SUPSYS_CONTEXT& reader, AuthKind kind) {
  AuthCode code{kind, AuthMethod::Software};
  const Status answer = supsys_call(reader, READER_FUN_PASSWORD_TYPE, &code);
  const bool valid = code.kind() >= AuthKind::Puk && code.kind() <= AuthKind::User2 &&
                     static_cast<std::uint32_t>(code.method()) <= kMaxAuthMethod;
  RETURN_IF_FAILED(reported(valid ? answer : Status{ERROR_INVALID_PARAMETER}));
  return code;
}

Expected<PasswordInfo> rdr_get_password_info(const SUPSYS_CONTEXT& reader, AuthKind kind) {
  auto info = exchange_record(reader, READER_FUN_GET_AUTH_INFO, AuthInfo{kind, {}, {}, {}});
  if (info.ok() && (info->kind != kind || info->password.min_length > info->password.max_length)) {
    info = ERROR_INVALID_PARAMETER;
  }
  RETURN_IF_FAILED(reported(info.status()));
  info->password.expects_utf8 = info->password.expects_utf8 == 1 ? 1 : 0;
  return info->password;
}

Expected<std::string> rdr_passwd_phrase(const SUPSYS_CONTEXT& reader, AuthKind kind) {
  return reported(password_text(reader, READER_FUN_PASSWD_PHRASE, kind));
}

Expected<std::string> rdr_passwd_term(const SUPSYS_CONTEXT& reader, AuthKind kind) {
  return reported(password_text(reader, READER_FUN_PASSWD_TERM, kind));
}

Status rdr_get_auth_state(const SUPSYS_CONTEXT& reader, AuthKind kind) {
  return reported(query_parameter(reader, ReaderParameter::AuthState, kind).status());
}

Expected<bool> rdr_exist_default_password(const SUPSYS_CONTEXT& reader, AuthKind kind) {
  if (kind != AuthKind::Puk && kind != AuthKind::CarrierPin) {
    return ERROR_INVALID_PARAMETER;
  }
  ASSIGN_OR_RETURN(const auto flags, rdr_all_password_flags(reader));
  return flags.has(kind == AuthKind::Puk ? ReaderPasswordFlag::HasDefaultPuk
                                         : ReaderPasswordFlag::HasDefaultCarrierPin);
}

Expected<SecretBytes> rdr_get_default_password(const SUPSYS_CONTEXT& reader, AuthCode code) {
  auto password = default_password(reader, ReaderParameter::DefaultPassword, code);
  if (is_not_offered(password.status())) {
    password = default_password(reader, ReaderParameter::DefaultPasswordFixed, code);
  }
  if (is_not_offered(password.status()) && code.kind() == AuthKind::CarrierPin) {
    password = default_password(reader, ReaderParameter::DefaultCarrierPin, code);
  }
  return reported(std::move(password));
}

Status rdr_login_ex(const SUPSYS_CONTEXT& reader, AuthKind kind, PasswordText password, std::uint32_t& retries) {
  LoginRequest request{kind, password, retries};
  Status answer = supsys_call(reader, READER_FUN_LOGIN_EX, &request);
  if (is_not_offered(answer)) {
    request = {kind, password, retries};
    answer = is_too_long(password) ? Status{SCARD_E_INVALID_CHV} : supsys_call(reader, READER_FUN_LOGIN, &request);
  }
  retries = request.retries;
  return reported(answer);
}

Status rdr_self_login_ex(const SUPSYS_CONTEXT& reader, AuthKind kind) {
  return reported(send_record(reader, READER_FUN_SELF_LOGIN, kind));
}

Status rdr_restore_default_login(const SUPSYS_CONTEXT& reader) {
  return reported(supsys_call(reader, READER_FUN_RESTORE_DEFAULT_LOGIN));
}

Status rdr_logout(const SUPSYS_CONTEXT& reader) { return reported(supsys_call(reader, READER_FUN_LOGOUT)); }

Status rdr_auth_change(const SUPSYS_CONTEXT& reader, const AuthChangeRequest& change) {
  if (is_too_long(change.password) || is_too_long(change.new_password)) {
    return reported(Status{SCARD_E_INVALID_CHV});
  }
  const Status answer = send_record(reader, READER_FUN_AUTH_CHANGE_EX, change);
  return reported(is_not_offered(answer) ? send_record(reader, READER_FUN_AUTH_CHANGE, change) : answer);
}

Status rdr_self_change(const SUPSYS_CONTEXT& reader, AuthKind kind) {
  return reported(send_record(reader, READER_FUN_SELF_CHANGE, kind));
}

Status rdr_clear_tries(const SUPSYS_CONTEXT& reader, AuthCode code) {
  return reported(send_record(reader, READER_FUN_CLEAR_TRIES, code));
}

Expected<std::optional<SespakeCounters>> rdr_get_sespake_counters(const SUPSYS_CONTEXT& reader, AuthKind kind) {
  ASSIGN_OR_RETURN(auto query, reported(query_parameter(reader, ReaderParameter::SespakeCounters,
                                                        SespakeCountersQuery{kind, {}, 1})));
  for (std::uint32_t& counter : query.counters) {
    counter = byteSwap(counter);
  }
  return query.present != 0 ? std::optional{query.counters} : std::nullopt;
}

Expected<SespakeInfo> rdr_get_sespake_full(const SUPSYS_CONTEXT& reader, AuthKind kind) {
  constexpr Flags<AuthInfoItem> kWanted{AuthInfoItem::Curve, AuthInfoItem::Salt, AuthInfoItem::PointIndex};
  auto info = exchange_record(reader, READER_FUN_GET_AUTH_INFO, AuthInfo{kind, kWanted, {}, {}});
  if (info.ok() &&
      (info->sespake.curve > CarrierCurve::Secp384r1 || info->sespake.point_index > kMaxSespakePointIndex)) {
    info = ERROR_INVALID_PARAMETER;
  }
  RETURN_IF_FAILED(reported(info.status()));
  return info->sespake;
}

Status rdr_set_sespake_full(const SUPSYS_CONTEXT& reader, AuthKind kind, const SespakeInfo& info) {
  AuthInfo record{kind, {AuthInfoItem::Curve, AuthInfoItem::Salt, AuthInfoItem::PasswordPoint}, {}, info};
  const Status answer = supsys_call(reader, READER_FUN_SET_AUTH_INFO, &record);
  wipe(&record, sizeof record);
  return reported(answer);
}

Expected<Bytes> rdr_sespake_first_step(const SUPSYS_CONTEXT& reader, AuthKind kind, std::uint32_t parameter,
                                       ByteView point) {
  return reported(sespake_step(reader, {kind, parameter, 1, point, {}}));
}

Expected<Bytes> rdr_sespake_second_step(const SUPSYS_CONTEXT& reader, AuthKind kind, std::uint32_t parameter,
                                        ByteView mac) {
  return reported(sespake_step(reader, {kind, parameter, 2, mac, {}}));
}

Expected<SmParams> rdr_get_sm_params(const SUPSYS_CONTEXT& reader) {
  const auto query = reported(query_parameter<SmParamsQuery>(reader, ReaderParameter::SmParams));
  if (query.status() == ERROR_NOT_SUPPORTED) {
    return SmParams{};
  }
  RETURN_IF_FAILED(query);
  return translate(*query);
}

Status rdr_set_sm_state(const SUPSYS_CONTEXT& reader, SmState state) {
  return reported(send_record(reader, READER_FUN_SET_SM_STATE, state));
}

}  // namespace krsdk::csp
