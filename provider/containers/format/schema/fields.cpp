#include "provider/containers/format/schema/fields.h"

#include <algorithm>
#include <bit>

#include "platform/base/byte_order.h"
#include "provider/support/text.h"

namespace krsdk::csp {
namespace ber {
namespace {

constexpr std::uint8_t kTrue = 0xFF;
constexpr std::uint8_t kFirstBit = 0x80;

bool is_within(SizeRange range, std::size_t size) { return size >= range.min && size <= range.max; }

bool text_fits(const std::string& text, const Rules& rules) {
  if (rules.type != Tag::Utf8String) {
    return is_within(rules.size, text.size());
  }
  const auto characters = MultiByteToWideChar(CodePage::Utf8, text);
  return characters.ok() && is_within(rules.size, characters->size());
}

BitString to_bit_string(NamedBits named) {
  const std::size_t count = std::max<std::size_t>(named.min_count, std::bit_width(named.word));
  BitString bits{Bytes((count + 7) / 8), static_cast<std::uint8_t>((8 - count % 8) % 8)};
  for (std::size_t bit = 0; named.word != 0; ++bit, named.word >>= 1) {
    bits.bytes[bit / 8] |= (named.word & 1) != 0 ? kFirstBit >> (bit % 8) : 0;
  }
  return bits;
}

NamedBits to_named_bits(const BitString& bits) {
  NamedBits named{0, static_cast<std::uint8_t>(bits.bit_count())};
  for (std::size_t bit = 0; bit < named.min_count; ++bit) {
    named.word |= (bits.bytes[bit / 8] & kFirstBit >> (bit % 8)) != 0 ? 1U << bit : 0;
  }
  return named;
}

}  // namespace

std::optional<SecretBytes> Fields::write(const Description& describe) {
  Fields fields;
  describe(fields);
  return fields.ok_ ? std::optional{std::move(fields.output_)} : std::nullopt;
}

bool Fields::read(ByteView input, const Description& describe) {
  Fields fields{input};
  describe(fields);
  return fields.ok_;
}

void Fields::add(bool& value, Rules rules) {
  SecretBytes content{Bytes{value ? kTrue : std::uint8_t{0}}};
  if (add_primitive(tag_of(value, rules), content)) {
    require(content.size() == 1);
    value = ok_ && content.view().front() != 0;
  }
}

void Fields::add(std::uint32_t& value, Rules rules) {
  SecretBytes number{littleEndianBytes(value)};
  add(number, {.type = Tag::Integer, .implicit = rules.implicit, .size = {0, sizeof(value)}});
  number.resize(sizeof(value));
  value = loadLittleEndian<std::uint32_t>(number.view());
}

void Fields::add(std::string& text, Rules rules) {
  if (rules.type == Tag::ObjectIdentifier) {
    add_oid(tag_of(text, rules), text);
  } else if (SecretBytes content{std::string_view{text}}; add_string(tag_of(text, rules), content)) {
    text = content.text();
    require(text_fits(text, rules));
  }
}

void Fields::add(Bytes& bytes, Rules rules) {
  SecretBytes content{ByteView{bytes}};
  add(content, rules);
  bytes = toBytes(content.view());
}

void Fields::add(SecretBytes& bytes, Rules rules) {
  if (rules.type != Tag::Integer) {
    add_string(tag_of(bytes, rules), bytes);
  } else if (SecretBytes content = encode_unsigned(bytes.view()); add_primitive(tag_of(bytes, rules), content)) {
    auto number = decode_unsigned(content.view());
    require(number.has_value());
    bytes = std::move(number).value_or(SecretBytes{});
  }
  require(is_within(rules.size, bytes.size()));
}

void Fields::add(BitString& bits, Rules rules) {
  SecretBytes content{Bytes{bits.unused_bits}};
  content.append(bits.bytes);
  if (!add_primitive(tag_of(bits, rules), content)) {
    return;
  }
  const ByteView view = content.view();
  require(!view.empty() && view.front() < (view.size() > 1 ? 8 : 1) && is_within(rules.size, view.size() - 1));
  if (ok_) {
    bits = {toBytes(view.subspan(1)), view.front()};
  }
}

void Fields::add(NamedBits& bits, Rules rules) {
  BitString string = to_bit_string(bits);
  rules.size.max = std::min(rules.size.max, sizeof(bits.word));
  add(string, rules);
  if (ok_) {
    bits = to_named_bits(string);
  }
}

void Fields::add_any(Bytes& element) {
  if (!reading_) {
    output_.append(element);
  } else if (ok_ && !input_.empty()) {
    const auto taken = take_element(input_);
    require(taken.has_value());
    element = taken ? toBytes(taken->whole) : Bytes{};
  }
}

void Fields::add_nested(Tag tag, const Description& describe) {
  if (!reading_) {
    const auto content = write(describe);
    require(content.has_value());
    append_element(output_, constructed(tag), content ? content->view() : ByteView{});
  } else if (const auto element = take(tag)) {
    Fields inner{element->content};
    describe(inner);
    require(inner.ok_ && inner.input_.empty());
  }
}

bool Fields::chooses(Tag tag, bool when_writing) const {
  return reading_ ? !input_.empty() && matches(Tag{input_.front()}, tag) : when_writing;
}

void Fields::skip_unknown() {
  while (ok_ && !input_.empty()) {
    require(take_element(input_).has_value());
  }
}

bool Fields::add_primitive(Tag tag, SecretBytes& content) {
  if (!reading_) {
    append_element(output_, tag, content.view());
  } else if (const auto element = take(tag)) {
    content = SecretBytes{element->content};
  }
  return ok_;
}

bool Fields::add_string(Tag tag, SecretBytes& content) {
  if (!reading_) {
    return add_primitive(tag, content);
  }
  const auto element = take(tag);
  auto joined = element ? string_content(*element) : std::nullopt;
  require(joined.has_value());
  content = std::move(joined).value_or(SecretBytes{});
  return ok_;
}

void Fields::add_oid(Tag tag, std::string& text) {
  if (!reading_) {
    const auto content = encode_oid(text);
    require(content.has_value());
    append_element(output_, tag, content.value_or(Bytes{}));
  } else if (const auto element = take(tag)) {
    text = decode_oid(element->content).value_or("");
    require(!text.empty());
  }
}

std::optional<Element> Fields::take(Tag tag) {
  const auto element = ok_ && chooses(tag, false) ? take_element(input_) : std::nullopt;
  require(element.has_value());
  return element;
}

void describe(Fields& fields, AlgorithmIdentifier& identifier) {
  fields.add(identifier.algorithm, {.type = Tag::ObjectIdentifier});
  fields.add_any(identifier.parameters);
}

void describe(Fields& fields, Extension& extension) {
  fields.add(extension.oid, {.type = Tag::ObjectIdentifier});
  fields.add_default(extension.critical, false);
  fields.add(extension.value);
}

}  // namespace ber

template <>
inline constexpr ber::Rules kOuterRules<ObjectIdentifier>{.type = ber::Tag::ObjectIdentifier};

KRSDK_DER_CODECS(std::uint32_t);
KRSDK_DER_CODECS(Bytes);
KRSDK_DER_CODECS(ObjectIdentifier);
KRSDK_DER_CODECS(AlgorithmIdentifier);
KRSDK_DER_CODECS(Extensions);

}  // namespace krsdk::csp
