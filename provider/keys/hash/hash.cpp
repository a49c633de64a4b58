#include "provider/keys/hash/hash.h"

#include <algorithm>
#include <array>

#include <krsdk/csp/parameters.h>

#include "platform/base/byte_order.h"
#include "provider/carriers/functional/carrier_check.h"
#include "provider/keys/hash/hash_kinds.h"
#include "provider/keys/pairs/user_keys.h"
#include "provider/keys/session/session_key.h"
#include "provider/support/parameter_value.h"

namespace krsdk::csp {
namespace {

using algorithms::DigestAlgorithm;

enum class Construction { Plain, Hmac, Prf, Pbkdf2, PlainWithKey };

struct HashAlgorithm {
  ALG_ID id;
  Construction construction;
  DigestAlgorithm digest;

  bool is_keyed() const { return construction != Construction::Plain && construction != Construction::Pbkdf2; }
};

constexpr auto kHashAlgorithms = std::to_array<HashAlgorithm>({
    {CALG_GR3411, Construction::Plain, DigestAlgorithm::Gost94},
    {CALG_GR3411_2012_256, Construction::Plain, DigestAlgorithm::Streebog256},
    {CALG_GR3411_2012_512, Construction::Plain, DigestAlgorithm::Streebog512},
    {CALG_SHA1, Construction::Plain, DigestAlgorithm::Sha1},
    {CALG_SHA_224, Construction::Plain, DigestAlgorithm::Sha224},
    {CALG_SHA_256, Construction::Plain, DigestAlgorithm::Sha256},
    {CALG_SHA_384, Construction::Plain, DigestAlgorithm::Sha384},
    {CALG_SHA_512, Construction::Plain, DigestAlgorithm::Sha512},
    {CALG_GR3411_HMAC, Construction::Hmac, DigestAlgorithm::Gost94},
    {CALG_GR3411_HMAC34, Construction::Hmac, DigestAlgorithm::Gost94},
    {CALG_GR3411_2012_256_HMAC, Construction::Hmac, DigestAlgorithm::Streebog256},
    {CALG_GR3411_2012_512_HMAC, Construction::Hmac, DigestAlgorithm::Streebog512},
    // Every HMAC object takes its key's value once, when it is made, so these differ from the above in name only.
    {CALG_GR3411_HMAC_FIXEDKEY, Construction::Hmac, DigestAlgorithm::Gost94},
    {CALG_GR3411_2012_256_HMAC_FIXEDKEY, Construction::Hmac, DigestAlgorithm::Streebog256},
    {CALG_GR3411_2012_512_HMAC_FIXEDKEY, Construction::Hmac, DigestAlgorithm::Streebog512},
    {CALG_GR3411_PRFKEYMAT, Construction::Prf, DigestAlgorithm::Gost94},
    {CALG_GR3411_2012_256_PRFKEYMAT, Construction::Prf, DigestAlgorithm::Streebog256},
    {CALG_GR3411_2012_512_PRFKEYMAT, Construction::Prf, DigestAlgorithm::Streebog512},
    {CALG_PBKDF2_94_256, Construction::Pbkdf2, DigestAlgorithm::Gost94},
    {CALG_PBKDF2_2012_256, Construction::Pbkdf2, DigestAlgorithm::Streebog256},
    {CALG_PBKDF2_2012_512, Construction::Pbkdf2, DigestAlgorithm::Streebog512},
    {CALG_UECMASTER_DIVERS, Construction::PlainWithKey, DigestAlgorithm::Gost94},
});

const HashAlgorithm* find_hash_algorithm(ALG_ID algorithm) {
  const auto* row = std::find_if(kHashAlgorithms.begin(), kHashAlgorithms.end(),
                                 [&](const HashAlgorithm& candidate) { return candidate.id == algorithm; });
  return row != kHashAlgorithms.end() ? row : nullptr;
}

/// GOST R 34.11-94 runs under the context's hash set, if that is one of its own.
DigestAlgorithm digest_in_context(const CRYPT_CONTAINER& container, DigestAlgorithm digest) {
  const LPCRYPT_PARAMS set = container.parameter_sets.hash;
  const bool applies = digest == DigestAlgorithm::Gost94 && set != nullptr && set->kind == ParameterKind::Hash94;
  return applies ? set->digest() : digest;
}

Status prepare_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY* key) {
  if (as_session_key(key) == nullptr) {
    return NTE_BAD_KEY;
  }
  if (!key->permissions.has(KeyPermission::Mac)) {
    return NTE_PERM;
  }
  return CompleteUserKey(call, container, key);
}

}  // namespace

Status CRYPT_COMMON_HASH::update(ByteView data) {
  if (data.empty()) {
    return {};
  }
  RETURN_IF_FAILED(is_open() ? absorb(data) : Status{NTE_BAD_HASH_STATE});
  // Out of reach until it is complete again, should memory run out.
  std::optional<Bytes> document = std::exchange(document_, std::nullopt);
  if (document && data.size() <= document_limit_ - document->size()) {
    append(*document, data);
    document_ = std::move(document);
  }
  return {};
}

