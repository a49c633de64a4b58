#include "sdk/users/certificate_status.h"

#include "sdk/models/small_models.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"

namespace krsdk {

KRCertificateInfo GetCertificateInfoInteraction::perform(const InteractionContext& context) const {
  return decodeResponse<KRCertificateInfo>(userRequest(context, user, {"pki", "get_certificate_status"}).send());
}

}  // namespace krsdk
