#include "provider/carriers/container/carrier_layer.h"

#include "provider/core/provider.h"
#include "provider/support/config.h"

namespace krsdk::csp {

CarrierLayer::CarrierLayer(Provider& owner, CarrierSettings configured)
    : provider{owner},
      settings{std::move(configured)},
      auth_positions{settings.auth_positions},
      reader_lists{settings.reader_lists},
      cache{settings.cache_size} {}

// An idle object may hold another, which it gives back to the cache as it goes.
CarrierLayer::~CarrierLayer() { cache.clear(); }

Expected<std::shared_ptr<CarrierLayer>> kcar_init(CSP_CALL_CTX& call) {
  ASSIGN_OR_RETURN(CarrierSettings settings, read_carrier_settings());
  auto layer = std::make_shared<CarrierLayer>(call.provider, std::move(settings));
  RETURN_IF_FAILED(layer->sessions.load());
  return layer;
}

CarrierLayer& carrier_layer(CSP_CALL_CTX& call) { return *call.provider.carrier_layer; }

AuthPositions get_start_auth_positions(const CarrierLayer& layer, Flags<AcquireFlag> flags) {
  const bool machine = flags.has(AcquireFlag::MachineKeyset);
  AuthPositions positions = machine ? with_default_positions({}) : layer.auth_positions.load();
  if (machine || flags.has(AcquireFlag::PrivatePins) || !get_cache_enable_flag(layer, flags)) {
    for (const AuthKind kind : kAuthKinds) {
      positions[kind] = std::min(positions[kind], AuthPosition::Container);
    }
  }
  return positions;
}

Status set_default_auth_positions(CarrierLayer& layer, AuthPositions positions) {
  positions = with_default_positions(positions);
  if (positions[AuthKind::Puk] == AuthPosition::Provider || positions[AuthKind::Container] == AuthPosition::Nowhere) {
    return NTE_BAD_DATA;
  }
  RETURN_IF_FAILED(support_registry_put_long(kAuthPositionsKey, positions.word()));
  layer.auth_positions.store(positions);
  return {};
}

bool get_cache_enable_flag(const CarrierLayer& layer, Flags<AcquireFlag> flags) {
  return !flags.has(AcquireFlag::PrivateContainer) && !layer.settings.cache_disabled;
}

}  // namespace krsdk::csp
