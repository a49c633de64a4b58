#pragma once

#include <krsdk/csp/auth_code.h>
#include <krsdk/csp/reader_keys.h>

namespace krsdk::csp {

/// Values that a module keeps encrypted in the provider's memory.
class ProtectedStore;

struct CarrierMessage {
  const char* text;
  std::uint32_t type;  ///< 1 to 3.
  /// If given, the window closes by itself once this answers non-zero. It is asked on another thread.
  int (*should_close)(void* data);
  void* close_data;
  std::array<std::uintptr_t, 2> hook_values;  ///< Handed to the application's window hook.
};

/// What the provider does for a reader module during one of the module's calls.
///
/// `caller` is the record of the current lock. Given an output without bytes, a function only sets the length; given
/// one that is too small, it sets the length and answers `ERROR_MORE_DATA`.
struct CARRIER_PROVIDER_CALLBACKS {
  // Secure messaging, under the key of the last SESPAKE login. Without one they answer `READER_LOGOUT`.
  std::uint32_t (*encrypt)(const CallerRecord& caller, ByteView data, ByteBuffer& output);
  std::uint32_t (*decrypt)(const CallerRecord& caller, ByteView data, ByteBuffer& output);
  std::uint32_t (*compute_mac)(const CallerRecord& caller, ByteView data, ByteBuffer& mac);

  /// Here the capacity includes the zero. `ERROR_FILE_NOT_FOUND` if no such password is kept.
  std::uint32_t (*get_cached_password)(const CallerRecord& caller, AuthKind kind, TextBuffer& password);
  std::uint32_t (*show_message)(const CallerRecord& caller, const CarrierMessage& message);

  /// Needs an output with bytes.
  std::uint32_t (*compute_hash)(const CallerRecord& caller, std::uint32_t algorithm, ByteView data, ByteBuffer& value);
  /// `algorithm` is that of the hash, one of GOST R 34.11.
  std::uint32_t (*compute_hmac)(const CallerRecord& caller, std::uint32_t algorithm, ByteView key, ByteView data,
                                ByteBuffer& value);
  std::uint32_t (*gen_random)(const CallerRecord& caller, MutableByteView output, std::uint32_t flags);

  /// Null on failure. The module must destroy the store.
  ProtectedStore* (*store_create)(const CallerRecord& caller);
  void (*store_destroy)(ProtectedStore* store);
  std::uint32_t (*store_put)(const CallerRecord& caller, ProtectedStore* store, bool machine, std::string_view name,
                             ByteView value);
  std::uint32_t (*store_get)(ProtectedStore* store, bool machine, std::string_view name, ByteBuffer& value);
  void (*store_remove)(ProtectedStore* store, bool machine, std::string_view name);

  /// Decodes an RSA public key. `kind` must be 0; `size` is that of `key`, in and out.
  std::uint32_t (*decode_asn1_blob)(const CallerRecord& caller, std::uint32_t kind, ByteView der,
                                    CarrierRsaPublicKey* key, std::size_t& size);
};

/// Sent after every connection of a carrier.
struct CallbacksRequest {
  CallerRecord caller;
  CARRIER_PROVIDER_CALLBACKS callbacks;
};

}  // namespace krsdk::csp
