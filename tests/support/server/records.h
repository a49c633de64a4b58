#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/server/crypto.h"

// What the server knows. Keys are raw bytes.

namespace krsdk::test::server {

/// The bits of "key_flags".
inline constexpr std::int64_t kWithFingerprint = 0x1;
inline constexpr std::int64_t kCollectEvents = 0x2;
inline constexpr std::int64_t kAutosign = 0x200;
inline constexpr std::int64_t kRemoteUpdate = 0x800;
inline constexpr std::int64_t kOnlineCredentials = 0x10000;

/// How a key document carries the two secret keys. ECB is for ECDSA users only.
enum class KeyForm { Plain, Ecb, Cbc };

/// A secret that the server hands to whoever proves a password or an activation code.
struct Credential {
  std::string salt;
  /// H(password ‖ salt).
  std::string checkValue;
  std::string value = randomBytes(32);
};

/// The keys that replace a user's own once their public key is registered.
struct RenewedKeys {
  std::string kHMAC = randomBytes(32);
  std::string kAuth = randomBytes(32);
  std::optional<std::int64_t> keyIndex;
};

struct UserRecord {
  std::string userID;
  Family family = Family::Ecdsa;
  std::string kHMAC = randomBytes(32);
  std::string kAuth = randomBytes(32);
  /// In seconds.
  std::int64_t authCodeTimeStep = 180;
  std::int64_t confirmCodeTimeStep = 180;
  /// The registered DER SubjectPublicKeyInfo.
  std::optional<std::string> publicKey;
  /// Set, the key documents carry it, each new key gets the next, and a signed request must name the one in use.
  std::optional<std::int64_t> keyIndex;
  std::optional<std::string> autosignPublicKey;
  /// The registered device fingerprint.
  std::optional<std::string> fingerprint;

  /// "device_type", a blank, and the token.
  std::optional<std::string> pushAddress;

  std::int64_t keyFlags = 0;
  KeyForm keyForm = KeyForm::Cbc;
  std::optional<Credential> activation;
  std::optional<Credential> password;
  /// What the server has last offered for a new password, and for a renewal.
  std::string offeredSalt;
  /// Set, the server knows the next new password, and answers it with a salt other than the one it offered.
  std::optional<std::string> expectedPassword;
  std::string challenge;
  /// Every challenge handed out, so that a renewal answers its own even when another one has begun since.
  std::vector<std::string> openChallenges;
  std::optional<RenewedKeys> renewedKeys;
  /// The kAuth keys and autosign public keys that a renewal or a registration has replaced, oldest first. A request
  /// under one of them is refused as such.
  std::vector<std::string> replacedAuthKeys;
  std::vector<std::string> replacedAutosignKeys;
  std::string templateType;
  std::string templateValue;

  /// The types of the events that were reported, in order.
  std::vector<std::string> events;
};

enum class Verdict { Pending, Confirmed, Declined };

struct TransactionRecord {
  std::string id;
  std::string userID = "u1";
  /// As on the wire.
  std::string type = "PAYMENT";
  std::string text = "Pay 10";
  std::optional<std::string> snippet;
  std::optional<std::string> binaryData;
  /// A SET OF in DER, as a signature covers it. The device gets it under the implicit tag.
  std::optional<std::string> signedAttributes;
  /// A confirmation must bring the user's template.
  bool extendedCheck = false;
  bool autosign = false;
  /// Empty unless the transaction is a member of an operation.
  std::string operationID;
  /// Both are empty unless the transaction belongs to a login's QR code.
  std::string loginSession;
  std::string pulp;

  Verdict verdict = Verdict::Pending;
  std::optional<std::string> declineReason;
};

/// One request as the server judged it.
struct Exchange {
  std::string method;
  std::string target;
  /// Whom the request was about; empty if it named nobody.
  std::string userID;
  /// The "event_type" of a reported event.
  std::optional<std::string> event;
  /// The code and message of the refusal; nothing if the request was taken.
  std::optional<int> refusal;
  std::string reason;
};

struct Records {
  std::string systemID = "s1";
  /// Seconds since 1970, for tests that pin the SDK's clock. Without it the system clock counts.
  std::optional<std::int64_t> pinnedTime;
  std::map<std::string, UserRecord> users;
  /// Oldest first.
  std::vector<TransactionRecord> transactions;
  /// Every request that reached a route or was turned down, in the order of arrival.
  std::vector<Exchange> journal;
};

}  // namespace krsdk::test::server
