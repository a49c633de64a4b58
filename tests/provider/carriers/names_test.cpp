#include <gmock/gmock.h>

#include "provider/carriers/container/current_params.h"
#include "tests/support/provider_test.h"

namespace krsdk::test {
namespace {

using namespace csp;

TEST(ContainerNames, AreParsedInEveryForm) {
  const struct {
    std::string_view name;
    std::string_view parts;  // reader|type|medium|folder|container|CRC
  } cases[] = {
      {"", "|||||0"},
      {"label", "||||label|0"},
      {R"(\\.\DUZUREV)", "DUZUREV|||||0"},
      {R"(\\.\DUZUREV\)", "DUZUREV|||||0"},
      {R"(\\.\DUZUREV\label)", "DUZUREV||||label|0"},
      {R"(FAT12\1A2B)", "|FAT12|1A2B|||0"},
      {R"(FAT12\1A2B\label)", "|FAT12|1A2B||label|0"},
      {R"(DUZUREV\\abc.000\3897)", "|DUZUREV||abc.000||9738"},
      {R"(\\.\Drive A\FAT12\1A2B\f.000\aBcD)", "Drive A|FAT12|1A2B|f.000||cdab"},
  };
  for (const auto& [name, parts] : cases) {
    const CarrierNames names = valueOf(search_pattern_create(name)).names;
    EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{:x}", names.reader, names.carrier_type, names.media_unique, names.folder,
                          names.container, names.crc.value_or(0)),
              parts);
  }
}

TEST(ContainerNames, AreRefusedIfMalformed) {
  const std::pair<std::string, CspError> cases[] = {
      {std::string(261, 'a'), NTE_BAD_KEYSET_PARAM}, {R"(\\.\)" + std::string(256, 'r'), NTE_BAD_KEYSET_PARAM},
      {R"(T\U\f\389)", NTE_BAD_KEYSET_PARAM},        {R"(T\U\f\38970)", NTE_BAD_KEYSET_PARAM},
      {R"(T\U\f\389G)", SCARD_E_CARD_UNSUPPORTED},   {R"(T\U\\3897)", SCARD_E_CARD_UNSUPPORTED},
      {R"(C:\keys)", SCARD_E_CARD_UNSUPPORTED},
  };
  for (const auto& [name, code] : cases) {
    EXPECT_STATUS(search_pattern_create(name), code) << name;
  }
}

TEST(ContainerNames, CrcIgnoresCaseAndIsWrittenLowByteFirst) {
  EXPECT_EQ(CRC16l("123456789"), 0xBB3D);  // The check value of CRC-16/ARC.
  EXPECT_EQ(CRC16l("ABC"), 0x9738);
  EXPECT_EQ(CRC16l("ЁЖИК Я"), CRC16l("ёжик я"));
  EXPECT_NE(CRC16l("É"), CRC16l("é"));

  EXPECT_EQ(CRC16l_broken("aBC"), 0x9738);
  EXPECT_NE(CRC16l_broken("Abc"), 0x9738);

  CarrierNames names;
  names.carrier_type = "DUZUREV";
  names.container = "abc";
  EXPECT_EQ(valueOf(make_unique_name(names)), R"(DUZUREV\\abc)");
  names.folder = "abc.000";
  EXPECT_EQ(valueOf(make_unique_name(names)), R"(DUZUREV\\abc.000\3897)");
}

TEST(ContainerNames, LockNameIsSharedBetweenProcessesAndVersions) {
  CarrierNames names;
  names.carrier_type = "FAT12";
  names.folder = "f.000";
  EXPECT_EQ(make_lock_name(names, true), "88b93850-eea8-48a8-b6b7-be67dfafc220_FAT12_f.000");
  names.container = "label";
  EXPECT_EQ(make_lock_name(names, false), "5a189306-c591-40ef-97f7-1693c008c9bf_label");
  names.container = std::string(1022, 'x');
  EXPECT_EQ(make_lock_name(names, false), '_' + names.container);
}

}  // namespace
}  // namespace krsdk::test
