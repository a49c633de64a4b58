#include "sdk/users/restore/templates.h"

#include "sdk/logging/log.h"
#include "sdk/models/small_models.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"

namespace krsdk {
namespace {

struct RegisterExtAuthTemplateBody {
  ExtendedAuthFactor factor;
};

Json toJson(const RegisterExtAuthTemplateBody& body) {
  return JsonEncoder{}.add("template_type", body.factor.type).add("template_value", body.factor.value.text());
}

}  // namespace

void ExAuthTemplateRegistrationInteraction::perform(const InteractionContext& context) const {
  const RegisterExtAuthTemplateBody body{ExtendedAuthFactor::of(extAuthTemplate)};
  userRequest(context, user, {"remote", "templates"}, toJson(body)).send(Logging::sensitive);
}

KRExtendedAuthType GetRegisteredExtAuthTypeInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::users, "Getting registered extended authentication type");
  const Request request{
      .endpoint = {HTTPMethod::get, context.baseURL, {"remote", user.systemID, "users", user.userID, "templates"}},
      .version = context.version,
      .user = user};
  if (const auto type = extendedAuthType(decodeResponse<std::string>(request.send(Logging::sensitive)))) {
    return *type;
  }
  throw KRError{KRError::missingRequestedData};
}

}  // namespace krsdk
