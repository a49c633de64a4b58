#include "provider/keys/blobs/diversified_keys.h"

#include <climits>

#include "platform/base/byte_order.h"
#include "provider/algorithms/kdf.h"
#include "provider/algorithms/key_wrap.h"
#include "provider/keys/blobs/blob_header.h"
#include "provider/keys/hash/hash.h"
#include "provider/keys/pairs/key_pair.h"
#include "provider/keys/session/key_load.h"
#include "provider/keys/session/session_algorithms.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

using algorithms::BlockCipher;
using algorithms::CipherSpec;
using algorithms::DigestAlgorithm;
using algorithms::kGost28147BlockSize;
using algorithms::kGostKeySize;

constexpr std::uint32_t kTreeBlockBits = kGostKeySize * CHAR_BIT;
constexpr std::uint32_t kLongestTreeCounter = 4;
/// L, R and the two lengths.
constexpr std::size_t kTreeFieldsSize = 4 * sizeof(std::uint32_t);

struct DiversData {
  ALG_ID method = 0;
  std::uint32_t label = 0;
  ByteView data;
};

bool is_gost28147_base(ALG_ID algorithm) { return algorithm == CALG_G28147 || is_gost28147_export_key(algorithm); }

bool takes_base(ALG_ID method, ALG_ID base) {
  switch (method) {
    case CALG_RIC_DIVERS:
      return base == CALG_G28147;
    case CALG_RUR_DIVERS:
      return is_gost28147_base(base) || is_gost_2001_key(base);
    default:
      return is_gost28147_base(base) || is_gost_symmetric_key(base) || is_gost_key_pair(base);
  }
}

bool is_tree_key_size(std::size_t size) { return size >= kGostKeySize && size <= 2 * kGostKeySize; }

Expected<SecretBytes> base_secret(const CRYPT_KEY& base) {
  const CRYPT_SESSION_KEY* session = as_session_key(&base);
  if (session == nullptr) {
    return DemaskKeyMaterial(as_key_pair(&base)->private_key);
  }
  if (session->state.is_confined) {
    return NTE_BAD_TYPE;
  }
  if (!is_tree_key_size(session->state.material.size())) {
    return NTE_BAD_KEY;
  }
  return DemaskKeyMaterial(session->state.material);
}

/// The GOST 28147-89 set that goes with a base key, or null.
LPCRYPT_PARAMS gost28147_params_of(const CRYPT_KEY& base) {
  const CRYPT_SESSION_KEY* session = as_session_key(&base);
  if (session == nullptr) {
    return get_def_cipher_params_by_algid(base.alg_id);
  }
  return session->state.is_gost28147() ? session->state.params : nullptr;
}

// The data, repeated to this size, is a UKM and a text to encrypt.
constexpr std::size_t kLongestRurData = algorithms::kUkmSize + kGostKeySize;
constexpr std::size_t kShortestRurData = 4;

bool is_rur_data(ByteView data) { return data.size() >= kShortestRurData && data.size() <= kLongestRurData; }

SecretBytes rur_divers(CipherSpec cipher, ByteView key, ByteView data) {
  Bytes repeated;
  while (repeated.size() < kLongestRurData) {
    append(repeated, data);
  }
  const ByteView ukm = ByteView{repeated}.first(algorithms::kUkmSize);
  SecretBytes value{ByteView{repeated}.subspan(ukm.size(), kGostKeySize)};
  algorithms::encrypt_message({cipher, algorithms::diversify_kek(*cipher.sbox, key, ukm).view()}, algorithms::Mode::Cfb,
                              ukm, value.mutableView());
  return value;
}

/// Blocks 4r to 4r + 3 of the counter mode's key stream from a zero IV, the last one first.
SecretBytes ric_divers(const BlockCipher& cipher, std::uint32_t r) {
  constexpr std::uint32_t kBlocks = kGostKeySize / kGost28147BlockSize;
  SecretBytes counter(kGost28147BlockSize);
  cipher.encrypt(counter.mutableView());
  algorithms::advance_gamma(counter.mutableView(), std::uint64_t{r} * kBlocks);

  SecretBytes value(kGostKeySize);
  for (std::size_t end = value.size(); end != 0; end -= kGost28147BlockSize) {
    std::copy_n(counter.data(), counter.size(), value.data() + end - kGost28147BlockSize);
    algorithms::advance_gamma(counter.mutableView(), 1);
  }
  cipher.encrypt(value.mutableView());
  return value;
}

