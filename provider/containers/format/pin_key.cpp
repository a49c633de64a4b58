#include "provider/containers/format/pin_key.h"

#include <algorithm>
#include <numeric>

#include <krsdk/csp/auth_code.h>

#include "platform/base/byte_order.h"
#include "provider/algorithms/kdf.h"
#include "provider/containers/format/identifiers.h"
#include "provider/containers/format/token_schema.h"
#include "provider/core/parameter_sets.h"
#include "provider/support/text.h"

namespace krsdk::csp {
namespace {

using algorithms::DigestAlgorithm;

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kStreebogPadSize = 64;
constexpr std::uint8_t kInnerPad = 0x36;
constexpr std::uint8_t kOuterPad = 0x5C;
constexpr std::size_t kMinPbkdf2SaltSize = 8;

/// What PBKDF2 is given in place of an absent password.
constexpr std::array<std::uint8_t, 1> kNoPassword{};

struct Prf {
  std::string_view oid;
  DigestAlgorithm digest;
};

constexpr auto kPrfs = std::to_array<Prf>({
    {"1.3.6.1.5.5.8.1.2", DigestAlgorithm::Sha1},
    {"1.2.840.113549.2.8", DigestAlgorithm::Sha224},
    {id_hmacWithSHA256, DigestAlgorithm::Sha256},
    {"1.2.840.113549.2.10", DigestAlgorithm::Sha384},
    {"1.2.840.113549.2.11", DigestAlgorithm::Sha512},
});

Expected<DigestAlgorithm> digest_of(const std::optional<AlgorithmIdentifier>& prf) {
  if (!prf) {
    return DigestAlgorithm::Sha1;
  }
  const auto* row = std::ranges::find(kPrfs, prf->algorithm, &Prf::oid);
  if (row == kPrfs.end() || !std::ranges::equal(prf->parameters, kDerNull)) {
    return NTE_BAD_DATA;
  }
  return row->digest;
}

constexpr std::uint32_t passes_for(ByteView password) { return password.empty() ? 2 : 2000; }

SecretBytes widened(ByteView text) {
  SecretBytes units;
  for (const std::uint8_t byte : text) {
    units.append(littleEndianBytes(std::uint32_t{byte}));
  }
  return units;
}

/// A text that cannot be converted whole is refused: cut short, it would open a container with a shorter PIN.
Expected<SecretBytes> converted(ByteView text, CodePage from, CodePage to) {
  auto result = recode_secret(text, from, to);
  return result.ok() ? std::move(result) : SCARD_W_WRONG_CHV;
}

/// The characters of a password, each as four little-endian bytes.
Expected<SecretBytes> code_units(ByteView password, PasswordEncoding encoding) {
  if (password.empty()) {
    return SecretBytes{};
  }
  switch (encoding) {
    case PasswordEncoding::Narrow:
      return widened(password);
    case PasswordEncoding::AnsiNarrow:
    case PasswordEncoding::AnsiWide:
    case PasswordEncoding::Wide:
      if (password.size() > kMaxPasswordLength) {
        return SCARD_W_WRONG_CHV;
      }
      return encoding == PasswordEncoding::AnsiNarrow ? widened(password)
                                                      : converted(password, CodePage::Ansi, CodePage::Wide);
    case PasswordEncoding::Utf8Narrow:
    case PasswordEncoding::Utf8Wide: {
      ASSIGN_OR_RETURN(const SecretBytes ansi, converted(password, CodePage::Utf8, CodePage::Ansi));
      return code_units(ansi.view(),
                        encoding == PasswordEncoding::Utf8Wide ? PasswordEncoding::Wide : PasswordEncoding::AnsiNarrow);
    }
    case PasswordEncoding::Unsettled:
      break;
  }
  return NTE_FAIL;
}

/// The message (K xor inner pad) | first | (K xor outer pad) | second, with K extended by zeros to the pads' size. It
/// is laid out once, so that each of thousands of passes costs one hash and little else.
class PaddedMessage {
 public:
  PaddedMessage(std::size_t pad_size, ByteView first, ByteView second) : outer_offset_{pad_size + first.size()} {
    bytes_.append(Bytes(pad_size, kInnerPad));
    bytes_.append(first);
    bytes_.append(Bytes(pad_size, kOuterPad));
    bytes_.append(second);
  }

