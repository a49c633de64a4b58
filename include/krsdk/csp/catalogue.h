#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <krsdk/bytes.h>

namespace krsdk::csp {

struct CatalogueText {
  std::uint32_t id;
  std::string_view text;
};

struct CatalogueIcon {
  std::uint32_t id;
  ByteView image;  ///< In the form in which it is handed to a window.
};

/// A module's resources, compiled in as `constexpr` tables.
struct Catalogue {
  std::span<const CatalogueText> texts;
  std::string_view company;
  std::span<const CatalogueIcon> icons;
  /// The message catalogue that, where it is found, gives texts in place of these: one of another language, or of
  /// other words. A text that it lacks is still taken from here.
  std::string_view file{};
};

}  // namespace krsdk::csp