SecretBytes rur12_divers(ByteView key, const DiversData& divers) {
  return algorithms::kdf_256(key, littleEndianBytes(divers.label), divers.data);
}

Expected<SecretBytes> diversify(CRYPT_KEY& base, ByteView secret, const DiversData& divers) {
  if (divers.method == CALG_RUR12_DIVERS) {
    return rur12_divers(secret, divers);
  }
  if (divers.method == CALG_RUR_DIVERS ? !is_rur_data(divers.data) : divers.data.size() != sizeof(std::uint32_t)) {
    return NTE_INVALID_PARAMETER;
  }
  const CipherSpec cipher = gost28147_params_of(base)->cipher();
  if (divers.method == CALG_RUR_DIVERS) {
    return rur_divers(cipher, secret, divers.data);
  }
  // Whatever the caller's flags, this method is given no shared lock on its base, so it always spends the base's load.
  RETURN_IF_FAILED(charge_key_load(as_session_key(&base)->state, kGost28147BlockSize + kGostKeySize));
  return ric_divers({cipher, secret}, loadLittleEndian<std::uint32_t>(divers.data));
}

Expected<StoredKdfTree> read_tree(BlobReader& reader, ALG_ID algorithm) {
  StoredKdfTree tree{.algorithm = algorithm, .output_bits = reader.word(), .counter_size = reader.word()};
  const std::uint32_t seed_size = reader.word();
  const std::uint32_t label_size = reader.word();
  tree.seed = toBytes(reader.bytes(seed_size));
  tree.label = toBytes(reader.bytes(label_size));
  if (reader.overran()) {
    return NTE_BAD_DATA;
  }
  return tree;
}

/// `unit` is what one key takes of L.
Status CheckKdfTreeParams(const StoredKdfTree& tree, std::uint32_t unit, std::uint32_t index) {
  if (tree.counter_size == 0 || tree.counter_size > kLongestTreeCounter) {
    return traced(NTE_BAD_DATA, "bad R value");
  }
  const std::uint64_t countable_blocks = (std::uint64_t{1} << (CHAR_BIT * tree.counter_size)) - 1;
  if (tree.output_bits % unit != 0 || tree.output_bits >= countable_blocks * kTreeBlockBits) {
    return traced(NTE_BAD_DATA, "bad L value");
  }
  return traced(tree.output_bits / unit >= index ? ERROR_SUCCESS : NTE_BAD_DATA, "bad iter number");
}

SecretBytes tree_block(const StoredKdfTree& tree, DigestAlgorithm digest, ByteView key, std::uint32_t index) {
  return algorithms::kdf_tree_block(key, {digest, tree.label, tree.seed, tree.output_bits, tree.counter_size}, index);
}

Expected<StoredKdfTree> tree_for(BlobReader& reader, ALG_ID algorithm, std::uint32_t index,
                                 const StoredKdfTree* remembered) {
  if (!is_gost_symmetric_key(algorithm) && algorithm != CALG_SYMMETRIC_512) {
    return traced(NTE_BAD_DATA, "bad key algID");
  }
  // For a generic secret, callers state L in bytes.
  const auto unit = static_cast<std::uint32_t>(
      algorithm == CALG_GOST_GENERIC_SECRET ? kGostKeySize : find_session_algorithm(algorithm)->key_size * CHAR_BIT);
  if (reader.rest().size() >= kTreeFieldsSize) {
    ASSIGN_OR_RETURN(StoredKdfTree tree, read_tree(reader, algorithm));
    RETURN_IF_FAILED(CheckKdfTreeParams(tree, unit, index));
    return tree;
  }
  if (remembered == nullptr) {
    return traced(NTE_BAD_DATA, "null divers blob");
  }
  if (remembered->algorithm != algorithm) {
    return traced(NTE_BAD_DATA, "algid changed");
  }
  if (remembered->output_bits / unit < index) {
    return traced(NTE_BAD_DATA, "bad iteration number");
  }
  return *remembered;
}

