#pragma once

#include "tests/support/server/stand_in_server.h"

// What a server gives a person to begin with.

namespace krsdk::test::server {

inline constexpr std::string_view kActivationCode = "123456";

/// XML and plain text can describe only an ECDSA user without online credentials. XML takes the form `Ecb`, plain text
/// that or `Plain`.
enum class DocumentFormat { Json, Xml, PlainText };

/// Adds the user to the server and gives the key document, which `kActivationCode` activates.
///
///     KRUsersManager::importUser(enrol(server, {.userID = "u1", .family = Family::Gost}));
std::string enrol(StandInServer& server, UserRecord user, DocumentFormat format = DocumentFormat::Json);

/// Where the documents of a server point to.
struct Issuer {
  std::string url;
  std::string systemID;
  int version;
};

/// A JSON document. Its keys are under `code` or, if `online`, under a new `user.activation` that the code earns.
std::string issueKeyDocument(const Issuer& issuer, UserRecord& user, const std::string& keys, const std::string& code,
                             bool online, std::optional<std::int64_t> keyIndex);

}  // namespace krsdk::test::server
