#include <algorithm>

#include <krsdk/csp/algorithms.h>

#include "platform/base/byte_order.h"
#include "tests/support/card/simulated_card.h"

namespace krsdk::test::card {
namespace {

using namespace csp;

std::uint32_t logIn(SimulatedCard& card, LoginRequest& request) {
  Credential& credential = request.kind == AuthKind::Puk ? card.puk : card.pin;
  card.session.loggedIn = AuthKind::None;
  if (card.speaksSespake()) {
    return SCARD_W_SECURITY_VIOLATION;  // Its password must never be sent.
  }
  if (const std::uint32_t refusal = drawChallenge(card); refusal != ERROR_SUCCESS) {
    return refusal;
  }
  const bool accepted = credential.tries > 0 && request.password == credential.text;
  credential.tries = accepted ? kTries : std::max(credential.tries, 1U) - 1;
  request.retries = credential.tries;
  if (!accepted) {
    return credential.tries > 0 ? SCARD_W_WRONG_CHV : SCARD_W_CHV_BLOCKED;
  }
  card.session.loggedIn = request.kind;
  return ERROR_SUCCESS;
}

std::uint32_t changePin(SimulatedCard& card, const AuthChangeRequest& request) {
  if (LoginRequest login{request.kind, request.password, 0}; request.password) {
    if (const std::uint32_t refusal = logIn(card, login); refusal != 0) {
      return refusal;
    }
  }
  if (card.session.loggedIn != request.kind ||
      request.password.has_value() != card.passwordFeatures.has(ReaderPasswordFlag::ChangeNeedsOldPin)) {
    return login_request(request.kind);
  }
  card.pin = {std::string{request.new_password.value()}};
  return ERROR_SUCCESS;
}

std::uint32_t clearTries(SimulatedCard& card) {
  if (card.session.loggedIn != AuthKind::Puk) {
    return READER_LOGIN_PUK;
  }
  card.pin.tries = kTries;
  return ERROR_SUCCESS;
}

/// Gives the PIN its first text back, on the authority of the credential that the card names for it.
std::uint32_t restoreDefaultPin(SimulatedCard& card) {
  const AuthKind authority =
      card.passwordFeatures.has(ReaderPasswordFlag::PinRestoresDefaultLogin) ? AuthKind::CarrierPin : AuthKind::Puk;
  if (card.session.loggedIn != authority) {
    return login_request(authority);
  }
  card.pin = {kPin};
  return ERROR_SUCCESS;
}

std::uint32_t answerWith(SespakeRequest& request, ByteView message) {
  std::ranges::copy(message, request.answer.bytes);
  request.answer.length = message.size();
  return ERROR_SUCCESS;
}

/// As RFC 8133 has it, the try is spent before anything is revealed.
std::uint32_t exchangePoints(SimulatedCard& card, SespakeRequest& request) {
  card.session.loggedIn = AuthKind::None;
  if (card.pin.tries == 0 || card.sespakeLoginsLeft == 0) {
    return SCARD_W_CHV_BLOCKED;
  }
  if (const std::uint32_t refusal = drawChallenge(card); refusal != ERROR_SUCCESS) {
    return refusal;
  }
  --card.pin.tries;
  --card.sespakeLoginsLeft;

  const Group& group = groupOf(card.sespake.curve);
  const Bytes passwordPoint = pointFrom(card.sespake.password_point, group.size);
  const Bytes secret = group.randomScalar();
  const Bytes shared = group.agree(group.add(flipped(request.message), passwordPoint), secret, Bytes{1});
  const Bytes ownPoint = flipped(group.add(group.publicKey(secret), passwordPoint));
  const Bytes identifierAndIndex{0, 0, 0, 0, static_cast<std::uint8_t>(card.sespake.point_index)};
  card.session.agreedKey = digestOf(CALG_GR3411_2012_256, flipped(shared));
  card.session.transcript = concat(identifierAndIndex, card.sespake.salt, request.message, ownPoint);
  return answerWith(request, ownPoint);
}

std::uint32_t exchangeMacs(SimulatedCard& card, SespakeRequest& request) {
  Session& session = card.session;
  const auto macOf = [&](std::uint8_t sender) {
    return hmacStreebog256(session.agreedKey, concat(Bytes{sender}, session.transcript));
  };
  if (!std::ranges::equal(request.message, macOf(1))) {
    return card.pin.tries > 0 ? SCARD_W_WRONG_CHV : SCARD_W_CHV_BLOCKED;
  }
  card.pin.tries = kTries;
  session.loggedIn = request.kind;
  session.commands = 0;
  return answerWith(request, macOf(card.forgesSespakeProof ? 1 : 2));
}

std::uint32_t setSespakePassword(SimulatedCard& card, const SespakeInfo& info) {
  if (demandPin(card) == 0) {
    card.sespake = {info.curve, card.sespake.point_index, info.salt, info.password_point};
    card.sespakeLoginsLeft = kSespakeLogins;
  }
  return demandPin(card);
}

Flags<ReaderPasswordFlag> passwordFlags(const SimulatedCard& card) {
  const Flags<ReaderPasswordFlag> pin{ReaderPasswordFlag::HasCarrierPin, ReaderPasswordFlag::CarrierPinIsMain};
  const bool hasPuk = !card.speaksSespake() || card.pukMethod;
  return hasPuk ? pin | ReaderPasswordFlag::HasPuk | card.passwordFeatures : pin;
}

/// Each of its SESPAKE passwords counts its tries; only the PIN's logins are ever spent.
SespakeCounters sespakeCounters(const SimulatedCard& card, AuthKind kind) {
  return kind == AuthKind::Puk
             ? SespakeCounters{byteSwap(card.puk.tries), byteSwap(kSespakeLogins), byteSwap(kSespakeLogins)}
             : SespakeCounters{byteSwap(card.pin.tries), byteSwap(kSespakeLogins), byteSwap(card.sespakeLoginsLeft)};
}

std::uint32_t describe(const SimulatedCard& card, const ParameterQuery& query) {
  switch (query.parameter) {
    case ReaderParameter::UniversalFlags: {
      auto& kind = recordAt<Flags<CarrierKind>>(query.value);
      kind = {CarrierKind::Folders, CarrierKind::MakesFolders};
      kind.set(CarrierKind::Functional, card.abilities.rawValue() != 0);
      kind.set(CarrierKind::FolderIsContainerName, card.abilities.has(FkcFlag::KeepsKeyInfo));
      return ERROR_SUCCESS;
    }
    case ReaderParameter::FkcFlags:
      recordAt<Flags<FkcFlag>>(query.value) = card.abilities;
      return ERROR_SUCCESS;
    case ReaderParameter::PasswordFlags:
      recordAt<Flags<ReaderPasswordFlag>>(query.value) = passwordFlags(card);
      return ERROR_SUCCESS;
    case ReaderParameter::AuthState: {
      const auto kind = recordAt<AuthKind>(query.value);
      return card.session.loggedIn == kind ? ERROR_SUCCESS : login_request(kind);
    }
    case ReaderParameter::SespakeCounters: {
      auto& counters = recordAt<SespakeCountersQuery>(query.value);
      counters.counters = sespakeCounters(card, counters.kind);
      return ERROR_SUCCESS;
    }
    case ReaderParameter::SmParams:
      recordAt<SmParamsQuery>(query.value).mode = kSmModeMagma;
      return ERROR_SUCCESS;
    default:
      return NTE_NOT_SUPPORTED;
  }
}

}  // namespace

std::uint32_t demandPin(const SimulatedCard& card) {
  return card.session.loggedIn == AuthKind::CarrierPin ? ERROR_SUCCESS : READER_LOGIN_CARRIER_PIN;
}

Answer serveLogins(SimulatedCard& card, std::uint32_t code, void* argument) {
  switch (code) {
    case READER_FUN_GET_PARAM:
      return describe(card, recordAt<ParameterQuery>(argument));
    case READER_FUN_PASSWORD_TYPE: {
      auto& auth = recordAt<AuthCode>(argument);
      const AuthMethod method = card.speaksSespake() ? AuthMethod::Sespake : AuthMethod::Simple;
      auth = {auth.kind(), auth.kind() == AuthKind::Puk ? card.pukMethod.value_or(method) : method};
      return ERROR_SUCCESS;
    }
    case READER_FUN_GET_AUTH_INFO: {
      auto& info = recordAt<AuthInfo>(argument);
      info.password = {.min_length = 4, .max_length = 8, .format = 0, .expects_utf8 = 1};
      info.sespake = {card.sespake.curve, card.sespake.point_index, card.sespake.salt, {}};
      return ERROR_SUCCESS;
    }
    case READER_FUN_SET_AUTH_INFO:
      return setSespakePassword(card, recordAt<AuthInfo>(argument).sespake);
    case READER_FUN_LOGIN_EX:
      return logIn(card, recordAt<LoginRequest>(argument));
    case READER_FUN_SESPAKE: {
      auto& request = recordAt<SespakeRequest>(argument);
      return request.step == 1 ? exchangePoints(card, request) : exchangeMacs(card, request);
    }
    case READER_FUN_LOGOUT:
      card.session.loggedIn = AuthKind::None;
      return ERROR_SUCCESS;
    case READER_FUN_AUTH_CHANGE_EX:
      return changePin(card, recordAt<AuthChangeRequest>(argument));
    case READER_FUN_CLEAR_TRIES:
      return clearTries(card);
    case READER_FUN_RESTORE_DEFAULT_LOGIN:
      return restoreDefaultPin(card);
    default:
      return std::nullopt;
  }
}

}  // namespace krsdk::test::card
