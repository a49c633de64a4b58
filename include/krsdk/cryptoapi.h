#pragma once

#include <cstdint>

#include <krsdk/csp/algorithms.h>
#include <krsdk/csp/constants.h>
#include <krsdk/csp/errors.h>
#include <krsdk/csp/parameters.h>
#include <krsdk/csp/types.h>
#include <krsdk/export.h>

// The interface of the GOST crypto provider. It needs no set-up, and any thread may call it.
//
// A function that fails returns false and leaves a `CspError` for `CSP_GetLastError`. A handle that is null, stale or
// of another type, and a missing argument, give `ERROR_INVALID_PARAMETER`. Keys and hashes work together only within
// the context that made them.
//
// Where a function takes `output` and `length`, the needed length is always written back: a null `output` asks for
// nothing else, and one that is too small gives `ERROR_MORE_DATA`.
//
// A child that the host forks goes on with the contexts, keys and hashes of its parent. A call of another thread of the
// parent that was under way at the fork does not hold the child up: the child opens that call's container afresh, and
// waits for the parent's hold on the container as another process would. What such a call was working on may be half
// changed, so the child never uses it: that key gives `NTE_BAD_KEY_STATE` and that hash `NTE_BAD_HASH_STATE`, and the
// context forgets the keys that it kept in memory, the walk of an enumeration and a split key's parts, if the call was
// on the context itself. A context whose container the child cannot open again gives that error to every call.

extern "C" {

/// The code of the last call that failed on this thread.
KRSDK_API std::uint32_t CSP_GetLastError();

/// Opens, creates or deletes a key container, or gives a context without one (`CRYPT_VERIFYCONTEXT`). A null
/// `provider` is the default one of `providerType`. `NTE_BAD_KEYSET` if there is no such container, `NTE_EXISTS` if
/// there is one already. Deleting gives no context.
KRSDK_API bool CryptAcquireContextA(HCRYPTPROV* context, const char* container, const char* provider,
                                    std::uint32_t providerType, std::uint32_t flags);
/// The context itself lives on until its last key and hash are destroyed.
KRSDK_API bool CryptReleaseContext(HCRYPTPROV context, std::uint32_t flags);
/// Reads one of the parameters in `parameters.h`. `NTE_BAD_TYPE` for a parameter it does not know, `NTE_BAD_FLAGS` for
/// flags that the parameter does not take, and `NTE_BAD_KEYSET` for a container's parameter on a context without one.
KRSDK_API bool CryptGetProvParam(HCRYPTPROV context, std::uint32_t parameter, void* output, std::uint32_t* length,
                                 std::uint32_t flags);
/// Sets one, with the same errors, and `NTE_BAD_DATA` if `value` is null where the parameter needs one.
KRSDK_API bool CryptSetProvParam(HCRYPTPROV context, std::uint32_t parameter, const void* value, std::uint32_t flags);
/// Fills `output` from the provider's generator.
KRSDK_API bool CryptGenRandom(HCRYPTPROV context, std::uint32_t length, std::uint8_t* output);

/// `algorithm` is an `ALG_ID` or a key spec. A key pair that is not ephemeral replaces the one in its slot, and is in
/// the container when the call returns.
KRSDK_API bool CryptGenKey(HCRYPTPROV context, ALG_ID algorithm, std::uint32_t flags, HCRYPTKEY* key);
/// Needs no PIN: the secret is loaded when it is first used. `NTE_NO_KEY` if the slot is empty.
KRSDK_API bool CryptGetUserKey(HCRYPTPROV context, std::uint32_t keySpec, HCRYPTKEY* key);
/// Makes a session key of the value of `hash`, which it finishes.
KRSDK_API bool CryptDeriveKey(HCRYPTPROV context, ALG_ID algorithm, HCRYPTHASH hash, std::uint32_t flags,
                              HCRYPTKEY* key);
/// `importKey` unwraps the blob or is agreed with it, and may be 0 for a public key.
KRSDK_API bool CryptImportKey(HCRYPTPROV context, const std::uint8_t* blob, std::uint32_t blobLength,
                              HCRYPTKEY importKey, std::uint32_t flags, HCRYPTKEY* key);
/// Writes `key` as a blob of `blobType`, wrapped under `exportKey` where the type needs that. `NTE_BAD_TYPE` for a type
/// that it does not know, `NTE_BAD_KEY_STATE` for a key that this type cannot hold or may not leave.
KRSDK_API bool CryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, std::uint32_t blobType, std::uint32_t flags,
                              std::uint8_t* output, std::uint32_t* length);
