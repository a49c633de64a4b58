#pragma once

#include "provider/keys/hash/hash.h"

// The kinds of hash object among which `CreateHash` chooses. A key is a session key with its material at hand.

namespace krsdk::csp {

/// A hash or an HMAC.
HashPtr create_digest(ALG_ID algorithm, algorithms::Digest digest, std::shared_ptr<CRYPT_KEY> key);

/// Stretches what it is fed to the length of `HP_HASHSIZE`, at first that of one HMAC.
HashPtr create_prf(ALG_ID algorithm, algorithms::Digest hmac, std::shared_ptr<CRYPT_KEY> key);

HashPtr create_pbkdf2(ALG_ID algorithm, algorithms::DigestAlgorithm digest);

HashPtr create_value_storage();

bool is_mac_algorithm(ALG_ID algorithm);
/// `NTE_BAD_KEY` unless the key is of the MAC's block cipher.
Expected<HashPtr> create_mac(ALG_ID algorithm, std::shared_ptr<CRYPT_KEY> key);

}  // namespace krsdk::csp
