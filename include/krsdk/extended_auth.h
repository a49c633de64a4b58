#pragma once

#include <krsdk/json.h>
#include <krsdk/secret_bytes.h>

namespace krsdk {

/// A check that a server may ask for besides the signature.
enum class KRExtendedAuthType { codeword, ozBiometry };

/// "codeword" or "oz_biometry".
KRSDK_API std::string_view rawValue(KRExtendedAuthType type);
/// Nothing for any other text.
KRSDK_API std::optional<KRExtendedAuthType> extendedAuthType(std::string_view rawValue);

/// One filled-in factor of such a check, to be handed to the operations that need it.
class KRSDK_API KRExtendedAuthTemplate {
 public:
  /// From `{"template_type": "codeword", "authorize_data": "..."}`. Throws `DecodingError`.
  static KRExtendedAuthTemplate decode(const Json& json);
  Json encode() const;

 private:
  friend struct ExtendedAuthFactor;
  KRExtendedAuthTemplate(KRExtendedAuthType type, SecretBytes value) : type_{type}, value_{std::move(value)} {}

  KRExtendedAuthType type_;
  SecretBytes value_;
};

}  // namespace krsdk
