#include "provider/keys/session/session_algorithms.h"

#include <krsdk/csp/parameters.h>

#include "provider/algorithms/foreign_ciphers.h"

namespace krsdk::csp {
namespace {

using enum algorithms::CipherAlgorithm;

// Each cipher has the mask that its first operation on a key word can carry.
constexpr SessionAlgorithm kAlgorithms[] = {
    {CALG_G28147, Gost28147, MaskKind::ADD32, 32},
    {CALG_RUR_EXPORT, Gost28147, MaskKind::ADD32, 32},
    {CALG_SIMPLE_EXPORT, Gost28147, MaskKind::ADD32, 32},
    {CALG_RUR12_EXPORT, Gost28147, MaskKind::ADD32, 32},
    {CALG_RUR_DIVERS, Gost28147, MaskKind::ADD32, 32},
    {CALG_RIC_DIVERS, Gost28147, MaskKind::ADD32, 32},
    {CALG_RUR12_DIVERS, Gost28147, MaskKind::ADD32, 32},
    {CALG_RUR_AGREEDKEY_DH, Gost28147, MaskKind::ADD32, 32},
    {CALG_UECSYMMETRIC, Gost28147, MaskKind::ADD32, 32},
    {CALG_UECSYMMETRIC_EPHEM, Gost28147, MaskKind::ADD32, 32},
    {CALG_SYMMETRIC_512, Gost28147, MaskKind::ADD32, 64},
    {CALG_KEXP_2015_M, Magma, MaskKind::ADD32, 64},
    {CALG_KEXP_2015_K, Kuznyechik, MaskKind::ADD32, 64},
    {CALG_GR3412_2015_M, Magma, MaskKind::ADD8, 32},
    {CALG_MGM_EXPORT_M, Magma, MaskKind::ADD8, 32},
    {CALG_SIMPLE_EXPORT_M, Magma, MaskKind::ADD8, 32},
    {CALG_GR3412_2015_K, Kuznyechik, MaskKind::ADD2, 32},
    {CALG_MGM_EXPORT_K, Kuznyechik, MaskKind::ADD2, 32},
    {CALG_SIMPLE_EXPORT_K, Kuznyechik, MaskKind::ADD2, 32},
    {CALG_GOST_GENERIC_SECRET, std::nullopt, MaskKind::ADD2, 8, 8, 512},

    {CALG_DES, Des, MaskKind::ADD2, 8},
    {CALG_3DES_112, TripleDes, MaskKind::ADD2, 16},
    {CALG_3DES, TripleDes, MaskKind::ADD2, 24},
    {CALG_AES_128, Aes, MaskKind::ADD2, 16},
    {CALG_AES_192, Aes, MaskKind::ADD2, 24},
    {CALG_AES_256, Aes, MaskKind::ADD2, 32},
    {CALG_RC2, Rc2, MaskKind::ADD2, 16, 5, 16},
    {CALG_RC4, std::nullopt, MaskKind::ADD2, 16, 5, 16},
    {CALG_GENERIC_SECRET, std::nullopt, MaskKind::ADD2, 8, 1, 600},
    {CALG_HYBRID_SECRET, std::nullopt, MaskKind::ADD2, 64},
};

}  // namespace

const SessionAlgorithm* find_session_algorithm(ALG_ID algorithm) {
  const auto* found = std::ranges::find(kAlgorithms, algorithm, &SessionAlgorithm::id);
  return found != std::end(kAlgorithms) ? found : nullptr;
}

std::size_t GetDefaultIvLength(ALG_ID algorithm, std::uint32_t mode) {
  const SessionAlgorithm* row = find_session_algorithm(algorithm);
  if (row == nullptr || algorithm == CALG_SYMMETRIC_512) {
    return 0;
  }
  const std::size_t half_block = row->block_size() / 2;
  if (is_kexp15_key(algorithm) || (is_gost3412_key(algorithm) && mode == CRYPT_MODE_CTR_ACPKM)) {
    return half_block;
  }
  if (is_gost3412_key(algorithm) && mode == CRYPT_MODE_CTR_ACPKM_OMAC) {
    return half_block + kMessageKeySeedSize;
  }
  return row->cipher == Aes && mode == CRYPT_MODE_GCM ? algorithms::kGcmNonceSize : row->block_size();
}

}  // namespace krsdk::csp
