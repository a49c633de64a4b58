#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <krsdk/csp/algorithms.h>

#include "provider/algorithms/digest.h"
#include "provider/keys/material/key_material.h"
#include "provider/support/output_buffer.h"

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct CRYPT_KEY;

/// What a `CALG_HASH_VALUE_STORAGE` object has been fed, for keys to be cut from one after the other.
struct StoredHashValue {
  CRYPT_KEY_MATERIAL value;  ///< Of the kind `ADD2`.
  std::size_t offset = 0;    ///< Of the first byte that no key has taken.
};

/// A hash object: a hash, an HMAC, a MAC or a key derivation. It is open until its value is read or set.
class CRYPT_COMMON_HASH {
 public:
  virtual ~CRYPT_COMMON_HASH() = default;

  ALG_ID alg_id() const { return alg_id_; }
  /// The key with which it was made, or null.
  CRYPT_KEY* key() const { return key_.get(); }
  bool is_open() const { return !value_; }
  /// The bytes of its value.
  virtual std::size_t size() const = 0;
  /// Null for every algorithm but `CALG_HASH_VALUE_STORAGE`.
  virtual StoredHashValue* stored_value() { return nullptr; }

  /// `NTE_BAD_HASH_STATE` once it is finished, unless `data` is empty.
  Status update(ByteView data);
  /// Finishes it. Every further call gives the same value.
  Expected<SecretBytes> value();
  /// `NTE_BAD_TYPE` for a parameter that the algorithm does not have.
  Status set_parameter(std::uint32_t parameter, const void* value);

  virtual std::unique_ptr<CRYPT_COMMON_HASH> duplicate() const = 0;

  /// From now on it keeps each message of up to `limit` bytes, to be shown before it is signed.
  void collect_documents(std::size_t limit);
  /// Null unless it has kept exactly the message that its value belongs to.
  const Bytes* document() const { return document_ ? &*document_ : nullptr; }
  void forget_document() { document_.reset(); }

 protected:
  explicit CRYPT_COMMON_HASH(ALG_ID alg_id, std::shared_ptr<CRYPT_KEY> key = nullptr)
      : alg_id_{alg_id}, key_{std::move(key)} {}
  CRYPT_COMMON_HASH(const CRYPT_COMMON_HASH&) = default;

 private:
  virtual Status absorb(ByteView data) = 0;
  virtual Expected<SecretBytes> compute() = 0;
  virtual void restart() = 0;
  /// Whether a caller may hand in the value, to have it signed or verified.
  virtual bool accepts_value() const { return false; }
  virtual Status configure(std::uint32_t /*parameter*/, const void* /*value*/) { return NTE_BAD_TYPE; }

  ALG_ID alg_id_;
  std::shared_ptr<CRYPT_KEY> key_;
  std::optional<SecretBytes> value_;
  std::size_t document_limit_ = 0;
  std::optional<Bytes> document_;
};

using HashPtr = std::unique_ptr<CRYPT_COMMON_HASH>;

/// `NTE_BAD_ALGID` for an unknown algorithm; `NTE_BAD_KEY` if it needs another key than `key`, or none.
Expected<HashPtr> CreateHash(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID algorithm,
                             std::shared_ptr<CRYPT_KEY> key = nullptr);

/// Feeds a masked key to a hash.
Status HashKeyMaterial(CRYPT_COMMON_HASH& hash, const CRYPT_KEY_MATERIAL& material);

/// Feeds a session key to a hash. `NTE_PERM` if the hash could reveal a key that is not exportable.
Status HashSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_COMMON_HASH& hash, CRYPT_KEY& key);

/// Asking for the size of the value does not finish the hash.
Status GetHashParam(CRYPT_COMMON_HASH& hash, std::uint32_t parameter, OutputBuffer output);

/// The function behind a plain hash algorithm; nothing for any other ALG_ID.
std::optional<algorithms::DigestAlgorithm> digest_algorithm_of(ALG_ID algorithm);

/// 0 for an ALG_ID that is no plain hash.
std::size_t getOrdinaryHashSize(ALG_ID algorithm);

/// A plain hash in one pass. `NTE_BAD_ALGID` for any other algorithm.
Expected<SecretBytes> ComputeFullHash(ALG_ID algorithm, ByteView data);

}  // namespace krsdk::csp
