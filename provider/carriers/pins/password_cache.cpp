#include "provider/carriers/pins/password_cache.h"

#include <array>
#include <map>

#include <fmt/format.h>

#include "platform/base/byte_order.h"
#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/current_params.h"

namespace krsdk::csp {
namespace {

AuthPosition position_of(const current_params& carrier, AuthKind kind) {
  if (!is_credential(kind)) {
    return AuthPosition::Unset;
  }
  // A carrier PIN that unblocks the others is as precious as a PUK.
  const bool acts_as_puk = kind == AuthKind::CarrierPin && carrier.auth.flags.has(AuthFlag::CarrierPinUnblocks);
  return carrier.positions[acts_as_puk ? AuthKind::Puk : kind];
}

Expected<std::string> cache_key(const current_params& carrier, AuthKind kind) {
  return getUniqueUserString(carrier.sid, carrier.names(), kind, carrier.auth.flags.has(AuthFlag::CutUniqueName));
}

/// The credential itself, whoever uses it: a carrier's PIN is the same for every container and user.
std::string credential_of(const current_params& carrier, AuthKind kind) {
  return getUniqueUserString({}, carrier.names(), kind, carrier.auth.flags.has(AuthFlag::CutUniqueName))
      .value_or(std::string{});
}

std::uint64_t changes_of(const current_params& carrier, AuthKind kind) {
  const std::string credential = credential_of(carrier, kind);
  return carrier.layer.credential_changes.update([&](const std::map<std::string, std::uint64_t>& changes) {
    const auto found = changes.find(credential);
    return found != changes.end() ? found->second : 0;
  });
}

// In the provider-wide cache a password is its text, then one byte for its encoding, then the changes that it has
// seen.

SecretBytes pack(const PasswordRecord& password) {
  SecretBytes packed = password.text;
  packed.append(std::array{static_cast<std::uint8_t>(password.encoding)});
  std::array<std::uint8_t, sizeof password.changes_seen> changes{};
  storeLittleEndian(changes, password.changes_seen);
  packed.append(changes);
  return packed;
}

PasswordRecord unpack(AuthCode code, SecretBytes packed) {
  constexpr std::size_t kChangesSize = sizeof PasswordRecord::changes_seen;
  const std::uint64_t changes = loadLittleEndian<std::uint64_t>(packed.view().last(kChangesSize));
  packed.resize(packed.size() - kChangesSize);
  const PasswordEncoding encoding{packed.view().back()};
  packed.resize(packed.size() - 1);
  return {code, std::move(packed), encoding, changes};
}

std::optional<PasswordRecord> unless_out_of_date(const current_params& carrier, AuthKind kind,
                                                 std::optional<PasswordRecord> kept) {
  return kept && kept->changes_seen == changes_of(carrier, kind) ? std::move(kept) : std::nullopt;
}

}  // namespace

std::optional<PasswordRecord> GetMyPassword(const current_params& carrier, AuthKind kind) {
  const AuthPosition position = position_of(carrier, kind);
  // The main password is there, whatever its position, if its presenter has asked for that.
  if (position == AuthPosition::Provider || kind == carrier.auth.main_kind()) {
    const Expected<std::string> key = cache_key(carrier, kind);
    if (std::optional<SecretBytes> packed = key.ok() ? carrier.layer.passwords.get(*key) : std::nullopt) {
      return unless_out_of_date(carrier, kind, unpack(carrier.auth.code(kind), *std::move(packed)));
    }
  }
  return position == AuthPosition::Container ? unless_out_of_date(carrier, kind, carrier.kept_passwords[kind])
                                             : std::nullopt;
}

Status SetMyPassword(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                     const PasswordRecord& password) {
  return SetMyPasswordEx(call, container, carrier, password, position_of(carrier, password.code.kind()));
}

Status SetMyPasswordEx(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                       const PasswordRecord& password, AuthPosition position) {
  const AuthKind kind = password.code.kind();
  PasswordRecord kept = password;
  kept.changes_seen = changes_of(carrier, kind);
  switch (position) {
    case AuthPosition::Nowhere:
      return {};
    case AuthPosition::Container:
      carrier.kept_passwords[kind] = std::move(kept);
      return {};
    case AuthPosition::Provider: {
      ASSIGN_OR_RETURN(const std::string key, cache_key(carrier, kind));
      return carrier.layer.passwords.put(call, container.generator(), key, pack(kept).view());
    }
    case AuthPosition::Unset:
      break;
  }
  return NTE_BAD_KEY_STATE;
}

void DeleteMyPassword(current_params& carrier, AuthKind kind) {
  if (!is_credential(kind)) {
    return;
  }
  carrier.kept_passwords[kind].reset();
  if (const Expected<std::string> key = cache_key(carrier, kind); key.ok()) {
    carrier.layer.passwords.remove(*key);
  }
}

void note_credential_change(current_params& carrier, AuthKind kind) {
  carrier.layer.credential_changes.update(
      [credential = credential_of(carrier, kind)](std::map<std::string, std::uint64_t>& changes) {
        ++changes[credential];
      });
  DeleteMyPassword(carrier, kind);
}

void DeleteAllMyPasswords(current_params& carrier) {
  // The password chosen for a new container opens nothing yet. Without it, a second try would write the key
  // unprotected.
  const bool spare_choice = carrier.is_new() && carrier.is_software();
  for (const AuthKind kind : kAuthKinds) {
    if (carrier.auth.has(kind) && !(spare_choice && kind == AuthKind::Container)) {
      DeleteMyPassword(carrier, kind);
    }
  }
}

void clear_password_cache(CarrierLayer& layer) { layer.passwords.clear(); }

std::string get_unique_for_password_string(std::string_view media_unique, bool cut) {
  const std::size_t last = cut ? media_unique.rfind('_') : std::string_view::npos;
  return std::string{last == std::string_view::npos ? media_unique : media_unique.substr(0, last + 1)};
}

Expected<std::string> getUniqueUserString(std::string_view sid, const CarrierNames& names, AuthKind kind,
                                          bool cut_unique_name) {
  constexpr std::string_view kTagByKindNumber = "SPRC12";
  if (auth_kind_number(kind) >= kTagByKindNumber.size()) {
    return NTE_FAIL;
  }
  if (kind == AuthKind::Container && names.container.empty()) {
    return NTE_BAD_KEYSET;
  }
  // A byte that no name can hold keeps the names apart, so that no two containers or media are filed alike: run
  // together, "abc" on the medium "0001" and "abc0" on "001" would be. The cache lives in memory alone, so nothing
  // filed under the earlier form outlives the process.
  const bool by_reader = names.media_unique.empty();
  const std::array<std::string, 5> fields{
      kind == AuthKind::Container ? names.container : std::string{},
      by_reader ? std::string{} : get_unique_for_password_string(names.media_unique, cut_unique_name),
      by_reader ? names.carrier_type : std::string{}, by_reader ? names.reader : std::string{}, std::string{sid}};
  return fmt::format("{}{}", kTagByKindNumber[auth_kind_number(kind)], fmt::join(fields, std::string_view{"\0", 1}));
}

Expected<SecretBytes> get_cached_carrier_pin(const current_params& carrier, AuthKind kind) {
  const AuthMethod method = carrier.auth.code(kind).method();
  if (method != AuthMethod::Self && method != AuthMethod::Simple) {
    return NTE_BAD_KEY_STATE;
  }
  std::optional<PasswordRecord> kept = GetMyPassword(carrier, kind);
  if (!kept) {
    return ERROR_FILE_NOT_FOUND;
  }
  return std::move(kept->text);
}

}  // namespace krsdk::csp
