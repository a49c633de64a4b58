#pragma once

#include <memory>

#include <krsdk/user.h>

#include "sdk/users/qr/source_type.h"

namespace krsdk {

/// Reads key documents of one format.
class UserImporter {
 public:
  virtual ~UserImporter() = default;
  /// Nothing, after a log line with the reason, if the text is no such document.
  virtual std::optional<KRUser> importUser(std::string_view source) const = 0;
};

class JSONUserImporter final : public UserImporter {
 public:
  std::optional<KRUser> importUser(std::string_view source) const override;
};

/// Not a parser: nesting plays no part, and the first element of a name counts.
class XMLUserImporter final : public UserImporter {
 public:
  std::optional<KRUser> importUser(std::string_view source) const override;
};

class PlainTextUserImporter final : public UserImporter {
 public:
  std::optional<KRUser> importUser(std::string_view source) const override;
};

std::unique_ptr<UserImporter> makeUserImporter(ImportSourceType type);

/// All that the two older formats, XML and plain text, say about a user.
struct BasicUserInfo {
  std::string_view systemID;
  std::string_view userID;
  std::string_view interactionURL;
  KRUserOptions options;
  KeysContent keysContent;
  double expirationTimestamp;

  /// An ECDSA user with a new `storageID`, and the settings that servers had when those formats were current.
  KRUser asUser() const;
};

}  // namespace krsdk
