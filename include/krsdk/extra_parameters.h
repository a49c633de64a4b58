#pragma once

#include <krsdk/json.h>

namespace krsdk {

/// One more named JSON object for the top level of a request's body. The body's own members take precedence.
///
/// It is a value: pass a `KRScoringParameters` wherever an `ExtraParameters` is asked for.
class KRSDK_API ExtraParameters {
 public:
  /// `parameters` other than an object are sent as an empty object; ones that have no JSON form are not sent.
  ExtraParameters(std::string key, Json parameters) : key_{std::move(key)}, parameters_{std::move(parameters)} {}

  const std::string& key() const { return key_; }
  const Json& parameters() const { return parameters_; }

  /// The members that the request gains.
  Json::Object encodedParameters() const;

 protected:
  ExtraParameters(std::string envelope, std::string key, Json parameters)
      : envelope_{std::move(envelope)}, key_{std::move(key)}, parameters_{std::move(parameters)} {}

 private:
  std::string envelope_;  ///< If not empty, the member inside which the entry travels.
  std::string key_;
  Json parameters_;
};

/// A scoring provider's data about one transaction.
class KRScoringParameters : public ExtraParameters {
 public:
  KRScoringParameters(std::string provider, Json parameters)
      : ExtraParameters{"scoring_settings", std::move(provider), std::move(parameters)} {}
};

}  // namespace krsdk
