#pragma once

#include <functional>
#include <memory>

#include <krsdk/user.h>

namespace krsdk {

/// Signs 32-byte digests with one private key. Several threads may share it.
class SignFunction {
 public:
  virtual ~SignFunction() = default;
  virtual Bytes sign(ByteView digest) const = 0;
};

/// A 32-byte hash of data that arrives in pieces. It is finalized at most once.
class HashFunction {
 public:
  virtual ~HashFunction() = default;
  virtual void update(ByteView data) = 0;
  virtual Bytes finalize() = 0;
};

/// An HMAC is a hash that was given a key when it was made.
using HmacFunction = HashFunction;

/// The two secrets that a user shares with the server.
struct UserKeys {
  SecretBytes kAuth;  ///< Authenticates requests.
  SecretBytes kHMAC;  ///< Yields confirmation codes.

  /// Key material holds kHMAC, then kAuth. An odd middle byte belongs to neither.
  static UserKeys split(const SecretBytes& material);
};

/// Lays out the bytes to authenticate for a given time step.
using TLVBuilder = std::function<Bytes(double timeInterval)>;

/// Everything that is done with a user's keys, for one family of algorithms. It has no state.
///
/// Besides the errors named below, the GOST family throws `GostCSPError`, the ECDSA family `secureEnclaveError`, and
/// whatever involves a password `CommonCryptoError`.
class CryptorProtocol {
 public:
  virtual Bytes hash(ByteView data) const = 0;

  /// Decrypts the keys of a key document. Throws `invalidPassword` if they are not authentic under `secret`, and
  /// `internalError` for content in a form that the family does not import.
  virtual UserKeys importKeys(const KeysContent& content, ByteView salt, const SecretBytes& secret) const = 0;

  /// AES-256-ECB without padding under a key derived from `secret`, followed by the HMAC-SHA-256 of the plaintext.
  Bytes encrypt(const SecretBytes& data, const SecretBytes& secret, ByteView salt) const;
  /// Throws `invalidPassword` for a wrong secret.
  SecretBytes decrypt(ByteView data, const SecretBytes& secret, ByteView salt) const;

  /// The same without the HMAC: a wrong secret gives wrong bytes, not an error.
  Bytes encryptWithKEK(const SecretBytes& data, const SecretBytes& secret, ByteView salt) const;
  SecretBytes decryptWithKEK(ByteView data, const SecretBytes& secret, ByteView salt) const;

  virtual Bytes hmac(ByteView data, const SecretBytes& key) const = 0;
  /// The HMAC of what `build` makes of the user's current authorisation time step.
  Bytes authenticationCode(const KRUser& user, const SecretBytes& key, const TLVBuilder& build) const;

  /// From the handle cache, else from the store. Throws `missingKAuth` if it is in neither, and `userNotFound` if the
  /// stored entry has been removed, by a deletion or a renewal.
  SecretBytes authKey(const KRUser& user) const;
  /// Throws `internalError` for a user who is not stored, `userNotFound` for one whose entry has been removed and
  /// `invalidPassword` for a wrong password.
  SecretBytes hmacKey(const KRUser& user, const SecretBytes& password) const;
  /// Throws `internalError` for a user who is not stored, `userNotFound` for one whose entry has been removed and
  /// `handleInvalid` for a wrong password.
  UserKeys storedKeys(const KRUser& user, const SecretBytes& password) const;

  /// A user's signing key is labelled with the user's `uniqueID`.
  virtual void createKeys(const std::string& label) const = 0;
  /// Never fails.
  virtual void deleteKeys(const std::string& label) const = 0;
  /// The SubjectPublicKeyInfo as hexadecimal DER; never empty.
  virtual std::string publicKey(const std::string& label) const = 0;
  /// Without a password, it signs with a key that has not been put under one yet. It and its signatures throw
  /// `userNotFound` if a deletion or a renewal has removed the user's entry meanwhile, and a signature throws
  /// `invalidPassword` if a change has put the keys under another password.
  virtual std::unique_ptr<SignFunction> signer(const KRUser& user,
                                               const std::optional<SecretBytes>& password) const = 0;

  virtual std::unique_ptr<HashFunction> hashFunction() const = 0;
  virtual std::unique_ptr<HmacFunction> hmacFunction(const SecretBytes& key) const = 0;

 protected:
  ~CryptorProtocol() = default;
};

const CryptorProtocol& cryptorFor(KRUser::CryptingType type);
inline const CryptorProtocol& cryptorFor(const KRUser& user) { return cryptorFor(user.cryptographyType); }

}  // namespace krsdk
