#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/asn1.h>
#include <openssl/asn1t.h>

#include "provider/algorithms/openssl.h"

// Owners and conversions for schemas that are written as OpenSSL ASN.1 templates:
//
//     const auto record = make_asn1<Record>(ASN1_ITEM_rptr(Record));
//     set_bytes(record->salt, salt);
//     return encode_der(record);

namespace krsdk::csp::algorithms {

struct FreeAsn1 {
  const ASN1_ITEM* item = nullptr;
  void operator()(void* value) const {
    const InLibcrypto in_libcrypto;
    ASN1_item_free(static_cast<ASN1_VALUE*>(value), item);
  }
};

/// A value together with its template.
template <typename T>
using Asn1 = std::unique_ptr<T, FreeAsn1>;

template <typename T>
Asn1<T> make_asn1(const ASN1_ITEM* item) {
  const InLibcrypto in_libcrypto;
  return Asn1<T>{reinterpret_cast<T*>(required(ASN1_item_new(item))), FreeAsn1{item}};
}

/// Decodes the element at the start of `input` and moves `input` past it. Null if it does not fit the template.
template <typename T>
Asn1<T> take_der(const ASN1_ITEM* item, ByteView& input) {
  const QuietErrors quiet;
  const std::uint8_t* cursor = input.data();
  ASN1_VALUE* value = input.empty() ? nullptr : ASN1_item_d2i(nullptr, &cursor, static_cast<long>(input.size()), item);
  if (value != nullptr) {
    input = input.subspan(static_cast<std::size_t>(cursor - input.data()));
  }
  return Asn1<T>{reinterpret_cast<T*>(value), FreeAsn1{item}};
}

/// Null also if anything follows the element.
template <typename T>
Asn1<T> decode_der(const ASN1_ITEM* item, ByteView input) {
  Asn1<T> value = take_der<T>(item, input);
  return input.empty() ? std::move(value) : nullptr;
}

Bytes encode_der(const ASN1_ITEM* item, const void* value);

template <typename T>
Bytes encode_der(const Asn1<T>& value) {
  return encode_der(value.get_deleter().item, value.get());
}

/// The content of a string of any type. Empty for an absent one.
ByteView bytes_of(const ASN1_STRING* string);
/// The setters create the field if it is absent.
void set_bytes(ASN1_OCTET_STRING*& field, ByteView bytes);

/// A BIT STRING of named bits as a word: bit 0 of the string is the lowest. Bits from 32 on are ignored.
std::uint32_t named_bits_of(const ASN1_BIT_STRING* string);
void set_named_bits(ASN1_BIT_STRING*& field, std::uint32_t bits);
/// A BIT STRING of whole bytes, whose trailing zero bits are kept.
void set_bit_string(ASN1_BIT_STRING*& field, ByteView bytes);

/// Nothing for an absent or negative INTEGER and for one beyond 32 bits.
std::optional<std::uint32_t> uint32_of(const ASN1_INTEGER* integer);
void set_integer(ASN1_INTEGER*& field, std::uint32_t value);

/// Dotted text. Empty for an absent OID.
std::string oid_of(const ASN1_OBJECT* object);
/// False, with the field unchanged, unless `oid` is dotted text.
bool set_oid(ASN1_OBJECT*& field, std::string_view oid);

}  // namespace krsdk::csp::algorithms