void CRYPT_COMMON_HASH::collect_documents(std::size_t limit) {
  document_limit_ = limit;
  document_ = limit > 0 ? std::optional{Bytes{}} : std::nullopt;
}

Expected<SecretBytes> CRYPT_COMMON_HASH::value() {
  if (is_open()) {
    ASSIGN_OR_RETURN(value_, compute());
  }
  return *value_;
}

Status CRYPT_COMMON_HASH::set_parameter(std::uint32_t parameter, const void* value) {
  if (parameter == HP_OPEN) {
    if (value_at(value) != 0) {
      return NTE_BAD_DATA;
    }
    restart();
    value_.reset();
    collect_documents(document_limit_);
    return {};
  }
  if (parameter == HP_HASHVAL && accepts_value()) {
    value_.emplace(ByteView{static_cast<const std::uint8_t*>(value), size()});
    forget_document();
    return {};
  }
  return is_open() ? configure(parameter, value) : Status{NTE_BAD_HASH_STATE};
}

Expected<HashPtr> CreateHash(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID algorithm,
                             std::shared_ptr<CRYPT_KEY> key) {
  const HashAlgorithm* row = find_hash_algorithm(algorithm);
  if (row == nullptr && !is_mac_algorithm(algorithm) && algorithm != CALG_HASH_VALUE_STORAGE) {
    return NTE_BAD_ALGID;
  }
  const bool is_keyed = row != nullptr ? row->is_keyed() : is_mac_algorithm(algorithm);
  if (is_keyed) {
    RETURN_IF_FAILED(prepare_key(call, container, key.get()));
  } else if (key != nullptr) {
    return NTE_BAD_KEY;
  }

  if (row == nullptr) {
    return is_keyed ? create_mac(algorithm, std::move(key)) : create_value_storage();
  }
  const DigestAlgorithm digest = digest_in_context(container, row->digest);
  if (row->construction == Construction::Pbkdf2) {
    return create_pbkdf2(algorithm, digest);
  }
  if (row->construction == Construction::Hmac || row->construction == Construction::Prf) {
    ASSIGN_OR_RETURN(const SecretBytes secret, DemaskKeyMaterial(as_session_key(key.get())->state.material));
    const auto create = row->construction == Construction::Prf ? create_prf : create_digest;
    return create(algorithm, {digest, secret.view()}, std::move(key));
  }
  HashPtr hash = create_digest(algorithm, algorithms::Digest{digest}, std::move(key));
  if (!is_keyed && shows_documents(container)) {
    hash->collect_documents(DocumentStorage::kMaxBytes);
  }
  return hash;
}

Status HashKeyMaterial(CRYPT_COMMON_HASH& hash, const CRYPT_KEY_MATERIAL& material) {
  ASSIGN_OR_RETURN(const SecretBytes secret, DemaskKeyMaterial(material));
  hash.forget_document();  // A key is never shown.
  return hash.update(secret.view());
}

Status HashSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_COMMON_HASH& hash, CRYPT_KEY& key) {
  CRYPT_SESSION_KEY* session_key = as_session_key(&key);
  if (session_key == nullptr) {
    return NTE_BAD_KEY;
  }
  // A stored value gives its input back, and so does a MAC to someone who knows its key.
  const bool is_one_way = find_hash_algorithm(hash.alg_id()) != nullptr;
  if (!is_one_way && !key.permissions.has(KeyPermission::Export)) {
    return NTE_PERM;
  }
  RETURN_IF_FAILED(CompleteUserKey(call, container, session_key));
  return HashKeyMaterial(hash, session_key->state.material);
}

Status GetHashParam(CRYPT_COMMON_HASH& hash, std::uint32_t parameter, OutputBuffer output) {
  switch (parameter) {
    case HP_ALGID:
      return output.write_object(hash.alg_id());
    case HP_HASHSIZE:
      return output.write_object(static_cast<std::uint32_t>(hash.size()));
    case HP_OPEN:
      return output.write_object(std::uint32_t{hash.is_open()});
    case HP_HASHVAL: {
      RETURN_IF_FAILED(output.reserve(hash.size()));
      if (output.is_size_query()) {
        return {};
      }
      ASSIGN_OR_RETURN(const SecretBytes value, hash.value());
      return output.write(value.view());
    }
    default:
      return NTE_BAD_TYPE;
  }
}

std::optional<DigestAlgorithm> digest_algorithm_of(ALG_ID algorithm) {
  const HashAlgorithm* row = find_hash_algorithm(algorithm);
  return row != nullptr && row->construction == Construction::Plain ? std::optional{row->digest} : std::nullopt;
}

std::size_t getOrdinaryHashSize(ALG_ID algorithm) {
  const auto digest = digest_algorithm_of(algorithm);
  return digest ? algorithms::digest_size(*digest) : 0;
}

Expected<SecretBytes> ComputeFullHash(ALG_ID algorithm, ByteView data) {
  const auto digest = digest_algorithm_of(algorithm);
  if (!digest) {
    return NTE_BAD_ALGID;
  }
  return algorithms::digest(*digest, {data});
}

}  // namespace krsdk::csp
