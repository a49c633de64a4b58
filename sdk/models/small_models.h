#pragma once

#include <krsdk/certificate_info.h>
#include <krsdk/extended_auth.h>
#include <krsdk/push_address.h>
#include <krsdk/user_options.h>

#include "platform/json_coding.h"

// The JSON forms of the small shared models.

namespace krsdk {

/// The content of a template, which the host cannot read.
struct ExtendedAuthFactor {
  KRExtendedAuthType type;
  SecretBytes value;

  static ExtendedAuthFactor of(const KRExtendedAuthTemplate& filled) { return {filled.type_, filled.value_}; }
  KRExtendedAuthTemplate asTemplate() const { return {type, value}; }
};

KRExtendedAuthType fromJson(const JsonDecoder& json, As<KRExtendedAuthType>);
KRExtendedAuthTemplate fromJson(const JsonDecoder& json, As<KRExtendedAuthTemplate>);
KRUserOptions fromJson(const JsonDecoder& json, As<KRUserOptions>);
KRCertificateInfo fromJson(const JsonDecoder& json, As<KRCertificateInfo>);

inline Json toJson(KRExtendedAuthType type) { return rawValue(type); }
inline Json toJson(const KRExtendedAuthTemplate& filled) { return filled.encode(); }
inline Json toJson(KRUserOptions options) { return options.rawValue(); }
inline Json toJson(const PushAddress& address) { return address.encode(); }

}  // namespace krsdk
