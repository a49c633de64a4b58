#include "provider/carriers/reader/api/key_api.h"

#include <algorithm>
#include <cstring>

#include "provider/carriers/reader/api/answers.h"

namespace krsdk::csp {
namespace {

struct HashSize {
  ALG_ID algorithm;
  std::size_t size;
};

constexpr auto kHashSizes = std::to_array<HashSize>({
    {CALG_SHA1, 20},
    {CALG_SHA_224, 28},
    {CALG_SHA_256, 32},
    {CALG_GR3411, 32},
    {CALG_GR3411_2012_256, 32},
    {CALG_SHA_384, 48},
    {CALG_SHA_512, 64},
    {CALG_GR3411_2012_512, 64},
});

/// Turns a success into a failure if the module's answer makes no sense.
Status provided(Status answer, bool sound, Status otherwise = ERROR_INVALID_PARAMETER) {
  return answer.ok() && !sound ? otherwise : answer;
}

bool fits(const CarrierNumber& number) { return number.length <= number.bytes.size(); }
bool fits(const CarrierRsaPublicKey& key) { return key.modulus_length <= key.modulus.size(); }

Expected<std::vector<CarrierCurve>> rdr_get_algids(const SUPSYS_CONTEXT& reader, CurveUse use, AuthKind kind) {
  std::vector<CarrierCurve> curves(kMaxCarrierCurves);
  CurveIdsRequest request{use, static_cast<std::uint32_t>(kind), curves.size(), curves.data()};
  const Status answer = supsys_call(reader, READER_FUN_GET_ALGIDS, &request);
  RETURN_IF_FAILED(reported(answer == ERROR_MORE_DATA ? Status{NTE_FAIL}
                                                      : provided(answer, request.count <= curves.size(), NTE_FAIL)));
  curves.resize(request.count);
  return curves;
}

Expected<KeyInfoRequest> key_info(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec, Flags<KeyInfoItem> wanted) {
  KeyInfoRequest request{};
  request.key_spec = key_spec;
  request.wanted = wanted;
  return exchange_record(reader, READER_FUN_KEY_INFO, request);
}

Status key_set_step(const SUPSYS_CONTEXT& reader, KeySetRequest& request, std::uint32_t step) {
  request.step = step;
  return supsys_call(reader, READER_FUN_KEY_SET, &request);
}

}  // namespace

Expected<std::vector<CarrierCurve>> rdr_get_userkey_algids(const SUPSYS_CONTEXT& reader) {
  return rdr_get_algids(reader, CurveUse::UserKey, AuthKind::None);
}

Expected<std::vector<CarrierCurve>> rdr_get_sespake_algids(const SUPSYS_CONTEXT& reader, AuthKind kind) {
  return rdr_get_algids(reader, CurveUse::Sespake, kind);
}

Expected<std::vector<std::string>> rdr_get_oids(const SUPSYS_CONTEXT& reader) {
  ASSIGN_OR_RETURN(const std::string text, reported(supsys_call_for_text(reader, READER_FUN_GET_OIDS)));
  std::vector<std::string> oids;
  for (std::size_t start = 0; start < text.size() && text[start] != '\0'; start += oids.back().size() + 1) {
    oids.emplace_back(&text[start]);
  }
  return oids;
}

Expected<RsaLengthRange> rdr_get_available_rsa_length(const SUPSYS_CONTEXT& reader) {
  return reported(exchange_record<RsaLengthRange>(reader, READER_FUN_RSA_LENGTHS));
}

Status rdr_crypt_simple_key_gen(const SUPSYS_CONTEXT& reader, KeyGenRequest& request) {
  return reported(supsys_call(reader, READER_FUN_KEY_GEN, &request));
}

Status rdr_crypt_simple_rsa_key_gen(const SUPSYS_CONTEXT& reader, RsaKeyGenRequest& request) {
  const Status answer = supsys_call(reader, READER_FUN_RSA_KEY_GEN, &request);
  return reported(provided(answer, fits(request.public_key)));
}

Status rdr_crypt_simple_key_set_step1(const SUPSYS_CONTEXT& reader, KeySetRequest& request) {
  return reported(key_set_step(reader, request, 1));
}

Status rdr_crypt_simple_key_set_step2(const SUPSYS_CONTEXT& reader, KeySetRequest& request) {
  return reported(key_set_step(reader, request, 2));
}

Status rdr_crypt_signature(const SUPSYS_CONTEXT& reader, SignatureRequest& request) {
  const Status answer = supsys_call(reader, READER_FUN_SIGNATURE, &request);
  return reported(provided(answer, fits(request.r) && fits(request.s)));
}

Status rdr_crypt_weak_signature_1(const SUPSYS_CONTEXT& reader, WeakSignatureStart& request) {
  const Status answer = supsys_call(reader, READER_FUN_WEAK_SIGNATURE_1, &request);
  return reported(provided(answer, fits(request.r) && fits(request.s) && fits(request.commitment)));
}

Status rdr_crypt_weak_signature_2(const SUPSYS_CONTEXT& reader, WeakSignatureFinish& request) {
  const Status answer = supsys_call(reader, READER_FUN_WEAK_SIGNATURE_2, &request);
  return reported(provided(answer, fits(request.response)));
}

Status rdr_crypt_rsa_exptmod(const SUPSYS_CONTEXT& reader, RsaExptmodRequest& request) {
  const std::size_t size = request.input.size();
  const Status answer = supsys_call(reader, READER_FUN_RSA_EXPTMOD, &request);
  return reported(provided(answer, request.output.length == size, NTE_FAIL));
}

Status rdr_crypt_agreement(const SUPSYS_CONTEXT& reader, AgreementRequest& request) {
  const std::size_t capacity = request.agreed.length;
  const Status answer = supsys_call(reader, READER_FUN_AGREEMENT, &request);
  return reported(provided(answer, request.agreed.length <= capacity));
}

Status rdr_crypt_set_gost_2001(const SUPSYS_CONTEXT& reader) {
  return reported(supsys_call(reader, READER_FUN_SET_GOST_2001));
}

Expected<CarrierPoint> rdr_crypt_get_public_key(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec) {
  ASSIGN_OR_RETURN(const auto info, reported(key_info(reader, key_spec, KeyInfoItem::PublicKey)));
  return info.public_key;
}

Expected<CarrierRsaPublicKey> rdr_crypt_get_rsa_public_key(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec) {
  RsaPublicKeyRequest request{key_spec, {}};
  const Status answer = supsys_call(reader, READER_FUN_RSA_PUBLIC_KEY, &request);
  RETURN_IF_FAILED(reported(provided(answer, fits(request.public_key))));
  return request.public_key;
}

Expected<ALG_ID> rdr_crypt_get_key_algid(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec) {
  ASSIGN_OR_RETURN(const auto info, reported(key_info(reader, key_spec, KeyInfoItem::Algorithm)));
  return info.algorithm;
}

Expected<CarrierKeyParams> rdr_crypt_get_public_key_param(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec) {
  ASSIGN_OR_RETURN(const auto info, reported(key_info(reader, key_spec, {KeyInfoItem::Curve, KeyInfoItem::Algorithm})));
  return CarrierKeyParams{info.curve, info.algorithm};
}

Expected<std::string> rdr_crypt_get_public_key_oid(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec) {
  ASSIGN_OR_RETURN(const auto info, reported(key_info(reader, key_spec, KeyInfoItem::Oid)));
  return std::string{info.oid.data(), ::strnlen(info.oid.data(), info.oid.size())};
}

Expected<std::uint32_t> rdr_crypt_get_able_dh(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec) {
  ASSIGN_OR_RETURN(const auto info, reported(key_info(reader, key_spec, KeyInfoItem::AbleDh)));
  return info.able_dh;
}

Expected<std::uint32_t> rdr_crypt_get_key_permissions(const SUPSYS_CONTEXT& reader, std::uint32_t key_spec) {
  ASSIGN_OR_RETURN(const auto info, reported(key_info(reader, key_spec, KeyInfoItem::Permissions)));
  return info.permissions;
}

Expected<CarrierHash> rdr_crypt_hash_init(const SUPSYS_CONTEXT& reader, ALG_ID algorithm) {
  ASSIGN_OR_RETURN(const auto started,
                   reported(exchange_record(reader, READER_FUN_HASH_INIT, HashInitRequest{algorithm, nullptr})));
  CarrierHash hash{.handle = started.handle, .algorithm = algorithm};
  for (const HashSize& known : kHashSizes) {
    if (known.algorithm == algorithm) {
      hash.size = known.size;
      return hash;
    }
  }
  static_cast<void>(rdr_crypt_hash_destroy(reader, hash));
  return ERROR_INVALID_PARAMETER;
}

Status rdr_crypt_hash_data(const SUPSYS_CONTEXT& reader, const CarrierHash& hash, ByteView& data) {
  Status answer = hash.value ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  while (answer.ok() && !data.empty()) {
    HashDataRequest request{hash.handle, data, 0};
    answer = transfer_answer(supsys_call(reader, READER_FUN_HASH_DATA, &request));
    answer = provided(answer, request.taken > 0 && request.taken <= data.size(), NTE_FAIL);
    data = data.subspan(answer.ok() ? request.taken : 0);
  }
  return reported(answer);
}

Expected<Bytes> rdr_crypt_hash_getval(const SUPSYS_CONTEXT& reader, CarrierHash& hash) {
  if (!hash.value) {
    HashValueRequest request{hash.handle, {hash.size, {}}};
    const Status answer = supsys_call(reader, READER_FUN_HASH_GETVAL, &request);
    RETURN_IF_FAILED(reported(provided(answer, request.value.length <= hash.size)));
    hash.value = SecretBytes{ByteView{request.value.bytes}.first(request.value.length)};
  }
  return toBytes(hash.value->view());
}

Status rdr_crypt_hash_destroy(const SUPSYS_CONTEXT& reader, const CarrierHash& hash) {
  return reported(supsys_call(reader, READER_FUN_HASH_DESTROY, hash.handle));
}

}  // namespace krsdk::csp
