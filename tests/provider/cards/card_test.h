#pragma once

#include <gmock/gmock.h>

#include <krsdk/csp/pins.h>

#include "tests/support/card/simulated_card.h"
#include "tests/support/certificates.h"
#include "tests/support/key_container.h"

namespace krsdk::test {

/// How the simulated card answers for its files: as most readers, or as those that the others do not model.
struct FileReader {
  const char* name;
  bool tellsLengths;
  bool fixedSizes;

  void actAs(card::SimulatedCard& card) const {
    card.tellsLengths = tellsLengths;
    card.fixedSizes = fixedSizes;
  }
};

inline constexpr FileReader kEveryFileReader[] = {
    {"a reader as the others", true, false},
    {"a reader that cannot give a file's length", false, false},
    {"files that keep their first size", true, true},
    {"both", false, true},
};

/// The simulated reader is the only one, and an empty card is in it.
struct CardTest : testing::Test {
  // As `CRYPT_AUTH_CREDENTIAL` counts them.
  static constexpr std::uint8_t kPukKind = 1;
  static constexpr std::uint8_t kPinKind = 2;

  explicit CardTest(Flags<csp::FkcFlag> abilities = {}) : token{abilities} {
    EXPECT_OK(csp::support_registry_delete_section(R"(\config\KeyDevices\DUZUREV)"));
    addReader(card::kModule);
  }

  static std::uint32_t perform(HCRYPTPROV context, const CRYPT_AUTH_CHANGE& change) {
    return setParameter(context, PP_CHANGE_AUTH, &change);
  }

  card::SimulatedCard token;
};

}  // namespace krsdk::test