  SecretBytes hash_under(ByteView key, algorithms::Digest& digest) {
    std::uint8_t* const inner = bytes_.data();
    std::uint8_t* const outer = inner + outer_offset_;
    const std::uint8_t* const key_bytes = key.first(kKeySize).data();
    for (std::size_t i = 0; i < kKeySize; ++i) {
      inner[i] = key_bytes[i] ^ kInnerPad;
      outer[i] = key_bytes[i] ^ kOuterPad;
    }
    digest.update(bytes_.view());
    return digest.finish();
  }

 private:
  std::size_t outer_offset_;
  SecretBytes bytes_;
};

/// It borrows the pads of HMAC, but is neither that nor PBKDF2.
SecretBytes EvaluatePassWord(DigestAlgorithm algorithm, ByteView units, ByteView salt) {
  const SecretBytes salted = algorithms::digest(algorithm, {salt, units});
  SecretBytes key{kKeySize};
  std::iota(key.mutableView().begin(), key.mutableView().end(), 0);

  algorithms::Digest digest{algorithm};
  PaddedMessage pass{algorithm == DigestAlgorithm::Streebog256 ? kStreebogPadSize : kKeySize, salted.view(),
                     salted.view()};
  for (std::uint32_t left = passes_for(units); left != 0; --left) {
    key = pass.hash_under(key.view(), digest);
  }
  digest.update(PaddedMessage{kKeySize, salt, units}.hash_under(key.view(), digest).view());
  return digest.finish();
}

SecretBytes EvaluatePBKDF2Password(ByteView units, ByteView salt, ALG_ID cipher) {
  const DigestAlgorithm algorithm = cipher == CALG_SYMMETRIC_512   ? DigestAlgorithm::Streebog512
                                    : cipher == CALG_GR3412_2015_K ? DigestAlgorithm::Streebog256
                                                                   : DigestAlgorithm::Sha256;
  return algorithms::pbkdf2(algorithm, units.empty() ? kNoPassword : units, salt, passes_for(units),
                            algorithms::digest_size(algorithm));
}

}  // namespace

Expected<CRYPT_KEY_MATERIAL> EvaluateTxtPassWord(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView password,
                                                 PasswordEncoding encoding, ByteView salt,
                                                 const CRYPT_PARAMS& hash_params, ALG_ID cipher) {
  ASSIGN_OR_RETURN(const SecretBytes units, code_units(password, encoding));
  const DigestAlgorithm algorithm =
      hash_params.kind == ParameterKind::Hash94 ? hash_params.digest() : DigestAlgorithm::Streebog256;
  const MaskKind kind = cipher == CALG_GR3412_2015_K   ? MaskKind::ADD2
                        : cipher == CALG_GR3412_2015_M ? MaskKind::ADD8
                                                       : MaskKind::ADD32;
  auto key = CreateKeyMaterial(call, generator, EvaluatePassWord(algorithm, units.view(), salt).view(), kind);
  return key.ok() ? std::move(key) : NTE_BAD_HASH_STATE;
}

Expected<CRYPT_KEY_MATERIAL> EvaluatePBKDF2TxtPassWord(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView password,
                                                       PasswordEncoding encoding, ByteView salt, ALG_ID cipher) {
  ASSIGN_OR_RETURN(const SecretBytes units, code_units(password, encoding));
  if (salt.size() < kMinPbkdf2SaltSize) {
    return ERROR_INVALID_PARAMETER;
  }
  return CreateKeyMaterial(call, generator, EvaluatePBKDF2Password(units.view(), salt, cipher).view(), MaskKind::ADD2);
}

Expected<SecretBytes> create_PBKDF2_key_material(const AlgorithmIdentifier& algorithm, ByteView pin, std::size_t size) {
  const auto params = algorithm.algorithm == id_PBKDF2 ? der_decode<PBKDF2Params>(algorithm.parameters) : std::nullopt;
  if (!params || params->iteration_count == 0 || (params->key_length && *params->key_length != size)) {
    return NTE_BAD_DATA;
  }
  ASSIGN_OR_RETURN(const DigestAlgorithm digest, digest_of(params->prf));
  return algorithms::pbkdf2(digest, pin.empty() ? kNoPassword : pin, params->salt, params->iteration_count, size);
}

}  // namespace krsdk::csp
