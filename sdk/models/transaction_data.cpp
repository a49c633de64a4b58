#include "sdk/models/transaction_data.h"

namespace krsdk {
namespace {

constexpr RawValue<TextRenderType> kRenderTypes[] = {
    {TextRenderType::raw, "raw"},
    {TextRenderType::markdown, "markdown"},
};

constexpr RawValue<TransactionType> kTransactionTypes[] = {
    {TransactionType::csr, "CSR"},
    {TransactionType::cms, "CMS"},
    {TransactionType::pdf, "PDF"},
    {TransactionType::login, "LOGIN"},
    {TransactionType::payment, "PAYMENT"},
    {TransactionType::signDocument, "SIGN_DOCUMENT"},
    {TransactionType::operation, "OPERATION"},
    {TransactionType::withBackendCheck, "WITH_BACKEND_CHECK"},
    {TransactionType::undefined, "UNDEFINED"},
};

constexpr RawValue<KRConfirmationType> kConfirmationTypes[] = {
    {KRConfirmationType::offline, "OFFLINE"},
    {KRConfirmationType::online, "PUSH"},
};

}  // namespace

std::string_view rawValue(TextRenderType type) { return rawValueIn(kRenderTypes, type); }
std::string_view rawValue(TransactionType type) { return rawValueIn(kTransactionTypes, type); }
std::string_view rawValue(KRConfirmationType type) { return rawValueIn(kConfirmationTypes, type); }

std::optional<TextRenderType> textRenderType(std::string_view rawValue) { return caseIn(kRenderTypes, rawValue); }
std::optional<TransactionType> transactionType(std::string_view rawValue) {
  return caseIn(kTransactionTypes, rawValue);
}
std::optional<KRConfirmationType> confirmationType(std::string_view rawValue) {
  return caseIn(kConfirmationTypes, rawValue);
}

std::int64_t codeLengthOrDefault(std::optional<std::int64_t> stated) {
  return stated && *stated >= 0 ? *stated : KRSDK::defaultConfirmationCodeLength;
}

std::optional<Snippet> makeSnippet(std::optional<std::string> text, std::optional<TextRenderType> renderType) {
  return text && renderType ? std::optional{Snippet{std::move(*text), *renderType}} : std::nullopt;
}

std::optional<Json::Object> decodeAppExtra(const JsonDecoder& json) {
  const auto text = json.optional<std::string>("app_extra");
  return text ? std::optional{parseJson<Json::Object>(*text)} : std::nullopt;
}

TransactionData fromJson(const JsonDecoder& json, As<TransactionData>) {
  return {
      .text = json.optional<std::string>("text"),
      .transactionText = json.optional<std::string>("transaction_text"),
      .binaryDataURLString = json.optional<std::string>("binary_data_url"),
      .binaryData = json.optional<Bytes>("binary_data"),
      .filename = json.optional<std::string>("filename"),
      .confirmationCodeLength = json.optional<std::int64_t>("confirm_code_length"),
      .textRenderType = json.optional<TextRenderType>("text_render_type"),
      .extendedCheck = json.optional<bool>("extended_check"),
      .autosignEnabled = json.optional<bool>("autosign_enabled"),
      .type = json.optional<TransactionType>("type"),
      .mimeType = json.optional<std::string>("mime_type"),
      .appExtra = decodeAppExtra(json).value_or(Json::Object{}),
      .snippetText = json.optional<std::string>("snippet_text"),
      .snippetRenderType = json.optional<TextRenderType>("snippet_render_type"),
      .cmsAuthenticatedAttributes = json.optional<Bytes>("cms_authenticated_attributes"),
  };
}

KRTransaction fromJson(const JsonDecoder& json, As<KRTransaction>) {
  KRTransaction transaction{
      .transactionID = json.required<std::string>("transaction_id"),
      .userID = json.required<std::string>("user_id"),
      .systemID = json.required<std::string>("system_id"),
      .confirmationCodeLength = codeLengthOrDefault(json.optional<std::int64_t>("confirm_code_length")),
      .extendedCheck = json.optional<bool>("extended_check").value_or(false),
      .confirmationType = json.optional<KRConfirmationType>("confirm_type").value_or(KRConfirmationType::online),
      .text = json.optional<std::string>("text"),
      .snippet = json.lenient<Snippet>("snippet"),
      .appExtra = decodeAppExtra(json),
      .textRenderType = json.optional<TextRenderType>("text_render_type").value_or(TextRenderType::raw),
      .type = json.optional<TransactionType>("type").value_or(TransactionType::undefined),
      .cmsAuthenticatedAttributes = json.optional<Bytes>("cms_authenticated_attributes"),
  };
  // The server's answers have forms of their own, so a link in this one is the code's.
  transaction.internal = {.version = json.optional<std::int64_t>("kr_transaction_version"),
                          .binaryDataURLString = json.optional<std::string>("binary_data_url"),
                          .isAutosignEnabled = json.optional<bool>("autosign_enabled"),
                          .isBinaryDataURLFromCode = true};
  if (!transaction.snippet) {
    transaction.snippet =
        makeSnippet(json.lenient<std::string>("snippet_text"), json.lenient<TextRenderType>("snippet_render_type"));
  }
  const auto data = json.optional<TransactionData>("transaction_data");
  transaction.mimeType = data ? data->mimeType : json.optional<std::string>("mime_type");
  transaction.filename = data ? data->filename : json.optional<std::string>("filename");
  return transaction;
}

Snippet fromJson(const JsonDecoder& json, As<Snippet>) {
  return {json.required<std::string>("text"), json.required<TextRenderType>("text_render_type")};
}

KRConfirmationType fromJson(const JsonDecoder& json, As<KRConfirmationType>) {
  return decodeCase(json, kConfirmationTypes);
}

TextRenderType fromJson(const JsonDecoder& json, As<TextRenderType>) { return decodeCase(json, kRenderTypes); }

TransactionType fromJson(const JsonDecoder& json, As<TransactionType>) {
  return transactionType(json.as<std::string>()).value_or(TransactionType::undefined);
}

}  // namespace krsdk
