#include "provider/containers/format/schema/ber.h"

#include <algorithm>

#include <openssl/objects.h>

#include "provider/algorithms/asn1.h"

namespace krsdk::csp::ber {
namespace {

/// Far beyond any container file; it keeps a hostile one from exhausting the stack.
constexpr int kMaxNesting = 32;

// What `ASN1_get_object` reports besides the form.
constexpr int kMalformed = 0x80;
constexpr int kIndefiniteLength = 0x01;

constexpr std::array<std::uint8_t, 2> kEndOfContents{};
constexpr std::uint8_t kSignBit = 0x80;

bool at_end_of_contents(ByteView input) {
  return input.size() >= kEndOfContents.size() &&
         std::ranges::equal(input.first(kEndOfContents.size()), kEndOfContents);
}

std::optional<Element> take_nested(ByteView& input, int nesting) {
  if (input.empty() || nesting > kMaxNesting) {
    return std::nullopt;
  }
  const std::uint8_t* start = input.data();
  long length = 0;
  int number = 0;
  int tag_class = 0;
  const int form = ASN1_get_object(&start, &length, &number, &tag_class, std::ssize(input));
  if ((form & kMalformed) != 0) {
    return std::nullopt;
  }
  ByteView content{start, static_cast<std::size_t>(length)};
  ByteView rest = input.subspan(static_cast<std::size_t>(start - input.data()) + content.size());
  if ((form & kIndefiniteLength) != 0) {
    while (!at_end_of_contents(rest)) {
      if (!take_nested(rest, nesting + 1)) {
        return std::nullopt;
      }
    }
    content = {start, rest.data()};
    rest = rest.subspan(kEndOfContents.size());
  }
  const Element element{Tag{input.front()}, content, input.first(input.size() - rest.size())};
  input = rest;
  return element;
}

bool append_segments(SecretBytes& joined, ByteView segments, int nesting) {
  while (!segments.empty()) {
    const auto segment = take_element(segments);
    if (!segment || !matches(segment->tag, Tag::OctetString) || nesting > kMaxNesting) {
      return false;
    }
    if (!is_constructed(segment->tag)) {
      joined.append(segment->content);
    } else if (!append_segments(joined, segment->content, nesting + 1)) {
      return false;
    }
  }
  return true;
}

constexpr bool is_context(Tag tag) { return (static_cast<std::uint8_t>(tag) & kContextClass) != 0; }

}  // namespace

bool matches(Tag found, Tag wanted) {
  const bool either_form =
      is_context(wanted) || wanted == Tag::OctetString || wanted == Tag::Utf8String || wanted == Tag::Ia5String;
  return either_form ? constructed(found) == constructed(wanted) : found == wanted;
}

std::optional<Element> take_element(ByteView& input) {
  const algorithms::QuietErrors quiet;
  return take_nested(input, 0);
}

void append_element(SecretBytes& output, Tag tag, ByteView content) {
  const InLibcrypto in_libcrypto;
  const auto byte = static_cast<std::uint8_t>(tag);
  std::array<std::uint8_t, 2 + sizeof(int)> header{};
  std::uint8_t* end = header.data();
  ASN1_put_object(&end, is_constructed(tag) ? 1 : 0, static_cast<int>(content.size()), byte & V_ASN1_PRIMITIVE_TAG,
                  byte & kContextClass);
  output.append({header.data(), end});
  output.append(content);
}

std::optional<SecretBytes> string_content(const Element& element) {
  if (is_constructed(element.tag)) {
    if (SecretBytes joined; append_segments(joined, element.content, 0)) {
      return joined;
    }
    if (!is_context(element.tag)) {  // The form of a context tag is not binding.
      return std::nullopt;
    }
  }
  return SecretBytes{element.content};
}

std::optional<SecretBytes> decode_unsigned(ByteView content) {
  if (content.empty() || (content.front() & kSignBit) != 0) {
    return std::nullopt;
  }
  while (!content.empty() && content.front() == 0) {
    content = content.subspan(1);
  }
  SecretBytes number{content};
  std::ranges::reverse(number.mutableView());
  return number;
}

SecretBytes encode_unsigned(ByteView number) {
  while (!number.empty() && number.back() == 0) {
    number = number.first(number.size() - 1);
  }
  SecretBytes content{number};
  if (number.empty() || (number.back() & kSignBit) != 0) {
    content.resize(number.size() + 1);
  }
  std::ranges::reverse(content.mutableView());
  return content;
}

std::optional<std::string> decode_oid(ByteView content) {
  SecretBytes element;
  append_element(element, Tag::ObjectIdentifier, content);
  const auto object = algorithms::decode_der<ASN1_OBJECT>(ASN1_ITEM_rptr(ASN1_OBJECT), element.view());
  std::string text = algorithms::oid_of(object.get());
  return text.empty() ? std::nullopt : std::optional{std::move(text)};
}

std::optional<Bytes> encode_oid(std::string_view text) {
  const InLibcrypto in_libcrypto;
  ASN1_OBJECT* object = nullptr;
  if (!algorithms::set_oid(object, text)) {
    return std::nullopt;
  }
  const LibcryptoOwned<ASN1_OBJECT, ASN1_OBJECT_free> owner{object};
  return toBytes(ByteView{OBJ_get0_data(object), OBJ_length(object)});
}

}  // namespace krsdk::csp::ber
