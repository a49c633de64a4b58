#include "provider/keys/hash/hash_kinds.h"

#include <variant>

#include <krsdk/csp/parameters.h>

#include "platform/base/random.h"
#include "provider/algorithms/kdf.h"
#include "provider/algorithms/mac.h"
#include "provider/keys/session/session_key.h"
#include "provider/support/parameter_value.h"

namespace krsdk::csp {
namespace {

using namespace algorithms;

/// For the kinds whose one parameter is the length of their value.
Status set_size(std::size_t& size, std::size_t longest, std::uint32_t parameter, const void* value) {
  if (parameter != HP_HASHSIZE) {
    return NTE_BAD_TYPE;
  }
  if (value_at(value) == 0 || value_at(value) > longest) {
    return NTE_BAD_DATA;
  }
  size = value_at(value);
  return {};
}

class DigestHash final : public CRYPT_COMMON_HASH {
 public:
  DigestHash(ALG_ID algorithm, Digest digest, std::shared_ptr<CRYPT_KEY> key)
      : CRYPT_COMMON_HASH{algorithm, std::move(key)}, digest_{std::move(digest)} {}

  std::size_t size() const override { return digest_.size(); }
  HashPtr duplicate() const override { return std::make_unique<DigestHash>(*this); }

 private:
  Status absorb(ByteView data) override {
    digest_.update(data);
    return {};
  }
  Expected<SecretBytes> compute() override { return digest_.finish(); }
  void restart() override { digest_.finish(); }
  bool accepts_value() const override { return key() == nullptr; }

  Digest digest_;
};

class PrfHash final : public CRYPT_COMMON_HASH {
 public:
  PrfHash(ALG_ID algorithm, Digest hmac, std::shared_ptr<CRYPT_KEY> key)
      : CRYPT_COMMON_HASH{algorithm, std::move(key)}, hmac_{std::move(hmac)}, size_{hmac_.size()} {}

  std::size_t size() const override { return size_; }
  HashPtr duplicate() const override { return std::make_unique<PrfHash>(*this); }

 private:
  static constexpr std::size_t kMostBlocks = 255;

  Status absorb(ByteView data) override {
    seed_.append(data);
    return {};
  }
  Expected<SecretBytes> compute() override { return prf_keymat(hmac_, seed_.view(), size_); }
  void restart() override { seed_ = {}; }
  Status configure(std::uint32_t parameter, const void* value) override {
    return set_size(size_, kMostBlocks * hmac_.size(), parameter, value);
  }

  Digest hmac_;
  std::size_t size_;
  SecretBytes seed_;
};

class Pbkdf2Hash final : public CRYPT_COMMON_HASH {
 public:
  Pbkdf2Hash(ALG_ID algorithm, DigestAlgorithm digest) : CRYPT_COMMON_HASH{algorithm}, digest_{digest} {}

  std::size_t size() const override { return digest_size(digest_); }
  HashPtr duplicate() const override { return std::make_unique<Pbkdf2Hash>(*this); }

 private:
  static constexpr std::uint32_t kDefaultIterations = 2000;

  Status absorb(ByteView /*data*/) override { return NTE_BAD_HASH; }

  Expected<SecretBytes> compute() override {
    if (!password_) {
      return NTE_BAD_HASH_STATE;
    }
    return pbkdf2(digest_, password_->view(), salt_, iterations_, size());
  }

  void restart() override {}

  Status configure(std::uint32_t parameter, const void* value) override {
    if (parameter == HP_PBKDF2_COUNT) {
      if (value_at(value) == 0) {
        return NTE_BAD_DATA;
      }
      iterations_ = value_at(value);
      return {};
    }
    if (parameter != HP_PBKDF2_SALT && parameter != HP_PBKDF2_PASSWORD) {
      return NTE_BAD_TYPE;
    }
    ASSIGN_OR_RETURN(const ByteView bytes, view_of(value_at<CRYPT_DATA_BLOB>(value)));
    if (parameter == HP_PBKDF2_SALT) {
      salt_ = toBytes(bytes);
    } else {
      password_.emplace(bytes);
    }
    return {};
  }

  DigestAlgorithm digest_;
  std::optional<SecretBytes> password_;
  Bytes salt_;
  std::uint32_t iterations_ = kDefaultIterations;
};

class ValueStorage final : public CRYPT_COMMON_HASH {
 public:
  ValueStorage() : CRYPT_COMMON_HASH{CALG_HASH_VALUE_STORAGE} {}

