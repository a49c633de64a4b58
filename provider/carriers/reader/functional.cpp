#include "provider/carriers/reader/functional.h"

#include <algorithm>

#include "platform/base/byte_order.h"
#include "provider/carriers/fs/parameter_sets.h"
#include "provider/carriers/reader/api/carrier_api.h"
#include "provider/carriers/reader/folders.h"
#include "provider/carriers/reader/restore.h"
#include "provider/keys/material/random_numbers.h"

namespace krsdk::csp {
namespace {

constexpr Flags<CallNeed> kNeedsFolder{CallNeed::Capture, CallNeed::Folder};
constexpr std::uint32_t kDefaultContainerLevel = 1;

/// The reader's numbers of the typed container parameters.
constexpr std::array<std::uint32_t, 11> kContainerParameterNumbers{8, 9, 10, 13, 14, 11, 12, 15, 16, 21, 22};

Expected<CarrierKeyKind> key_kind_of(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_GR3410EL:
    case CALG_DH_EL_SF:
      return CarrierKeyKind::Gost2001;
    case CALG_GR3410_12_256:
    case CALG_DH_GR3410_12_256_SF:
      return CarrierKeyKind::Gost2012_256;
    case CALG_GR3410_12_512:
    case CALG_DH_GR3410_12_512_SF:
      return CarrierKeyKind::Gost2012_512;
    case CALG_ECDSA:
    case CALG_ECDH:
      return CarrierKeyKind::Elliptic;
    case CALG_RSA_SIGN:
    case CALG_RSA_KEYX:
      return CarrierKeyKind::Rsa;
    default:
      return NTE_BAD_ALGID;
  }
}

SecretBytes reversed_secret(ByteView number) { return SecretBytes{reversed(number)}; }

Bytes in_provider_order(const CarrierNumber& number) { return reversed(ByteView{number.bytes}.first(number.length)); }

bool are_halves_of(std::size_t signature_size, std::initializer_list<const CarrierNumber*> numbers) {
  return std::all_of(numbers.begin(), numbers.end(),
                     [&](auto* number) { return 2 * number->length == signature_size; });
}

void* handle_of(const CarrierHash* hash) { return hash != nullptr ? hash->handle : nullptr; }

/// Sends a fresh copy of `request` at each attempt, and gives the one that the module has answered.
template <typename Request>
Expected<Request> exchange(const ReaderCall& context, Flags<CallNeed> needs, const Request& request,
                           Status (*send)(const SUPSYS_CONTEXT&, Request&),
                           const char* operation = __builtin_FUNCTION()) {
  const auto attempt = [&](const SUPSYS_CONTEXT& reader) -> Expected<Request> {
    Request answered = request;
    RETURN_IF_FAILED(send(reader, answered));
    return answered;
  };
  return with_restore(context, {needs}, attempt, operation);
}

Attempts key_query_attempts() { return {.needs = kNeedsApplet | CallNeed::Folder, .keep_last_answer = true}; }

template <typename Answer>
Answer ask_about_key(const ReaderCall& context, Answer (*ask)(const SUPSYS_CONTEXT&, std::uint32_t),
                     std::uint32_t key_spec) {
  return with_restore(context, key_query_attempts(), [&](const auto& reader) { return ask(reader, key_spec); });
}

Expected<std::uint32_t> make_new_trid(CSP_CALL_CTX& call, CRYPT_PRSG& generator) {
  ASSIGN_OR_RETURN(const Bytes random, random_bytes(call, generator, sizeof(std::uint32_t)));
  return loadLittleEndian<std::uint32_t>(random);
}

/// A parameter may be set on a new container, whose folder a carrier that names folders by containers then makes.
Status open_folder_for_parameter(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const Status status =
      is_folder_only_offered(carrier) ? Status{ERROR_FILE_NOT_FOUND} : car_my_folder_open(call, container, carrier);
  if (status != ERROR_FILE_NOT_FOUND || !container.flags.has(AcquireFlag::NewKeyset) ||
      !carrier.kind.has({CarrierKind::FolderIsContainerName, CarrierKind::MakesFolders})) {
    return status;
  }
  RETURN_IF_FAILED(car_folder_open(call, container, carrier, FolderAccess::Create, carrier.names().container));
  carrier.state.set(CarrierState::Present);
  return {};
}

}  // namespace

Expected<CarrierPoint> car_simple_key_gen(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                          NewCarrierKey& key, ByteView random) {
  ASSIGN_OR_RETURN(const CarrierKeyKind kind, key_kind_of(key.algorithm));
  if (kind == CarrierKeyKind::Rsa) {
    return NTE_BAD_ALGID;
  }
  ASSIGN_OR_RETURN(const auto answer, exchange({call, container, carrier}, CallNeed::Capture,
                                               KeyGenRequest{key, kind, random, {}}, rdr_crypt_simple_key_gen));
  key.able_dh = answer.key.able_dh;
  return answer.public_key;
}