/// An independent copy, with the parameters and the open message of the key.
KRSDK_API bool CryptDuplicateKey(HCRYPTKEY key, std::uint32_t* reserved, std::uint32_t flags, HCRYPTKEY* copy);
/// A key's parameter (`KP_…`). `NTE_PERM` unless the key's permissions include `CRYPT_READ`, and `NTE_BAD_TYPE` for a
/// parameter that this kind of key does not have.
KRSDK_API bool CryptGetKeyParam(HCRYPTKEY key, std::uint32_t parameter, void* output, std::uint32_t* length,
                                std::uint32_t flags);
/// `NTE_PERM` unless the key's permissions include `CRYPT_WRITE`, and `NTE_BAD_TYPE` for a null `value`.
KRSDK_API bool CryptSetKeyParam(HCRYPTKEY key, std::uint32_t parameter, const void* value, std::uint32_t flags);
/// Releases the handle. A key pair stays in its container.
KRSDK_API bool CryptDestroyKey(HCRYPTKEY key);

/// Encrypts `*length` bytes in place, in a buffer of `capacity` bytes, and writes the new length; with null `data`,
/// only that. `hash`, unless it is 0, takes the plain text. `final` ends the message.
KRSDK_API bool CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, std::uint32_t flags, std::uint8_t* data,
                            std::uint32_t* length, std::uint32_t capacity);
/// `NTE_BAD_DATA` for bad padding or a bad tag.
KRSDK_API bool CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, std::uint32_t flags, std::uint8_t* data,
                            std::uint32_t* length);

/// `key` is the session key of an HMAC or a MAC, and 0 for any other algorithm.
KRSDK_API bool CryptCreateHash(HCRYPTPROV context, ALG_ID algorithm, HCRYPTKEY key, std::uint32_t flags,
                               HCRYPTHASH* hash);
/// `NTE_BAD_HASH_STATE` once the hash is finished.
KRSDK_API bool CryptHashData(HCRYPTHASH hash, const std::uint8_t* data, std::uint32_t length, std::uint32_t flags);
/// Feeds the value of a session key into the hash, as `CryptHashData` feeds bytes.
KRSDK_API bool CryptHashSessionKey(HCRYPTHASH hash, HCRYPTKEY key, std::uint32_t flags);
/// An independent copy of the hash in mid-message.
KRSDK_API bool CryptDuplicateHash(HCRYPTHASH hash, std::uint32_t* reserved, std::uint32_t flags, HCRYPTHASH* copy);
/// A hash's parameter (`HP_…`). Reading `HP_HASHVAL` finishes the hash.
KRSDK_API bool CryptGetHashParam(HCRYPTHASH hash, std::uint32_t parameter, void* output, std::uint32_t* length,
                                 std::uint32_t flags);
/// Every parameter but `HP_HASHVAL` gives `NTE_BAD_HASH_STATE` once the hash is finished.
KRSDK_API bool CryptSetHashParam(HCRYPTHASH hash, std::uint32_t parameter, const void* value, std::uint32_t flags);
/// Releases the handle.
KRSDK_API bool CryptDestroyHash(HCRYPTHASH hash);

/// Signs the value of `hash` with the context's key of that spec: r and then s, each little-endian. `description` must
/// be null.
KRSDK_API bool CryptSignHashA(HCRYPTHASH hash, std::uint32_t keySpec, const char* description, std::uint32_t flags,
                              std::uint8_t* output, std::uint32_t* length);
/// `NTE_BAD_SIGNATURE` if it is not the key's signature of that hash.
KRSDK_API bool CryptVerifySignatureA(HCRYPTHASH hash, const std::uint8_t* signature, std::uint32_t length,
                                     HCRYPTKEY publicKey, const char* description, std::uint32_t flags);

/// The public half of the context's key of that spec; `encoding` is `X509_ASN_ENCODING`. `NTE_NO_KEY` if the slot is
/// empty.
KRSDK_API bool CryptExportPublicKeyInfo(HCRYPTPROV context, std::uint32_t keySpec, std::uint32_t encoding,
                                        CERT_PUBLIC_KEY_INFO* output, std::uint32_t* length);
/// A public key for `CryptVerifySignatureA` or an agreement.
KRSDK_API bool CryptImportPublicKeyInfo(HCRYPTPROV context, std::uint32_t encoding, const CERT_PUBLIC_KEY_INFO* info,
                                        HCRYPTKEY* key);
/// Writes the DER of a `CERT_PUBLIC_KEY_INFO`; `type` is `X509_PUBLIC_KEY_INFO`.
KRSDK_API bool CryptEncodeObject(std::uint32_t encoding, std::uint32_t type, const void* object, std::uint8_t* output,
                                 std::uint32_t* length);
/// The reverse. `CRYPT_E_ASN1_CORRUPT` if `der` is anything else.
KRSDK_API bool CryptDecodeObject(std::uint32_t encoding, std::uint32_t type, const std::uint8_t* der,
                                 std::uint32_t derLength, std::uint32_t flags, void* output, std::uint32_t* length);
}