  std::size_t size() const override { return stored_.value.size(); }
  StoredHashValue* stored_value() override { return &stored_; }
  HashPtr duplicate() const override { return std::make_unique<ValueStorage>(*this); }

 private:
  Status absorb(ByteView data) override {
    SecretBytes value{stored_.value.value()};
    SecretBytes mask{stored_.value.mask()};
    const SecretBytes fresh_mask = randomSecret(data.size());
    value.append(data);
    mask.append(fresh_mask.view());
    xor_into(value.mutableView().last(data.size()), fresh_mask.view());
    stored_.value = {MaskKind::ADD2, std::move(value), std::move(mask)};
    return {};
  }
  Expected<SecretBytes> compute() override {
    return stored_.value.empty() ? SecretBytes{} : DemaskKeyMaterial(stored_.value);
  }
  void restart() override { stored_ = {}; }

  StoredHashValue stored_;
};

class MacHash final : public CRYPT_COMMON_HASH {
 public:
  using Engine = std::variant<Gost28147Mac, Omac>;

  MacHash(ALG_ID algorithm, std::shared_ptr<CRYPT_KEY> key, Engine engine, std::size_t size, std::size_t block_size)
      : CRYPT_COMMON_HASH{algorithm, std::move(key)},
        initial_{engine},
        running_{std::move(engine)},
        size_{size},
        block_size_{block_size} {}

  std::size_t size() const override { return size_; }
  HashPtr duplicate() const override { return std::make_unique<MacHash>(*this); }

 private:
  Status absorb(ByteView data) override {
    std::visit([&](auto& engine) { engine.update(data); }, running_);
    return {};
  }

  Expected<SecretBytes> compute() override {
    const auto* omac = std::get_if<Omac>(&running_);
    SecretBytes mac{omac != nullptr ? omac->value() : std::get<Gost28147Mac>(running_).value(size_)};
    mac.resize(size_);
    return mac;
  }

  void restart() override { running_ = initial_; }

  Status configure(std::uint32_t parameter, const void* value) override {
    return set_size(size_, block_size_, parameter, value);
  }

  Engine initial_;
  Engine running_;
  std::size_t size_;
  std::size_t block_size_;
};

std::optional<CipherAlgorithm> cipher_of_mac(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_G28147_MAC:
      return CipherAlgorithm::Gost28147;
    case CALG_GR3413_2015_M_IMIT:
      return CipherAlgorithm::Magma;
    case CALG_GR3413_2015_K_IMIT:
      return CipherAlgorithm::Kuznyechik;
    case CALG_CMAC:
      return CipherAlgorithm::Aes;
    default:
      return std::nullopt;
  }
}

}  // namespace

HashPtr create_digest(ALG_ID algorithm, Digest digest, std::shared_ptr<CRYPT_KEY> key) {
  return std::make_unique<DigestHash>(algorithm, std::move(digest), std::move(key));
}

HashPtr create_prf(ALG_ID algorithm, Digest hmac, std::shared_ptr<CRYPT_KEY> key) {
  return std::make_unique<PrfHash>(algorithm, std::move(hmac), std::move(key));
}

HashPtr create_pbkdf2(ALG_ID algorithm, DigestAlgorithm digest) {
  return std::make_unique<Pbkdf2Hash>(algorithm, digest);
}

HashPtr create_value_storage() { return std::make_unique<ValueStorage>(); }

bool is_mac_algorithm(ALG_ID algorithm) { return cipher_of_mac(algorithm).has_value(); }

Expected<HashPtr> create_mac(ALG_ID algorithm, std::shared_ptr<CRYPT_KEY> key) {
  const CRYPT_CIPHER_STATE& state = as_session_key(key.get())->state;
  if (state.cipher != cipher_of_mac(algorithm)) {
    return NTE_BAD_KEY;
  }
  ASSIGN_OR_RETURN(BlockCipher cipher, keyed_cipher(state, state.material));
  const std::size_t block_size = cipher.block_size();
  if (!state.is_gost28147()) {
    return std::make_unique<MacHash>(algorithm, std::move(key), Omac{std::move(cipher)}, block_size, block_size);
  }
  if (!state.iv.empty() && state.iv.size() != block_size) {
    return NTE_BAD_KEY_STATE;
  }
  const KeyMeshing meshing = state.key_meshing == kKeyMeshing ? KeyMeshing::On : KeyMeshing::Off;
  const Gost28147Mac engine{*cipher.spec().sbox, cipher.key(), state.iv, meshing};
  return std::make_unique<MacHash>(algorithm, std::move(key), engine, kGost28147MacSize, block_size);
}

}  // namespace krsdk::csp