Expected<CarrierRsaPublicKey> car_simple_rsa_key_gen(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                     current_params& carrier, NewCarrierKey& key,
                                                     std::size_t modulus_size, ByteView random) {
  if (key_kind_of(key.algorithm).value_or({}) != CarrierKeyKind::Rsa) {
    return NTE_BAD_ALGID;
  }
  ASSIGN_OR_RETURN(const auto answer,
                   exchange({call, container, carrier}, CallNeed::Capture,
                            RsaKeyGenRequest{key, modulus_size, random, {}}, rdr_crypt_simple_rsa_key_gen));
  key.able_dh = answer.key.able_dh;
  return answer.public_key;
}

Status car_simple_key_set(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, NewCarrierKey& key,
                          const CRYPT_KEY_MATERIAL& material, ByteView public_key) {
  ASSIGN_OR_RETURN(const CarrierKeyKind kind, key_kind_of(key.algorithm));
  if (material.size() > kMaxCarrierNumberSize || public_key.size() != 2 * material.size()) {
    return ERROR_INVALID_PARAMETER;
  }
  const SecretBytes value = reversed_secret(material.value());
  KeySetRequest request{key, kind, 0, value.view(), carrier_point(public_key)};
  RETURN_IF_FAILED(exchange({call, container, carrier}, CallNeed::Capture, request, rdr_crypt_simple_key_set_step1));

  // Not repeated: a carrier that needed restoring has forgotten the first step.
  const SecretBytes mask = reversed_secret(material.mask());
  request.part = mask.view();
  RETURN_IF_FAILED(rdr_crypt_simple_key_set_step2(*carrier.reader, request));
  key.able_dh = request.key.able_dh;
  return {};
}

Expected<CarrierPoint> car_get_public_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                          std::uint32_t key_spec) {
  return ask_about_key({call, container, carrier}, rdr_crypt_get_public_key, key_spec);
}

Expected<CarrierRsaPublicKey> car_get_rsa_public_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                     current_params& carrier, std::uint32_t key_spec) {
  return ask_about_key({call, container, carrier}, rdr_crypt_get_rsa_public_key, key_spec);
}

Expected<ALG_ID> car_get_key_algid(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                   std::uint32_t key_spec) {
  return ask_about_key({call, container, carrier}, rdr_crypt_get_key_algid, key_spec);
}

Expected<CarrierKeyParams> car_get_public_key_param(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                    current_params& carrier, std::uint32_t key_spec) {
  return ask_about_key({call, container, carrier}, rdr_crypt_get_public_key_param, key_spec);
}

Expected<std::string_view> car_get_public_key_oid(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                  current_params& carrier, std::uint32_t key_spec) {
  ASSIGN_OR_RETURN(const auto oid, ask_about_key({call, container, carrier}, rdr_crypt_get_public_key_oid, key_spec));
  return ec_str_to_oid(oid);
}

Expected<std::uint32_t> car_get_able_dh(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                        std::uint32_t key_spec) {
  return ask_about_key({call, container, carrier}, rdr_crypt_get_able_dh, key_spec);
}

Expected<std::uint32_t> car_get_key_permissions(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                                std::uint32_t key_spec) {
  return ask_about_key({call, container, carrier}, rdr_crypt_get_key_permissions, key_spec);
}

Status car_set_2001(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  return with_restore({call, container, carrier}, key_query_attempts(), rdr_crypt_set_gost_2001);
}

Expected<Bytes> car_signature_simple(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                     CarrierKeyName key, const CarrierHash* carrier_hash, ByteView hash,
                                     std::size_t signature_size) {
  if (hash.size() > kMaxCarrierNumberSize) {
    return ERROR_INVALID_PARAMETER;
  }
  const SecretBytes number = reversed_secret(hash);
  const SignatureRequest request{{key.key_spec, key.algorithm, handle_of(carrier_hash), number.view()}, {}, {}};
  ASSIGN_OR_RETURN(const auto answer, exchange({call, container, carrier}, kNeedsFolder, request, rdr_crypt_signature));
  if (!are_halves_of(signature_size, {&answer.r, &answer.s})) {
    return ERROR_INVALID_PARAMETER;
  }
  return concat(in_provider_order(answer.r), in_provider_order(answer.s));
}

Expected<WeakSignature> car_weak_signature_simple(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                  current_params& carrier, CarrierKeyName key, ByteView order,
                                                  const CarrierHash* carrier_hash, ByteView hash,
                                                  std::size_t signature_size) {
  if (hash.size() > kMaxCarrierNumberSize) {
    return ERROR_INVALID_PARAMETER;
  }
  const SecretBytes number = reversed_secret(hash);
  const SignatureInput input{key.key_spec, key.algorithm, handle_of(carrier_hash), number.view()};
  return with_restore({call, container, carrier}, {kNeedsFolder}, [&](const auto& reader) -> Expected<WeakSignature> {
    ASSIGN_OR_RETURN(const std::uint32_t transaction, make_new_trid(call, container.generator()));
    WeakSignatureStart start{transaction, input, {}, {}, {}};
    RETURN_IF_FAILED(rdr_crypt_weak_signature_1(reader, start));

    ASSIGN_OR_RETURN(SecretBytes share, CreateUserKeyData(call, container.generator(), order.size(), order));
    const SecretBytes sent_share = reversed_secret(share.view());
    WeakSignatureFinish finish{transaction, key.key_spec, sent_share.view(), {}};
    RETURN_IF_FAILED(rdr_crypt_weak_signature_2(reader, finish));

    if (!are_halves_of(signature_size, {&start.r, &start.s, &start.commitment, &finish.response})) {
      return ERROR_INVALID_PARAMETER;
    }
    return WeakSignature{concat(in_provider_order(start.r), in_provider_order(start.s)), std::move(share),
                         in_provider_order(start.commitment), in_provider_order(finish.response)};
  });
}

