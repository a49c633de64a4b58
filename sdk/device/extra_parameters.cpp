#include <krsdk/extra_parameters.h>

namespace krsdk {

Json::Object ExtraParameters::encodedParameters() const {
  try {
    parameters_.dump();
  } catch (const EncodingError&) {
    return {};
  }
  const auto* object = parameters_.getIf<Json::Object>();
  Json::Object entry{{key_, object ? *object : Json::Object{}}};
  return envelope_.empty() ? entry : Json::Object{{envelope_, entry}};
}

}  // namespace krsdk
