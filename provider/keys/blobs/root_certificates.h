#pragma once

#include <optional>

#include "provider/algorithms/certificate.h"
#include "provider/core/container.h"
#include "provider/keys/key.h"

namespace krsdk::csp {

/// The certificates and revocation lists that the configuration can hold.
enum class ConfiguredRoot {
  RestrictedExport = 1,  ///< Of the calling user.
  VerifyForSign1,
  VerifyForSign2,
  VerifyForSign1Crl1,
  VerifyForSign1Crl2,
  VerifyForSign2Crl1,
  VerifyForSign2Crl2,
};

/// `ERROR_FILE_NOT_FOUND` if it is not configured.
Expected<Bytes> GetDataFromConfig(ConfiguredRoot root);

/// The key of a root certificate: an RSA key for the export restriction, which alone may be absent, and else a GOST
/// key under which its own certificate verifies.
Expected<std::optional<algorithms::SubjectPublicKey>> GetRootKeyFromConfig(ConfiguredRoot root);

/// Whether a foreign key may leave only under an RSA key that the configured root has certified.
bool IsForeignSessionKeyExportRestricted(CRYPT_CONTAINER& container, const CRYPT_KEY& key);

}  // namespace krsdk::csp
