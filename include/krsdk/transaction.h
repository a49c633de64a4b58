#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <krsdk/bytes.h>
#include <krsdk/export.h>
#include <krsdk/facade.h>
#include <krsdk/json.h>
#include <krsdk/result.h>

namespace krsdk {

/// How a text is to be shown.
enum class TextRenderType { raw, markdown };

/// A transaction's short text. It is signed; its render type is not.
struct Snippet {
  std::string text;
  TextRenderType textRenderType = TextRenderType::raw;

  bool operator==(const Snippet&) const = default;
};

/// The kind of a transaction, which decides what its signature covers.
enum class TransactionType {
  csr,  ///< A certificate request. The signature covers the binary data alone.
  cms,  ///< A document. The signature covers `cmsAuthenticatedAttributes`.
  pdf,  ///< Likewise.
  login,
  payment,
  signDocument,
  operation,  ///< A member of an operation.
  withBackendCheck,
  undefined,  ///< No type, or one that this SDK does not know.
};

/// How the server expects a transaction to be confirmed.
enum class KRConfirmationType {
  offline,  ///< The person types the short code elsewhere.
  online,   ///< The device sends the confirmation.
};

/// The names that servers use, such as "markdown", "SIGN_DOCUMENT" and "PUSH".
KRSDK_API std::string_view rawValue(TextRenderType type);
KRSDK_API std::string_view rawValue(TransactionType type);
KRSDK_API std::string_view rawValue(KRConfirmationType type);
/// Nothing for any other text.
KRSDK_API std::optional<TextRenderType> textRenderType(std::string_view rawValue);
KRSDK_API std::optional<TransactionType> transactionType(std::string_view rawValue);
KRSDK_API std::optional<KRConfirmationType> confirmationType(std::string_view rawValue);

/// Something that a server asks a user to confirm or decline.
struct KRSDK_API KRTransaction {
  std::string transactionID;
  std::string userID;
  std::string systemID;
  /// The length of the short confirmation or decline code.
  std::int64_t confirmationCodeLength = KRSDK::defaultConfirmationCodeLength;
  /// Whether the confirmation must carry an extended-authentication template.
  bool extendedCheck = false;
  KRConfirmationType confirmationType = KRConfirmationType::online;
  std::optional<std::string> text;
  std::optional<Snippet> snippet;
  /// Free-form data from the server for the app. It is not signed.
  std::optional<Json::Object> appExtra;
  /// The media type and the file name of the binary data.
  std::optional<std::string> mimeType;
  std::optional<std::string> filename;
  TextRenderType textRenderType = TextRenderType::raw;
  TransactionType type = TransactionType::undefined;
  /// The signed attributes of a document, in DER.
  std::optional<Bytes> cmsAuthenticatedAttributes;

  /// The SDK's own. A host neither reads nor changes it.
  struct Internal {
    std::optional<std::int64_t> version;
    std::optional<std::string> binaryDataURLString;
    std::optional<bool> isAutosignEnabled;
    /// Whether the URL came with a scanned code or document rather than from the server. Then it is followed only to
    /// the user's server, and what it gives is kept apart from the server's document of the same transaction.
    bool isBinaryDataURLFromCode = false;
  } internal;

  /// Whether a document or another attachment belongs to the transaction, fetched or not.
  bool hasBinaryData() const;
  /// The file that holds the binary data, once it has been fetched. It is named by the SHA-256 of `systemID` followed
  /// by `transactionID`, unless another system's transaction has that name already: then by a name of the file's own.
  /// What a scanned code's link brought always has a name of its own, and is never the file of the transaction as the
  /// server gives it.
  std::optional<std::filesystem::path> storedBinaryDataURL() const;
  /// The content of that file; nothing if there is none or it cannot be read.
  std::optional<Bytes> downloadedBinaryData() const;

  std::string description() const { return "ID: " + transactionID; }

  friend bool operator==(const KRTransaction& a, const KRTransaction& b) { return a.transactionID == b.transactionID; }
};

/// The proof that a user confirmed a transaction.
struct KRConfirmation {
  /// The HMAC of the signed data, in hexadecimal.
  std::string confirmationCode;
  /// The code for a person to read. It is never padded, so it can be shorter than the transaction asks.
  std::string shortConfirmationCode;
  /// In hexadecimal.
  std::string signature;
  /// Seconds since 1970.
  double timestamp = 0;
  KRTransaction transaction;
};

/// The proof that a user declined a transaction. It carries no signature.
struct KRDeclination {
  /// The HMAC of the signed data and the reason, in hexadecimal.
  std::string declineCode;
  /// The code for a person to read. It is never padded, so it can be shorter than the transaction asks.
  std::string shortDeclineCode;
  std::string declineReason;
  /// Seconds since 1970.
  double timestamp = 0;
  KRTransaction transaction;
};

/// What became of one transaction of a batch.
struct KRResult {
  /// Success if the server accepted the confirmation or the declination.
  Result<void> result;
  KRTransaction transaction;
};

}  // namespace krsdk
