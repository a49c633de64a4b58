#pragma once

#include <krsdk/transaction.h>

#include "platform/json_coding.h"

namespace krsdk {

/// A transaction's content as a server describes it, without its identifiers. What is absent stays absent: each
/// reader has defaults of its own.
struct TransactionData {
  std::optional<std::string> text;
  /// Where legacy servers put the text.
  std::optional<std::string> transactionText;
  std::optional<std::string> binaryDataURLString;
  std::optional<Bytes> binaryData;
  std::optional<std::string> filename;
  std::optional<std::int64_t> confirmationCodeLength;
  std::optional<TextRenderType> textRenderType;
  std::optional<bool> extendedCheck;
  std::optional<bool> autosignEnabled;
  std::optional<TransactionType> type;
  std::optional<std::string> mimeType;
  /// It travels as a text that holds JSON.
  Json::Object appExtra;
  std::optional<std::string> snippetText;
  std::optional<TextRenderType> snippetRenderType;
  std::optional<Bytes> cmsAuthenticatedAttributes;
};

/// A negative length stands for the default, like none at all.
std::int64_t codeLengthOrDefault(std::optional<std::int64_t> stated);
/// A text without a render type is no snippet, and so is not signed.
std::optional<Snippet> makeSnippet(std::optional<std::string> text, std::optional<TextRenderType> renderType);
/// The member "app_extra" of an object: a text that holds a JSON object, never the object itself.
std::optional<Json::Object> decodeAppExtra(const JsonDecoder& json);

TransactionData fromJson(const JsonDecoder& json, As<TransactionData>);
/// The form in QR codes and imported operations. A malformed snippet is dropped; anything else malformed throws.
KRTransaction fromJson(const JsonDecoder& json, As<KRTransaction>);
Snippet fromJson(const JsonDecoder& json, As<Snippet>);
KRConfirmationType fromJson(const JsonDecoder& json, As<KRConfirmationType>);
TextRenderType fromJson(const JsonDecoder& json, As<TextRenderType>);
/// A type that this SDK does not know is `undefined`.
TransactionType fromJson(const JsonDecoder& json, As<TransactionType>);

}  // namespace krsdk
