#pragma once

#include "provider/containers/load/header_info.h"

// Key slots from what a header says of its keys. What is malformed or unknown gives `NTE_BAD_KEYSET`.

namespace krsdk::csp {

/// Fills `slot`, which is one of the content's. The primary key also decides the content's parameter sets.
Status get_private_key_parameters(const CspPrivateKeyParameters& parameters, ContainerContent& content,
                                  CARRIER_KEY& slot);

/// The same with the public key, the certificate and the fingerprint of a signed header. The content already says
/// whether it has keys. `NTE_NO_KEY` if the public key is unusable.
Status get_csp_private_key_parameters(const CspKeyInfo& info, ContainerContent& content, CARRIER_KEY& slot);

/// Gives the content the cipher and hash sets that go with its primary key where a header names none.
void use_default_parameter_sets(ContainerContent& content);

/// Puts the bits of an RSA key's modulus into its attributes.
Status note_modulus_length(CARRIER_KEY& slot);

/// The protection of a container whose header names none.
Protection legacy_protection_of(const ContainerContent& content);

/// The order of the key's group; empty for a key that is no scalar.
ByteView order_of(const CARRIER_KEY& slot);

/// Whether a key of this algorithm can have `size` bytes.
bool has_storable_length(ALG_ID algorithm, std::size_t size);

}  // namespace krsdk::csp
