#pragma once

#include "provider/carriers/functional/key_operations.h"
#include "provider/keys/pairs/key_pair.h"

// The keys in the slots of a context. A verify context has slots too, in memory.

namespace krsdk::csp {

/// Whether the context's slots are those of an open container.
bool keeps_keys_on_carrier(const CRYPT_CONTAINER& container);

/// A fresh pair, installed in its slot. A functional carrier makes it itself.
Expected<KeyPairPtr> generate_user_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID algorithm,
                                       std::uint32_t attributes);

/// Puts a pair into its slot, and into the open container if there is one. An ephemeral pair has no slot.
Status install_user_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& pair);

/// The pair of an imported private key, installed in its slot.
Expected<KeyPairPtr> CreateCommonKeyFromImportedEllipticPrivateKeyMaterial(CSP_CALL_CTX& call,
                                                                           CRYPT_CONTAINER& container,
                                                                           CRYPT_KEY_MATERIAL private_key,
                                                                           ALG_ID algorithm, std::uint32_t attributes,
                                                                           const KeyParameters& parameters);

/// A new object for the key in a slot, whose secret may still be on the carrier. `NTE_NO_KEY` if the slot is empty.
Expected<KeyPtr> CreateUserCommonKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot);

/// The same; `NTE_BAD_KEY` if the slot holds a master key.
Expected<KeyPairPtr> open_user_key_pair(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot);

/// Loads the secret of a key that is marked `OnCarrier`. A functional carrier gives only the public key. Any other key,
/// and null, are complete already; but a
/// key from a removable carrier may be used only while that is inserted.
Status CompleteUserKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY* key);

/// Gives a container's pair its public key, without the PIN where the container holds that in the clear or in the
/// key's certificate.
Status complete_public_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY_PAIR& pair);

/// The public key in the certificate stored with the key in `slot`, once its fingerprint shows it to be that key's.
/// `NTE_BAD_FLAGS` for a certificate that does not.
Expected<ContainerPublicKey> GetPublicKeyFromCertificate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot);

/// Tells the user that the key in `slot` nears the end of its certificate's validity, as many days ahead as the setting
/// `kKeyExpirationNoticeDays` says, and refuses the key with `CERT_E_EXPIRED` once that has ended. Without the setting,
/// or without a certificate, a key may always be used.
Status notify_on_key_expiration(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot);

inline constexpr std::string_view kKeyExpirationNoticeDays = R"(\config\parameters\KeyExpirationNoticeDays)";

/// Forgets the PIN that was presented to the open container. A saved PIN stays.
Status DropContainerAuthentication(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

}  // namespace krsdk::csp