Expected<SecretBytes> car_rsa_exptmod(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                      std::uint32_t key_spec, std::array<std::uint32_t, 2> modes,
                                      const CarrierHash* carrier_hash, ByteView input) {
  const SecretBytes number = reversed_secret(input);
  SecretBytes output{input.size()};
  const RsaExptmodRequest request{
      key_spec, modes, handle_of(carrier_hash), number.view(), {output.size(), output.data()}};
  RETURN_IF_FAILED(exchange({call, container, carrier}, kNeedsFolder, request, rdr_crypt_rsa_exptmod));
  return reversed_secret(output.view());
}

Expected<SecretBytes> car_agreement_simple(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           CarrierKeyName key, const CarrierPoint& peer, std::size_t coordinate_size,
                                           ByteView keying_material, ByteView mask) {
  if (coordinate_size > kMaxCarrierNumberSize) {
    return ERROR_INVALID_PARAMETER;
  }
  const Bytes material = reversed(keying_material);
  // The buffer takes the mask to the module and brings the answer back, so each attempt fills it afresh: a module may
  // answer and then ask to be restored.
  SecretBytes agreed;
  const auto attempt = [&](const SUPSYS_CONTEXT& reader) -> Status {
    agreed = mask.empty() ? SecretBytes{sizeof(CarrierPoint)} : SecretBytes{mask};
    AgreementRequest request{key.key_spec,
                             key.algorithm,
                             ByteView{peer.x}.first(coordinate_size),
                             ByteView{peer.y}.first(coordinate_size),
                             material,
                             {agreed.size(), agreed.data()}};
    RETURN_IF_FAILED(rdr_crypt_agreement(reader, request));
    agreed.resize(request.agreed.length);
    return {};
  };
  RETURN_IF_FAILED(with_restore({call, container, carrier}, {kNeedsFolder}, attempt));
  return agreed;
}

Expected<CarrierHash> car_hash_init(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    ALG_ID algorithm) {
  return with_restore({call, container, carrier}, {kNeedsApplet},
                      [&](const auto& reader) { return rdr_crypt_hash_init(reader, algorithm); });
}

Status car_hash_data(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, const CarrierHash& hash,
                     ByteView data) {
  return with_restore({call, container, carrier}, {kNeedsApplet},
                      [&](const auto& reader) { return rdr_crypt_hash_data(reader, hash, data); });
}

Expected<Bytes> car_hash_getval(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                CarrierHash& hash) {
  return with_restore({call, container, carrier}, {kNeedsApplet},
                      [&](const auto& reader) { return rdr_crypt_hash_getval(reader, hash); });
}

Status car_hash_destroy(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                        const CarrierHash& hash) {
  return with_restore({call, container, carrier}, {kNeedsApplet},
                      [&](const auto& reader) { return rdr_crypt_hash_destroy(reader, hash); });
}

Expected<std::uint32_t> car_get_container_level(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                current_params& carrier) {
  const auto level =
      with_restore({call, container, carrier}, {kNeedsApplet | CallNeed::Folder}, rdr_get_container_level);
  return level.status() == NTE_NOT_SUPPORTED ? kDefaultContainerLevel : level;
}

Status car_set_container_param(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               std::uint32_t index, ByteView value) {
  if (index >= kContainerParameterNumbers.size()) {
    return ERROR_INVALID_PARAMETER;
  }
  return with_restore({call, container, carrier}, {}, [&](const auto& reader) {
    RETURN_IF_FAILED(open_folder_for_parameter(call, container, carrier));
    return rdr_set_container_param(reader, kContainerParameterNumbers[index], value);
  });
}

Expected<std::uint32_t> car_get_hardware_store_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                     current_params& carrier) {
  return with_restore({call, container, carrier}, {}, rdr_get_hardware_store_flags);
}

Status car_set_hardware_store_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    std::uint32_t flags) {
  return with_restore({call, container, carrier}, {},
                      [&](const auto& reader) { return rdr_set_hardware_store_flags(reader, flags); });
}

Expected<std::vector<std::string>> car_userkey_oids_list(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                         current_params& carrier) {
  return with_restore({call, container, carrier}, {}, rdr_get_oids);
}

Expected<std::vector<CarrierCurve>> car_userkey_elliptic_curve_id_list(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                       current_params& carrier) {
  return with_restore({call, container, carrier}, {}, rdr_get_userkey_algids);
}

Expected<RsaLengthRange> car_userkey_rsa_len_range(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                   current_params& carrier) {
  return with_restore({call, container, carrier}, {}, rdr_get_available_rsa_length);
}

}  // namespace krsdk::csp
