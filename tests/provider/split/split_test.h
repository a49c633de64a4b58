#pragma once

#include <algorithm>

#include <krsdk/csp/pins.h>

#include "tests/support/key_container.h"

namespace krsdk::test {

/// Part N is the container "part" in the reader "Directory N".
inline constexpr std::string_view kMedia = "ABCDEF";

inline std::string partName(char medium) { return fmt::format(R"(\\.\Directory {}\part)", medium); }

/// Open part containers.
struct Parts {
  /// They are not on their media until they get a share.
  static Parts create(std::string_view media, const char* pin = "") {
    Parts parts;
    for (const char medium : media) {
      parts.contexts.push_back(newContainer(partName(medium), pin));
    }
    return parts;
  }

  /// '-' stands for a part that is not at hand.
  static Parts open(std::string_view media, const char* pin = nullptr) {
    Parts parts;
    for (const char medium : media) {
      parts.contexts.push_back(medium == '-' ? Context{} : openContainer(partName(medium), pin));
    }
    return parts;
  }

  std::vector<std::uint32_t> handles() const { return {contexts.begin(), contexts.end()}; }

  std::vector<Context> contexts;
};

using PinType = decltype(CRYPT_PIN_DESCRIPTOR::type);

/// `parameter` is `PP_SET_PIN` or `PP_CHANGE_PIN`.
inline std::uint32_t giveParts(HCRYPTPROV context, std::uint32_t parameter, const std::vector<std::uint32_t>& handles,
                               std::uint16_t threshold = 2, PinType type = CRYPT_PIN_SPLIT) {
  CRYPT_PIN_DESCRIPTOR descriptor{type, {}};
  descriptor.parts = {static_cast<std::uint16_t>(handles.size()), threshold, handles.data()};
  return setParameter(context, parameter, &descriptor);
}

inline std::uint32_t writePart(HCRYPTPROV context, std::uint32_t part, std::uint32_t flags = 0) {
  return setParameter(context, PP_SYNC_KEY_PART, &part, flags);
}

inline void writeParts(HCRYPTPROV context, const Parts& parts) {
  std::uint32_t index = 0;
  for (const std::uint32_t part : parts.handles()) {
    check(writePart(context, part, CRYPT_PART_INDEX | index++ << CRYPT_PART_INDEX_SHIFT) == ERROR_SUCCESS);
  }
}

/// Why the container, opened anew and given the parts on `media`, does not sign.
inline std::uint32_t signingErrorFrom(const std::string& name, std::string_view media, ByteView publicKey,
                                      PinType type = CRYPT_PIN_SPLIT) {
  const Context context = openContainer(name);
  const std::uint32_t presented = giveParts(context, PP_SET_PIN, Parts::open(media).handles(), 1, type);
  return presented != ERROR_SUCCESS ? presented : signingError(context, publicKey);
}

struct SplitTest : testing::Test {
  SplitTest() {
    std::vector<std::string> names;
    for (const char medium : kMedia) {
      names.emplace_back(1, medium);
    }
    addDirectoryReaders(names);
  }

  static void emptyMedium(char medium) {
    const auto directory = sandboxDirectory() / std::string{medium};
    std::filesystem::remove_all(directory);
    createPrivateDirectories(directory);
  }
};

}  // namespace krsdk::test
