#include "provider/algorithms/engines/foreign.h"

#include <climits>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "provider/algorithms/engines/engine.h"
#include "provider/algorithms/openssl.h"

namespace krsdk::csp::algorithms {
namespace {

/// RC2 and RC4 need OpenSSL's legacy provider. It is loaded into a library context of our own, so that the host's
/// OpenSSL offers no more than it did.
///
/// Entered before the static's guard is taken: a thread that took the guard and then waited for a fork to let it in
/// would leave the child the guard taken for ever.
OSSL_LIB_CTX* legacy_library() {
  const InForeignLibrary in_foreign_library;
  static OSSL_LIB_CTX* const library = [] {
    LibcryptoOwned<OSSL_LIB_CTX, OSSL_LIB_CTX_free> context{required(OSSL_LIB_CTX_new())};
    required(OSSL_PROVIDER_load(context.get(), "legacy"));
    return context.release();
  }();
  return library;
}

/// Triple DES under equal keys is DES, and under K1, K2, K1 it is two-key triple DES.
SecretBytes three_des_keys(ByteView key) {
  constexpr std::size_t kThreeKeysSize = 24;
  SecretBytes keys;
  while (keys.size() < kThreeKeysSize) {
    keys.append(key);
  }
  keys.resize(kThreeKeysSize);
  return keys;
}

class ForeignEngine final : public BlockEngine {
 public:
  ForeignEngine(const std::string& name, ByteView key)
      : encryption_{open_cipher(name, Direction::Encrypt, key)},
        decryption_{open_cipher(name, Direction::Decrypt, key)} {}

  void encrypt(MutableByteView blocks) const override {
    require(update_cipher(encryption_, blocks, blocks.data()) == blocks.size());
  }
  void decrypt(MutableByteView blocks) const override {
    require(update_cipher(decryption_, blocks, blocks.data()) == blocks.size());
  }

 private:
  CipherContext encryption_;
  CipherContext decryption_;
};

}  // namespace

void CipherContext::Free::operator()(evp_cipher_ctx_st* context) const {
  const InForeignLibrary in_foreign_library;
  EVP_CIPHER_CTX_free(context);
}

CipherContext::CipherContext() {
  const InForeignLibrary in_foreign_library;
  context_.reset(required(EVP_CIPHER_CTX_new()));
}

CipherContext::CipherContext(const CipherContext& other) : CipherContext{} {
  const InForeignLibrary in_foreign_library;
  require(EVP_CIPHER_CTX_copy(get(), other.get()) == 1);
}

std::string aes_cipher_name(ByteView key, std::string_view mode) {
  return "AES-" + std::to_string(key.size() * CHAR_BIT) + "-" + std::string{mode};
}

CipherContext open_cipher(const std::string& name, Direction direction, ByteView key, ByteView iv) {
  const InForeignLibrary in_foreign_library;
  const bool is_rc2 = name.starts_with("RC2");
  OSSL_LIB_CTX* library = is_rc2 || name == "RC4" ? legacy_library() : nullptr;
  const LibcryptoOwned<EVP_CIPHER, EVP_CIPHER_free> cipher{required(EVP_CIPHER_fetch(library, name.c_str(), nullptr))};
  CipherContext context;
  const int encrypting = static_cast<int>(direction);

  // The sizes must be known before the key is scheduled.
  require(EVP_CipherInit_ex2(context.get(), cipher.get(), nullptr, nullptr, encrypting, nullptr) == 1);
  require(EVP_CIPHER_CTX_set_key_length(context.get(), static_cast<int>(key.size())) == 1);
  if (is_rc2) {
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_SET_RC2_KEY_BITS, static_cast<int>(key.size() * CHAR_BIT),
                                nullptr) == 1);
  }
  if (!iv.empty()) {
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1);
  }
  require(EVP_CipherInit_ex2(context.get(), nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypting,
                             nullptr) == 1);
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  return context;
}

std::optional<std::size_t> update_cipher(const CipherContext& context, ByteView input, std::uint8_t* output) {
  const QuietErrors quiet;
  int written = 0;
  if (input.size() > INT_MAX || (!input.empty() && EVP_CipherUpdate(context.get(), output, &written, input.data(),
                                                                    static_cast<int>(input.size())) != 1)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(written);
}

std::unique_ptr<BlockEngine> make_foreign_engine(CipherAlgorithm algorithm, ByteView key) {
  if (algorithm == CipherAlgorithm::Aes) {
    return std::make_unique<ForeignEngine>(aes_cipher_name(key, "ECB"), key);
  }
  if (algorithm == CipherAlgorithm::Rc2) {
    return std::make_unique<ForeignEngine>("RC2-ECB", key);
  }
  return std::make_unique<ForeignEngine>("DES-EDE3-ECB", three_des_keys(key).view());
}

}  // namespace krsdk::csp::algorithms