Expected<SecretBytes> derive_by_tree(BlobReader& reader, ALG_ID algorithm, CRYPT_KEY& base, ByteView secret,
                                     bool may_change_base) {
  const std::uint32_t index = reader.word();
  const Expected<StoredKdfTree> tree = tree_for(reader, algorithm, index, base.kdf_tree.get());
  if (may_change_base) {
    base.kdf_tree = tree.ok() ? std::make_shared<StoredKdfTree>(*tree) : nullptr;
  }
  RETURN_IF_FAILED(tree.status());
  if (algorithm != CALG_SYMMETRIC_512) {
    return tree_block(*tree, DigestAlgorithm::Streebog256, secret, index);
  }
  SecretBytes value = tree_block(*tree, DigestAlgorithm::Streebog256, secret, 2 * index - 1);
  value.append(tree_block(*tree, DigestAlgorithm::Streebog256, secret, 2 * index).view());
  return value;
}

Expected<SessionKeyPtr> make_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID algorithm,
                                 const SecretBytes& value, std::uint32_t flags, LPCRYPT_PARAMS params = nullptr) {
  ASSIGN_OR_RETURN(const CRYPT_KEY_MATERIAL material,
                   CreateKeyMaterial(call, container.generator(), value.view(), MaskKind::ADD2));
  return CreateSessionKey(call, container, {algorithm, flags & CRYPT_EXPORTABLE, params}, material);
}

Status inherit_settings(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, const CRYPT_KEY& base) {
  const bool is_same_family = key.alg_id == CALG_G28147 ? is_gost28147_base(base.alg_id)
                                                        : is_gost3412_key(key.alg_id) && is_gost3412_key(base.alg_id);
  if (!is_same_family) {
    return {};
  }
  const CRYPT_CIPHER_STATE& settings = as_session_key(&base)->state;
  key.state.mode = settings.mode;
  key.state.key_meshing = settings.key_meshing;
  key.state.padding = settings.padding;
  key.state.iv = settings.iv;
  return resize_iv(call, container, key, GetDefaultIvLength(key.alg_id, key.state.mode));
}

Expected<DiversData> read_in_either_byte_order(ByteView blob) {
  BlobReader reader{blob};
  reader.header();
  DiversData divers{.method = reader.word(), .label = reader.word()};
  std::uint32_t size = reader.word();
  if (reader.overran()) {
    return NTE_FAIL;
  }
  if (divers.method == byteSwap(CALG_RUR12_DIVERS)) {
    divers = {CALG_RUR12_DIVERS, byteSwap(divers.label)};
    size = byteSwap(size);
  } else if (divers.method != CALG_RUR12_DIVERS && divers.label == byteSwap(kDiversMagic)) {
    divers = {byteSwap(divers.method), kDiversMagic};
    size = byteSwap(size);
  }
  divers.data = reader.bytes(size);
  const bool is_rur = divers.method == CALG_RUR_DIVERS && divers.label == kDiversMagic && is_rur_data(divers.data);
  if (reader.overran() || (divers.method != CALG_RUR12_DIVERS && !is_rur)) {
    return NTE_BAD_DATA;
  }
  return divers;
}

}  // namespace

Expected<SessionKeyPtr> CreateDiversKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob, CRYPT_KEY& base,
                                        std::uint32_t flags) {
  BlobReader reader{blob};
  const ALG_ID algorithm = reader.header().algorithm;
  DiversData divers{.method = reader.word()};
  const bool is_tree = divers.method == CALG_KDF_TREE_GOSTR3411_2012_256;
  if (!is_tree) {
    divers.label = reader.word();
    divers.data = reader.bytes(reader.word());
  }
  if (reader.overran()) {
    return NTE_BAD_DATA;
  }
  if (!takes_base(divers.method, base.alg_id)) {
    return traced(NTE_BAD_KEY, "bad algid");
  }

  const bool may_change_base = (flags & CRYPT_NOKEYWLOCK) == 0;
  ASSIGN_OR_RETURN(const SecretBytes secret, base_secret(base));
  ASSIGN_OR_RETURN(const SecretBytes value,
                   is_tree ? derive_by_tree(reader, algorithm, base, secret.view(), may_change_base)
                           : diversify(base, secret.view(), divers));
  ASSIGN_OR_RETURN(SessionKeyPtr key, make_key(call, container, algorithm, value, flags,
                                               algorithm == CALG_G28147 ? gost28147_params_of(base) : nullptr));
  RETURN_IF_FAILED(inherit_settings(call, container, *key, base));
  return key;
}

