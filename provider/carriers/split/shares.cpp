#include "provider/carriers/split/shares.h"

#include "platform/base/ownership.h"
#include "provider/algorithms/secret_sharing.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/split/virtual_containers.h"
#include "provider/containers/load/key_access.h"
#include "provider/containers/load/key_slots.h"
#include "provider/containers/write/fingerprints.h"
#include "provider/keys/material/random_numbers.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kMaxSplitGenericSecret = 480;
constexpr std::size_t kMaxSplitGostGenericSecret = 384;

/// Empty for a key that is no scalar, and is shared byte by byte.
ByteView sharing_order(const CARRIER_KEY& key) {
  return classic_mask_kind(key.algorithm) == MaskKind::MULGFQ ? order_of(key) : ByteView{};
}

Expected<CRYPT_KEY_MATERIAL> masked_like(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CARRIER_KEY& key,
                                         const SecretBytes& value) {
  return CreateKeyMaterial(call, container.generator(), value.view(), classic_mask_kind(key.algorithm),
                           sharing_order(key));
}

bool is_at_hand(const KeyPart& part, const KeySlots& keys) {
  const auto has_share = [&](const CARRIER_KEY* key) { return !part.share_of(key->key_spec).empty(); };
  return part.carrier || std::ranges::all_of(keys.present(), has_share);
}

/// Null if the part is not to be had, or belongs to another split of a virtual container.
CarrierRef open_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const current_params& carrier,
                     const std::string& name) {
  constexpr Flags<AcquireFlag> kInherited{AcquireFlag::MachineKeyset, AcquireFlag::PrivatePins,
                                          AcquireFlag::PrivateContainer};
  // An empty name would mean the default container.
  CarrierRef part =
      name.empty() ? nullptr : open_carrier(call, container, name, container.flags & kInherited).value_or(nullptr);
  if (!part || depends_on(part, carrier) || kcar_load_container(call, container, *part).failed()) {
    return nullptr;
  }
  const bool fits =
      !carrier.reader_has(ReaderFeature::VirtualSplitKey) ||
      vnk_get_nk2_identifier_from_part(call, container, *part).value_or({}) == carrier.stored.part_identifier;
  return fits ? part : nullptr;
}

Status load_missing_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const current_params& carrier,
                          PartDescription& split) {
  const auto at_hand = [&](const KeyPart& part) { return is_at_hand(part, carrier.stored.keys); };
  const auto has_enough = [&] { return std::ranges::count_if(split.parts, at_hand) >= split.threshold; };
  const std::optional<GostKeyPartInfo>& listed = carrier.stored.part_info;
  const std::size_t named = listed && !container.is_silent() ? listed->containers.size() : 0;
  for (std::size_t index = 0; index < std::min(named, split.parts.size()) && !has_enough(); ++index) {
    if (!at_hand(split.parts[index])) {
      split.parts[index].carrier = open_part(call, container, carrier, listed->containers[index]);
    }
  }
  return has_enough() ? Status{} : SCARD_W_WRONG_CHV;
}

Expected<SecretBytes> plain_share(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const KeyPart& part,
                                  KeySpec key_spec) {
  if (!part.share_of(key_spec).empty() || !part.carrier) {
    return DemaskKeyMaterial(part.share_of(key_spec));
  }
  ASSIGN_OR_RETURN(const CRYPT_KEY_MATERIAL share, load_share(call, container, *part.carrier, key_spec));
  return DemaskKeyMaterial(share);
}

Expected<CRYPT_KEY_MATERIAL> merge_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const PartDescription& split,
                                         CARRIER_KEY& key) {
  std::vector<algorithms::Share> shares;
  for (std::uint32_t index = 0; index < split.parts.size() && shares.size() < split.threshold; ++index) {
    Expected<SecretBytes> share = plain_share(call, container, split.parts[index], key.key_spec);
    if (share.ok()) {
      shares.push_back({index + 1, *std::move(share)});
    } else if (share.status() == SCARD_W_CANCELLED_BY_USER) {
      return share.status();
    }
  }
  const std::optional<SecretBytes> secret =
      shares.size() == split.threshold ? algorithms::combine_shares(shares, sharing_order(key)) : std::nullopt;
  if (!secret || !has_storable_length(key.algorithm, secret->size())) {
    return NTE_BAD_KEY;
  }
  ASSIGN_OR_RETURN(CRYPT_KEY_MATERIAL material, masked_like(call, container, key, *secret));
  if (!verify_fp(call, container.generator(), key, material)) {
    return NTE_BAD_KEY;
  }
  return material;
}

}  // namespace

bool fits_into_parts(const CARRIER_KEY& key) {
  return !(key.algorithm == CALG_GENERIC_SECRET && key.key_length > kMaxSplitGenericSecret) &&
         !(key.algorithm == CALG_GOST_GENERIC_SECRET && key.key_length > kMaxSplitGostGenericSecret);
}

Status split_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CARRIER_KEY& key, PartDescription& split) {
  ASSIGN_OR_RETURN(const SecretBytes secret, DemaskKeyMaterial(key.private_key));
  const ByteView order = sharing_order(key);
  const auto count = static_cast<std::uint32_t>(split.parts.size());
  if (!algorithms::can_share(secret.size(), count, split.threshold, order)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<SecretBytes> coefficients(split.threshold - 1);
  for (SecretBytes& coefficient : coefficients) {
    ASSIGN_OR_RETURN(coefficient, order.empty() ? random_secret(call, container.generator(), secret.size())
                                                : CreateUserKeyData(call, container.generator(), secret.size(), order));
  }
  for (const algorithms::Share& share : algorithms::create_shares(secret.view(), coefficients, count, order)) {
    ASSIGN_OR_RETURN(split.parts[share.index - 1].share_of(key.key_spec),
                     masked_like(call, container, key, share.value));
  }
  return {};
}

Expected<CRYPT_KEY_MATERIAL> load_share(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& part,
                                        KeySpec key_spec) {
  ASSIGN_OR_RETURN(StoredKey stored, kcar_get_material_with_public(call, container, part, key_spec));
  return std::move(stored.private_key);
}

Status verify_nk_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (!carrier.stored.keys.has_keys || carrier.stored.keys.are_loaded()) {
    return {};
  }
  // Headers that name each other in a circle would be followed for ever.
  if (std::exchange(carrier.opening_auth_container, true)) {
    return SCARD_W_WRONG_CHV;
  }
  const ScopeExit collected{[&carrier] { carrier.opening_auth_container = false; }};
  clear_passwd_enc(carrier);
  car_release_reader(carrier);  // A part may be in the same reader.
  if (carrier.stored.kind == ContainerKind::VirtualSplit && !carrier.parts) {
    return SCARD_W_WRONG_CHV;
  }
  ASSIGN_OR_RETURN(const auto split, describe_parts(carrier));
  if (carrier.stored.kind == ContainerKind::Split) {
    RETURN_IF_FAILED(load_missing_parts(call, container, carrier, *split));
  }

  KeySlots merged = carrier.stored.keys;
  for (CARRIER_KEY* key : merged.present()) {
    ASSIGN_OR_RETURN(key->private_key, merge_parts(call, container, *split, *key));
    key->rewrite_pending = true;
  }
  carrier.stored.keys = std::move(merged);
  return {};
}

}  // namespace krsdk::csp
