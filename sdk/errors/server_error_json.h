#pragma once

#include <krsdk/server_error.h>

#include "platform/json_coding.h"

namespace krsdk {

KRServerError fromJson(const JsonDecoder& json, As<KRServerError>);
Json toJson(const KRServerError& error);

}  // namespace krsdk
