#pragma once

#include <krsdk/user.h>

#include "platform/json_coding.h"

namespace krsdk {

/// A text that is a valid URL.
std::string decodeURL(const JsonDecoder& json);
KRUser::CryptingType fromJson(const JsonDecoder& json, As<KRUser::CryptingType>);

/// Reads a key document, and gives the user a new `storageID`. Throws `DecodingError`, or `emptyKeys` if the document
/// holds no key material.
KRUser fromJson(const JsonDecoder& json, As<KRUser>);

}  // namespace krsdk
