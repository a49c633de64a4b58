#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <krsdk/secret_bytes.h>

// Single elements of X.690, over libcrypto's primitives.
//
// libcrypto's templates are not used for the container files: they refuse the primitive form of a constructed context
// tag, cannot skip unknown trailing fields, and free the masks that they decode without wiping them.

namespace krsdk::csp::ber {

/// The first byte of an element.
enum class Tag : std::uint8_t {
  Boolean = 0x01,
  Integer = 0x02,
  BitString = 0x03,
  OctetString = 0x04,
  ObjectIdentifier = 0x06,
  Utf8String = 0x0C,
  Ia5String = 0x16,
  Sequence = 0x30,
  Set = 0x31,
};

inline constexpr std::uint8_t kConstructed = 0x20;
inline constexpr std::uint8_t kContextClass = 0x80;

constexpr bool is_constructed(Tag tag) { return (static_cast<std::uint8_t>(tag) & kConstructed) != 0; }
constexpr Tag constructed(Tag tag) { return static_cast<Tag>(static_cast<std::uint8_t>(tag) | kConstructed); }
/// [number]
constexpr Tag context(std::uint8_t number) { return static_cast<Tag>(kContextClass | number); }

/// Strings and context tags match in either form.
bool matches(Tag found, Tag wanted);

struct Element {
  Tag tag;
  ByteView content;
  ByteView whole;
};

/// The element at the start of `input`, which moves past it.
std::optional<Element> take_element(ByteView& input);
void append_element(SecretBytes& output, Tag tag, ByteView content);

/// The bytes of a string, whose segments are joined if it has any.
std::optional<SecretBytes> string_content(const Element& element);

/// Between the content of an INTEGER that is not negative, and a little-endian number without high zero bytes.
std::optional<SecretBytes> decode_unsigned(ByteView content);
SecretBytes encode_unsigned(ByteView number);

/// Between the content of an OBJECT IDENTIFIER and dotted text.
std::optional<std::string> decode_oid(ByteView content);
std::optional<Bytes> encode_oid(std::string_view text);

}  // namespace krsdk::csp::ber
