#include "provider/carriers/functional/secure_messaging.h"

#include "provider/algorithms/mac.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/functional/secure_channel.h"
#include "provider/carriers/reader/callbacks.h"

namespace krsdk::csp {
namespace {

/// Asking for a length, or offering too little room, must not move the channel on.
bool has_room(const ByteBuffer& output, std::size_t size) { return output.bytes != nullptr && output.length >= size; }

Status report_length(ByteBuffer& output, std::size_t size) {
  output.length = size;
  return output.bytes == nullptr ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

Status interlocked_crypt_fun(current_params& carrier, SecureChannel::Direction direction, ByteView data,
                             ByteBuffer& output) {
  if (data.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!has_room(output, data.size())) {
    return report_length(output, data.size());
  }
  if (!carrier.secure_channel) {
    return READER_LOGOUT;
  }
  SecretBytes text{data};
  RETURN_IF_FAILED(carrier.secure_channel->transform(direction, text.mutableView()));
  return give_to_module(output, text.view());
}

}  // namespace

Status Carrier_Encrypt(current_params& carrier, ByteView data, ByteBuffer& output) {
  return interlocked_crypt_fun(carrier, SecureChannel::Direction::ToCarrier, data, output);
}

Status Carrier_Decrypt(current_params& carrier, ByteView data, ByteBuffer& output) {
  return interlocked_crypt_fun(carrier, SecureChannel::Direction::FromCarrier, data, output);
}

Status Carrier_ComputeMac(current_params& carrier, ByteView data, ByteBuffer& output) {
  // Even a module that asks only for the length offers room for the shortest MAC.
  if (output.length < algorithms::kGost28147MacSize) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!carrier.secure_channel) {
    return READER_LOGOUT;
  }
  SecureChannel& channel = *carrier.secure_channel;
  if (!has_room(output, channel.mac_size())) {
    return report_length(output, channel.mac_size());
  }
  if (data.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  ASSIGN_OR_RETURN(const Bytes mac, channel.next_mac(data));
  return give_to_module(output, mac);
}

void delete_sm_context_from_cache(current_params& carrier, AuthKind kind) {
  if (carrier.secure_channel && carrier.secure_channel->credential() == kind) {
    carrier.secure_channel.reset();
  }
}

}  // namespace krsdk::csp
