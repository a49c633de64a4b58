#include "provider/algorithms/asn1.h"

#include <limits>
#include <utility>

#include <openssl/objects.h>

namespace krsdk::csp::algorithms {
namespace {

constexpr int kNamedBits = std::numeric_limits<std::uint32_t>::digits;

ASN1_STRING* present(ASN1_STRING*& field, int type) {
  const InLibcrypto in_libcrypto;
  if (field == nullptr) {
    field = required(ASN1_STRING_type_new(type));
  }
  return field;
}

void assign(ASN1_STRING* string, ByteView bytes) {
  const InLibcrypto in_libcrypto;
  require(ASN1_STRING_set(string, bytes.data(), static_cast<int>(bytes.size())) == 1);
}

}  // namespace

Bytes encode_der(const ASN1_ITEM* item, const void* value) {
  const InLibcrypto in_libcrypto;
  const auto* root = static_cast<const ASN1_VALUE*>(value);
  const int size = ASN1_item_i2d(root, nullptr, item);
  require(size > 0);
  Bytes der(static_cast<std::size_t>(size));
  std::uint8_t* cursor = der.data();
  require(ASN1_item_i2d(root, &cursor, item) == size);
  return der;
}

ByteView bytes_of(const ASN1_STRING* string) {
  const InLibcrypto in_libcrypto;
  if (string == nullptr) {
    return {};
  }
  return {ASN1_STRING_get0_data(string), static_cast<std::size_t>(ASN1_STRING_length(string))};
}

void set_bytes(ASN1_OCTET_STRING*& field, ByteView bytes) { assign(present(field, V_ASN1_OCTET_STRING), bytes); }

std::uint32_t named_bits_of(const ASN1_BIT_STRING* string) {
  const InLibcrypto in_libcrypto;
  std::uint32_t bits = 0;
  for (int bit = 0; bit < kNamedBits; ++bit) {
    bits |= static_cast<std::uint32_t>(ASN1_BIT_STRING_get_bit(string, bit)) << bit;
  }
  return bits;
}

void set_named_bits(ASN1_BIT_STRING*& field, std::uint32_t bits) {
  const InLibcrypto in_libcrypto;
  assign(present(field, V_ASN1_BIT_STRING), {});
  for (int bit = 0; bit < kNamedBits; ++bit) {
    require(ASN1_BIT_STRING_set_bit(field, bit, static_cast<int>(bits >> bit & 1)) == 1);
  }
}

void set_bit_string(ASN1_BIT_STRING*& field, ByteView bytes) {
  assign(present(field, V_ASN1_BIT_STRING), bytes);
  field->flags = ASN1_STRING_FLAG_BITS_LEFT;
}

std::optional<std::uint32_t> uint32_of(const ASN1_INTEGER* integer) {
  const QuietErrors quiet;
  std::uint64_t value = 0;
  if (integer == nullptr || ASN1_INTEGER_get_uint64(&value, integer) != 1 ||
      value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void set_integer(ASN1_INTEGER*& field, std::uint32_t value) {
  const InLibcrypto in_libcrypto;
  require(ASN1_INTEGER_set_uint64(present(field, V_ASN1_INTEGER), value) == 1);
}

std::string oid_of(const ASN1_OBJECT* object) {
  constexpr int kNumeric = 1;
  const QuietErrors quiet;
  const int size = object == nullptr ? 0 : OBJ_obj2txt(nullptr, 0, object, kNumeric);
  if (size <= 0) {
    return {};
  }
  std::string oid(static_cast<std::size_t>(size), '\0');
  OBJ_obj2txt(oid.data(), size + 1, object, kNumeric);
  return oid;
}

bool set_oid(ASN1_OBJECT*& field, std::string_view oid) {
  const QuietErrors quiet;
  ASN1_OBJECT* object = OBJ_txt2obj(std::string{oid}.c_str(), /*no_name=*/1);
  if (object != nullptr) {
    ASN1_OBJECT_free(std::exchange(field, object));
  }
  return object != nullptr;
}

}  // namespace krsdk::csp::algorithms
