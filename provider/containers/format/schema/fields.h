#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "provider/containers/format/der.h"
#include "provider/containers/format/schema/ber.h"
#include "provider/support/asn1_values.h"

namespace krsdk::csp::ber {

struct SizeRange {
  std::size_t min = 0;
  std::size_t max = std::numeric_limits<std::size_t>::max();
};

/// What a schema says about one field.
struct Rules {
  /// Follows from the C++ type, except that text is an IA5String and a list a SEQUENCE unless this says otherwise.
  std::optional<Tag> type;
  std::optional<std::uint8_t> implicit;
  /// In bytes; in characters for a UTF8String.
  SizeRange size;
};

/// Writes or reads the fields of one constructed element, so that a schema is stated once for both directions:
///
///     void describe(Fields& fields, Record& record) {
///       fields.add(record.name, {.type = Tag::Utf8String});
///       fields.add(record.optional_mac, {.implicit = 2, .size = {1, 4}});
///     }
///
/// After the first failure nothing more is read, and the outcome is a failure.
class Fields {
 public:
  using Description = std::function<void(Fields&)>;

  static std::optional<SecretBytes> write(const Description& describe);
  /// Whatever follows the described fields is ignored.
  static bool read(ByteView input, const Description& describe);

  void add(bool& value, Rules rules = {});
  void add(std::uint32_t& value, Rules rules = {});
  void add(std::string& text, Rules rules = {});
  void add(Bytes& bytes, Rules rules = {});
  /// As an INTEGER, the bytes are a little-endian number.
  void add(SecretBytes& bytes, Rules rules = {});
  void add(BitString& bits, Rules rules = {});
  void add(NamedBits& bits, Rules rules = {});

  /// A structure, for which there is a `describe`.
  template <typename Record>
  void add(Record& record, Rules rules = {}) {
    add_nested(tag_of(record, rules), [&](Fields& inner) { describe(inner, record); });
  }

  template <typename Item>
  void add(std::vector<Item>& list, Rules rules = {}, Rules item_rules = {}) {
    add_nested(tag_of(list, rules),
               [&](Fields& inner) { inner.add_each(list, [&](Item& item) { inner.add(item, item_rules); }); });
  }

  /// OPTIONAL
  template <typename Value>
  void add(std::optional<Value>& value, Rules rules = {}) {
    if (chooses(tag_of(Value{}, rules), value.has_value())) {
      add(value ? *value : value.emplace(), rules);
    }
  }

  /// DEFAULT. The member's initialiser must be `fallback`.
  template <typename Value>
  void add_default(Value& value, Value fallback, Rules rules = {}) {
    if (chooses(tag_of(value, rules), value != fallback)) {
      add(value, rules);
    }
  }

  /// One element as it stands, if there is one left.
  void add_any(Bytes& element);
  /// An EXPLICIT tag, or a constructed element that has no structure of its own in C++.
  void add_nested(Tag tag, const Description& describe);

  /// Items up to the end of the element.
  template <typename Item, typename AddItem>
  void add_each(std::vector<Item>& list, AddItem add_item) {
    for (std::size_t index = 0; ok_ && (reading_ ? !input_.empty() : index < list.size()); ++index) {
      add_item(reading_ ? list.emplace_back() : list[index]);
    }
  }

  /// Decides a CHOICE or a presence: by the next tag when reading, and by `when_writing` otherwise.
  bool chooses(Tag tag, bool when_writing) const;
  /// An extension marker.
  void skip_unknown();
  void require(bool condition) { ok_ = ok_ && condition; }

 private:
  Fields() = default;
  explicit Fields(ByteView input) : reading_{true}, input_{input} {}

  template <typename Value>
  static constexpr Tag tag_of(const Value& /*value*/, const Rules& rules) {
    return rules.implicit ? context(*rules.implicit) : rules.type.value_or(natural_tag<Value>());
  }

  template <typename Value>
  static constexpr Tag natural_tag() {
    if constexpr (std::is_same_v<Value, bool>) {
      return Tag::Boolean;
    } else if constexpr (std::is_same_v<Value, std::uint32_t>) {
      return Tag::Integer;
    } else if constexpr (std::is_same_v<Value, std::string>) {
      return Tag::Ia5String;
    } else if constexpr (std::is_same_v<Value, Bytes> || std::is_same_v<Value, SecretBytes>) {
      return Tag::OctetString;
    } else if constexpr (std::is_same_v<Value, BitString> || std::is_same_v<Value, NamedBits>) {
      return Tag::BitString;
    } else {
      return Tag::Sequence;
    }
  }

  /// Writes `content` under `tag`, or reads it. False after a failure.
  bool add_primitive(Tag tag, SecretBytes& content);
  bool add_string(Tag tag, SecretBytes& content);
  void add_oid(Tag tag, std::string& text);
  std::optional<Element> take(Tag tag);

  bool reading_ = false;
  bool ok_ = true;
  ByteView input_;
  SecretBytes output_;
};

// The standard structures that every schema uses.
void describe(Fields& fields, AlgorithmIdentifier& identifier);
void describe(Fields& fields, Extension& extension);

}  // namespace krsdk::csp::ber

namespace krsdk::csp {

/// The rules for a value that stands alone.
template <typename T>
inline constexpr ber::Rules kOuterRules{};

template <typename T>
std::optional<SecretBytes> der_encode_secret(const T& value) {
  T copy = value;
  return ber::Fields::write([&](ber::Fields& fields) { fields.add(copy, kOuterRules<T>); });
}

template <typename T>
std::optional<T> der_decode(ByteView input) {
  T value{};
  const bool decoded = ber::Fields::read(input, [&](ber::Fields& fields) { fields.add(value, kOuterRules<T>); });
  return decoded ? std::optional{std::move(value)} : std::nullopt;
}

}  // namespace krsdk::csp

/// Makes the codecs of a type available to the rest of the provider.
#define KRSDK_DER_CODECS(Type)                                        \
  template std::optional<SecretBytes> der_encode_secret(const Type&); \
  template std::optional<Type> der_decode(ByteView)  // NOLINT(bugprone-macro-parentheses): it is a type.
