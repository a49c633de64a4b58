#include <gmock/gmock.h>

#include "tests/support/key_container.h"
#include "tests/support/scripted_plugin.h"

namespace krsdk::test {
namespace {

using namespace csp;
using testing::Contains;
using testing::Field;

struct ReaderWindow : testing::Test {
  ReaderWindow() {
    addDirectoryReaders({"left", "right"});
    EXPECT_OK(support_registry_put_bool(R"(\config\Parameters\DisableFindReaderWindow)", false));
  }
  ~ReaderWindow() override { EXPECT_EQ(ui::pending(), 0U); }
};

TEST_F(ReaderWindow, CreatesTheContainerOnTheChosenReader) {
  void* chosen = nullptr;
  const auto choose = [&](const std::string& reader) {
    return [&, reader](const ui::Window& window) -> std::uint32_t {
      EXPECT_STREQ(window.select->title, "Choose a carrier - Key carrier");
      const std::vector<ui::ListedReader> readers = window.readers();
      EXPECT_THAT(readers, Contains(Field(&ui::ListedReader::name, "Directory left")));
      const auto found = std::ranges::find(readers, reader, &ui::ListedReader::name);
      if (found == readers.end()) {
        ADD_FAILURE() << reader << " is not listed";
        return SCARD_W_CANCELLED_BY_USER;
      }
      EXPECT_EQ(found->appletErrors, std::vector<std::uint32_t>{0});
      EXPECT_EQ(found->iconKeys.size(), kUiReaderIcons);
      std::uint32_t size = 0;
      EXPECT_EQ(window.select->icon_transmit(window.context, found->iconKeys[0], 0, 0, 1 << 20, &size, nullptr), 0U);
      std::vector<std::uint8_t> icon(size);
      EXPECT_EQ(window.select->icon_transmit(window.context, found->iconKeys[0], 0, 0, 1 << 20, &size, icon.data()),
                0U);
      EXPECT_GT(size, 0U);
      EXPECT_EQ(window.select->icon_transmit(window.context, found->iconKeys[0], 0, 0, 0, &size, nullptr),
                ERROR_INVALID_PARAMETER);  // None is that small.
      EXPECT_EQ(window.select->icon_transmit(window.context, &size, 0, 0, 1 << 20, &size, nullptr),
                ERROR_INVALID_PARAMETER);
      chosen = found->item;
      EXPECT_EQ(window.select->set_default(window.context, found->item), 0U);
      EXPECT_EQ(valueOf(support_registry_get_string(R"(\config\parameters\ReaderDefault)")), reader);
      return window.select->set_answer(window.context, found->item, 0);
    };
  };
  ui::expect(ui::WindowKind::SelectReader, choose("Directory right"));
  const Bytes key = generateSignatureKey(openContainer("abc", "1234", CRYPT_NEWKEYSET));
  EXPECT_TRUE(signsUnder(openContainer(R"(\\.\Directory right\abc)", "1234"), key));
  EXPECT_EQ(acquireError(R"(\\.\Directory left\abc)"), NTE_BAD_KEYSET);

  // The window has closed: its items answer nothing any more.
  ui::expect(ui::WindowKind::SelectReader, [&](const ui::Window& window) {
    const std::uint32_t late = window.select->set_answer(window.context, chosen, 0);
    EXPECT_EQ(late, ERROR_INVALID_PARAMETER);
    std::uint32_t size = 0;
    EXPECT_EQ(window.select->list_next(window.context, chosen, &size, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(window.select->list_free(window.context, chosen), ERROR_INVALID_PARAMETER);
    return ERROR_SUCCESS;  // A success without a chosen reader.
  });
  EXPECT_EQ(acquireError("xyz", CRYPT_NEWKEYSET), SCARD_W_CANCELLED_BY_USER);
}

}  // namespace
}  // namespace krsdk::test
