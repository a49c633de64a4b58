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

}  // namespace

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
      .appExtra = parseJson<Json::Object>(json.optional<std::string>("app_extra").value_or("{}")),
      .snippetText = json.optional<std::string>("snippet_text"),
      .snippetRenderType = json.optional<TextRenderType>("snippet_render_type"),
      .cmsAuthenticatedAttributes = json.optional<Bytes>("cms_authenticated_attributes"),
  };
}

TextRenderType fromJson(const JsonDecoder& json, As<TextRenderType>) { return decodeCase(json, kRenderTypes); }

TransactionType fromJson(const JsonDecoder& json, As<TransactionType>) {
  return caseIn(kTransactionTypes, json.as<std::string>()).value_or(TransactionType::undefined);
}

}  // namespace krsdk
