#pragma once

#include "provider/containers/load/header_info.h"

// How a header describes a key.

namespace krsdk::csp {

/// The primary key's algorithm also names the container's hash and cipher sets; the secondary key's does not.
Expected<CspPrivateKeyParameters> primary_key_parameters(const ContainerContent& content);
Expected<CspPrivateKeyParameters> secondary_key_parameters(const CARRIER_KEY& key);

struct KeyInfos {
  CspKeyInfo primary;  ///< Of a container without keys, the placeholder with an empty public key.
  std::optional<CspKeyInfo> secondary;
};

Expected<KeyInfos> key_infos(const ContainerContent& content);

}  // namespace krsdk::csp