Expected<SessionKeyPtr> CreateForeignDiversKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob,
                                               const CRYPT_KEY& base, std::uint32_t flags) {
  BlobReader reader{blob};
  const ALG_ID algorithm = reader.header().algorithm;
  if (reader.word() != CALG_KDF_TREE_HMAC_SHA_256 || !is_one_of(algorithm, {CALG_AES_256, CALG_GENERIC_SECRET})) {
    return NTE_BAD_DATA;
  }
  const std::uint32_t index = reader.word();
  if (reader.rest().size() < kTreeFieldsSize) {
    return NTE_FAIL;  // This method remembers no tree.
  }
  ASSIGN_OR_RETURN(const StoredKdfTree tree, read_tree(reader, algorithm));
  // A zero leaves its field out of the derivation, and the fields unchecked against each other.
  if (tree.output_bits != 0 && tree.counter_size != 0 && index != 0) {
    RETURN_IF_FAILED(CheckKdfTreeParams(tree, kTreeBlockBits, index));
  }
  if (tree.counter_size > kLongestTreeCounter || tree.seed.empty() || tree.label.empty() ||
      base.alg_id != CALG_GENERIC_SECRET || !is_tree_key_size(base.key_length)) {
    return NTE_BAD_DATA;
  }
  ASSIGN_OR_RETURN(const SecretBytes secret, base_secret(base));
  ASSIGN_OR_RETURN(SessionKeyPtr key, make_key(call, container, algorithm,
                                               tree_block(tree, DigestAlgorithm::Sha256, secret.view(), index), flags));
  key->permissions.set(KeyPermission::RestrictedExport);
  return key;
}

Expected<SessionKeyPtr> CreateDiversKeyWithANSIX963KDF(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob,
                                                       const CRYPT_KEY& base, std::uint32_t flags) {
  constexpr std::uint8_t kVersion = 2;
  if (!is_foreign_symmetric_key(base.alg_id)) {
    return NTE_BAD_ALGID;
  }
  BlobReader reader{blob};
  const BLOBHEADER header = reader.header();
  reader.word();
  const std::uint32_t magic = reader.word();
  const std::uint32_t info_size = reader.word();
  const std::uint32_t bits = reader.word();
  const ALG_ID hash = reader.word();
  if (reader.overran() || magic != kDiversMagic || header.version != kVersion || reader.rest().size() != info_size) {
    return NTE_BAD_DATA;
  }
  if (!is_foreign_symmetric_key(header.algorithm)) {
    return NTE_BAD_ALGID;
  }
  const SessionAlgorithm& algorithm = *find_session_algorithm(header.algorithm);
  const std::size_t size = bits == 0 ? algorithm.key_size : bits / CHAR_BIT;
  if (bits % CHAR_BIT != 0 || !algorithm.takes_key_size(size)) {
    return NTE_BAD_LEN;
  }
  if (!is_one_of(hash, {CALG_SHA1, CALG_SHA_224, CALG_SHA_256, CALG_SHA_384, CALG_SHA_512})) {
    return NTE_BAD_ALGID;
  }
  ASSIGN_OR_RETURN(const SecretBytes secret, DemaskKeyMaterial(as_session_key(&base)->state.material));
  return make_key(call, container, algorithm.id,
                  algorithms::x963_kdf(digest_algorithm_of(hash).value(), secret.view(), reader.rest(), size), flags);
}

Status SetDiversKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, ByteView blob,
                    DiversifiedState next) {
  ASSIGN_OR_RETURN(const DiversData divers, read_in_either_byte_order(blob));
  CRYPT_CIPHER_STATE& state = key.state;
  const CRYPT_KEY_MATERIAL original = state.undiversified.empty() ? state.material : state.undiversified;
  ASSIGN_OR_RETURN(const BlockCipher cipher, keyed_cipher(state, original));
  const SecretBytes value = divers.method == CALG_RUR12_DIVERS ? rur12_divers(cipher.key(), divers)
                                                               : rur_divers(cipher.spec(), cipher.key(), divers.data);
  ASSIGN_OR_RETURN(state.material, CreateKeyMaterial(call, container.generator(), value.view(), MaskKind::ADD32));

  state.undiversified = original;
  std::fill(state.iv.begin(), state.iv.end(), 0);
  if (next == DiversifiedState::Kept) {
    state.load = {.total_blocks = state.load.total_blocks};
    if (state.message) {
      state.message->key = state.material;
      state.message->meshed = false;
    }
    return {};
  }
  state.message.reset();
  state.load = {};
  state.is_confined = true;
  key.permissions.clear({KeyPermission::Export, KeyPermission::ExportKey, KeyPermission::ImportKey});
  return {};
}

}  // namespace krsdk::csp
