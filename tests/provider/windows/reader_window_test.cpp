#include <cstring>

#include <gmock/gmock.h>

#include "provider/carriers/fs/reader_table.h"
#include "provider/carriers/windows/reader_selection.h"
#include "tests/provider/cards/card_test.h"
#include "tests/support/child_process.h"
#include "tests/support/key_container.h"
#include "tests/support/scripted_plugin.h"

namespace krsdk::test {
namespace {

using namespace csp;
using testing::Contains;
using testing::Field;

/// A reader that holds no carrier, with large pictures of itself.
namespace pictured {

constexpr std::string_view kName = "PICTURED";
constexpr std::size_t kLarge = 2500;
constexpr std::size_t kSmall = 100;

std::atomic<int> fetches = 0;

Status answerNickname(ModuleName& name) { return answer_name(name, kName); }
Status answerName(TextBuffer& name) { return answer_text(name, kName); }
Status answerAppletTerm(ModuleName& term) { return answer_name(term, "slot"); }
Status answerFlags(FlagsRequest& request) { return answer_reader_flags(request, feature_mask(ReaderFeature::Icons)); }
Status answerParameter(ParameterQuery& /*query*/) { return NTE_NOT_SUPPORTED; }
Status answerConnect(ConnectCarrierRequest& /*request*/) { return ERROR_WRONG_DISK; }
Status answerIcon(IconRequest& request) {
  static const Bytes large(kLarge, 0xA5);
  static const Bytes small(kSmall, 0x5A);
  static const std::array<ModuleImage, 2> images{{{0, 0, small}, {0, 0, large}}};
  ++fetches;
  request.images = images;
  return {};
}

constexpr auto kFunctions = sorted_by_code(std::to_array<ModuleFunctionEntry>({
    {SUPSYS_FUN_NICKNAME, module_function<answerNickname>},
    {SUPSYS_FUN_NAME, module_function<answerName>},
    {SUPSYS_FUN_APPLET_TERM, module_function<answerAppletTerm>},
    {SUPSYS_FUN_FLAGS, module_function<answerFlags>},
    {SUPSYS_FUN_ICONS, module_function<answerIcon>},
    {SUPSYS_FUN_VERSIONSUPPORT, module_function<answer_version>},
    {READER_FUN_CARRIER_TYPE, module_function<answerNickname>},
    {READER_FUN_GET_PARAM, module_function<answerParameter>},
    {READER_FUN_CONNECT_CARRIER, module_function<answerConnect>},
    {READER_FUN_PASSWORD_TYPE, module_function<answer_password_type>},
}));

}  // namespace pictured

/// A reader whose carrier has two applets, of which only the second is there.
namespace twofold {

constexpr std::string_view kName = "TWOFOLD";

Status answerNickname(ModuleName& name) { return answer_name(name, kName); }
Status answerName(TextBuffer& name) { return answer_text(name, kName); }
Status answerFlags(FlagsRequest& request) { return answer_reader_flags(request, {}); }
Status answerParameter(ParameterQuery& query) {
  switch (query.parameter) {
    case ReaderParameter::UniversalFlags:
      *static_cast<Flags<CarrierKind>*>(query.value) = {CarrierKind::Folders, CarrierKind::MakesFolders};
      return {};
    case ReaderParameter::PasswordFlags:
      *static_cast<Flags<ReaderPasswordFlag>*>(query.value) = ReaderPasswordFlag::HasContainerPassword;
      return {};
    default:
      return NTE_NOT_SUPPORTED;
  }
}
Status answerConnect(ConnectCarrierRequest& request) {
  request.applet_count = 2;
  return {};
}
Status answerSelect(std::uint32_t& applet) { return applet == 0 ? Status{ERROR_FILE_NOT_FOUND} : Status{}; }

constexpr auto kFunctions = sorted_by_code(std::to_array<ModuleFunctionEntry>({
    {SUPSYS_FUN_NICKNAME, module_function<answerNickname>},
    {SUPSYS_FUN_NAME, module_function<answerName>},
    {SUPSYS_FUN_FLAGS, module_function<answerFlags>},
    {SUPSYS_FUN_VERSIONSUPPORT, module_function<answer_version>},
    {READER_FUN_CARRIER_TYPE, module_function<answerNickname>},
    {READER_FUN_GET_PARAM, module_function<answerParameter>},
    {READER_FUN_CONNECT_CARRIER, module_function<answerConnect>},
    {READER_FUN_SELECT_APPLET, module_function<answerSelect>},
    {READER_FUN_PASSWORD_TYPE, module_function<answer_password_type>},
}));

}  // namespace twofold

struct ReaderWindow : testing::Test {
  ReaderWindow() {
    addDirectoryReaders({"left", "right"});
    EXPECT_OK(support_registry_put_bool(R"(\config\Parameters\DisableFindReaderWindow)", false));
  }
  ~ReaderWindow() override { EXPECT_EQ(ui::pending(), 0U); }
};

TEST_F(ReaderWindow, CreatesTheContainerOnTheChosenReader) {
  void* chosen = nullptr;
  void* first = nullptr;
  const auto choose = [&](const std::string& reader) {
    return [&, reader](const ui::Window& window) -> std::uint32_t {
      first = window.context;
      EXPECT_STREQ(window.select->title, "Choose a carrier - Key carrier");
      const std::vector<ui::ListedReader> readers = window.readers();
      EXPECT_THAT(readers, Contains(Field(&ui::ListedReader::name, "Directory left")));
      const auto found = std::ranges::find(readers, reader, &ui::ListedReader::name);
      if (found == readers.end()) {
        ADD_FAILURE() << reader << " is not listed";
        return SCARD_W_CANCELLED_BY_USER;
      }
      EXPECT_EQ(found->appletErrors, std::vector<std::uint32_t>{0});
      EXPECT_EQ(found->nickname, "right");  // The module's own, not the name it is registered under.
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

  // The window has closed: neither it nor its items answer any more, nor do they name what came after them.
  ui::expect(ui::WindowKind::SelectReader, [&](const ui::Window& window) {
    EXPECT_NE(window.context, first);
    void* list = nullptr;
    EXPECT_EQ(window.select->list_open(first, &list), ERROR_INVALID_PARAMETER);
    const std::uint32_t late = window.select->set_answer(window.context, chosen, 0);
    EXPECT_EQ(late, ERROR_INVALID_PARAMETER);
    std::uint32_t size = 0;
    EXPECT_EQ(window.select->list_next(window.context, chosen, &size, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(window.select->list_free(window.context, chosen), ERROR_INVALID_PARAMETER);
    // An item that the window has deleted is not the one that it is given next.
    const void* deleted = window.readers().front().item;
    EXPECT_EQ(window.select->delete_item(window.context, const_cast<void*>(deleted)), ERROR_SUCCESS);
    const std::vector<ui::ListedReader> again = window.readers();
    EXPECT_THAT(again, testing::Each(Field(&ui::ListedReader::item, testing::Ne(deleted))));
    EXPECT_EQ(window.select->delete_item(window.context, const_cast<void*>(deleted)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(window.select->delete_item(window.context, again.front().item), ERROR_SUCCESS);
    // Nor is a list that it has freed the one that it opens next.
    void* freed = nullptr;
    EXPECT_EQ(window.select->list_open(window.context, &freed), ERROR_SUCCESS);
    EXPECT_EQ(window.select->list_free(window.context, freed), ERROR_SUCCESS);
    void* next = nullptr;
    EXPECT_EQ(window.select->list_open(window.context, &next), ERROR_SUCCESS);
    EXPECT_NE(next, freed);
    EXPECT_EQ(window.select->list_next(window.context, freed, &size, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(window.select->list_next(window.context, next, &size, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(window.select->list_free(window.context, next), ERROR_SUCCESS);
    return ERROR_SUCCESS;  // A success without a chosen reader.
  });
  EXPECT_EQ(acquireError("xyz", CRYPT_NEWKEYSET), SCARD_W_CANCELLED_BY_USER);
}

/// A reader-selection window that lives in another context, and reaches the selection through provider parameters.
struct RemoteWindow {
  std::uint32_t ask(UiReaderWindowAction action, void* selection, void* item = nullptr, std::uint32_t x = 0,
                    std::uint32_t y = 0, std::uint32_t z = 0) const {
    const UiReaderWindowRequest request{action, selection, item, x, y, z};
    return setParameter(context, PP_WINDOW_READER_INFO, &request);
  }

  /// The answer of a getter into a buffer of `size` bytes, or without one for a size of 0; `size` comes back.
  std::uint32_t get(std::uint32_t parameter, std::uint32_t flags, Bytes& answer) const {
    std::uint32_t length = static_cast<std::uint32_t>(answer.size());
    const std::uint32_t error =
        errorOf(CryptGetProvParam(context, parameter, answer.empty() ? nullptr : answer.data(), &length, flags));
    answer.resize(length);
    return error;
  }

  /// The readers of the chosen list, as they are handed out, by their display names.
  std::map<std::string, UiReaderInfo> readers() const {
    std::map<std::string, UiReaderInfo> listed;
    Bytes record;
    while (get(PP_WINDOW_READER_LIST, 2, record = {}) == ERROR_SUCCESS) {
      Bytes small(sizeof(UiReaderInfo));
      EXPECT_EQ(get(PP_WINDOW_READER_LIST, 2, small), ERROR_MORE_DATA);
      EXPECT_EQ(small.size(), record.size());
      EXPECT_EQ(get(PP_WINDOW_READER_LIST, 2, record), ERROR_SUCCESS);
      std::memcpy(&listed[reinterpret_cast<const char*>(record.data() + sizeof(UiReaderInfo))], record.data(),
                  sizeof(UiReaderInfo));
    }
    return listed;
  }

  Context context = acquire();
};

TEST_F(ReaderWindow, IsDrivenFromAnotherContextOnlyWhileItIsShown) {
  RemoteWindow remote;
  void* selection = nullptr;
  ui::expect(ui::WindowKind::SelectReader, [&](const ui::Window& window) -> std::uint32_t {
    selection = window.context;
    int stranger = 0;
    Bytes answer;
    EXPECT_EQ(remote.get(PP_WINDOW_READER_LIST, 2, answer), NTE_BAD_TYPE);
    EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseSelection, &stranger), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseList, selection), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(remote.ask(static_cast<UiReaderWindowAction>(8), selection), NTE_BAD_TYPE);

    // A selection is no PIN window, and is not taken for one.
    const UiPinAnswer pin{0x30, 0, 4, 0, "1234", 0};
    const CRYPT_PIN_DESCRIPTOR toSelection{.type = CRYPT_PIN_WINDOW_ANSWER, .window = {3, selection, &pin}};
    EXPECT_EQ(setParameter(remote.context, PP_SET_PIN, &toSelection), ERROR_INVALID_PARAMETER);

    // A child that the host forks meanwhile shows none of its parent's windows, and so drives none.
    EXPECT_EQ(runForked([&] {
                EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseSelection, selection), ERROR_INVALID_PARAMETER);
                void* list = nullptr;
                EXPECT_EQ(window.select->list_open(selection, &list), ERROR_INVALID_PARAMETER);
              }),
              0);

    EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseSelection, selection), ERROR_SUCCESS);
    EXPECT_EQ(remote.get(PP_WINDOW_READER_LIST, 2, answer), NTE_BAD_TYPE);
    EXPECT_EQ(remote.get(PP_WINDOW_READER_LIST, 1, answer), ERROR_SUCCESS);
    EXPECT_EQ(answer.size(), sizeof(void*));
    Bytes handle(sizeof(void*) - 1);
    EXPECT_EQ(remote.get(PP_WINDOW_READER_LIST, 1, handle), ERROR_MORE_DATA);
    handle.resize(sizeof(void*));
    EXPECT_EQ(remote.get(PP_WINDOW_READER_LIST, 1, handle), ERROR_SUCCESS);
    void* list = nullptr;
    std::memcpy(&list, handle.data(), sizeof list);

    EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseList, list), ERROR_SUCCESS);
    std::map<std::string, UiReaderInfo> readers = remote.readers();
    EXPECT_EQ(readers.size(), 3U);  // DUZUREV is there too.
    if (!readers.contains("Directory left") || !readers.contains("Directory right")) {
      return SCARD_W_CANCELLED_BY_USER;
    }
    const UiReaderInfo& left = readers["Directory left"];
    const UiReaderInfo& right = readers["Directory right"];
    EXPECT_EQ(remote.ask(UiReaderWindowAction::FreeList, list), ERROR_SUCCESS);
    EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseList, list), ERROR_INVALID_PARAMETER);

    // The icon that the window's own callback sends is the one sent through the parameter, whole or in pieces.
    const void* key = right.icon_keys[0];
    std::uint32_t size = 1024;
    Bytes own(size);
    EXPECT_EQ(window.select->icon_transmit(selection, key, 0, 0, 1 << 20, &size, own.data()), ERROR_SUCCESS);
    own.resize(size);
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseIcon, selection, const_cast<void*>(key), 0, 0, 1 << 20),
              ERROR_SUCCESS);
    Bytes icon(1024);
    EXPECT_EQ(remote.get(PP_WINDOW_READER_ICON, 0, icon), ERROR_SUCCESS);
    EXPECT_EQ(icon, own);
    Bytes pieces;
    for (Bytes piece(kUiIconPiece); remote.get(PP_WINDOW_READER_ICON, 2, piece) == ERROR_SUCCESS;
         piece.resize(kUiIconPiece)) {
      pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(pieces, own);
    Bytes end(kUiIconPiece);
    EXPECT_EQ(remote.get(PP_WINDOW_READER_ICON, 2, end), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(end.size(), own.size());
    EXPECT_EQ(remote.get(PP_WINDOW_READER_ICON, 0, icon), ERROR_SUCCESS);  // Whole, it starts over.
    Bytes again(kUiIconPiece);
    EXPECT_EQ(remote.get(PP_WINDOW_READER_ICON, 2, again), ERROR_SUCCESS);
    EXPECT_EQ(again, own);
    EXPECT_EQ(remote.get(PP_WINDOW_READER_ICON, 1, icon), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseIcon, selection, &stranger, 0, 0, 1 << 20), ERROR_SUCCESS);
    EXPECT_EQ(remote.get(PP_WINDOW_READER_ICON, 0, icon), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(remote.ask(UiReaderWindowAction::SetDefault, nullptr, nullptr), NTE_PROVIDER_DLL_FAIL);
    EXPECT_EQ(remote.ask(UiReaderWindowAction::SetDefault, nullptr, &stranger), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(remote.ask(UiReaderWindowAction::SetDefault, nullptr, right.item), ERROR_SUCCESS);
    EXPECT_EQ(valueOf(support_registry_get_string(R"(\config\parameters\ReaderDefault)")), "Directory right");
    EXPECT_EQ(remote.ask(UiReaderWindowAction::DeleteItem, selection, left.item), ERROR_SUCCESS);
    EXPECT_EQ(remote.ask(UiReaderWindowAction::DeleteItem, selection, left.item), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(remote.ask(UiReaderWindowAction::Answer, selection, left.item, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(remote.ask(UiReaderWindowAction::Answer, selection, right.item, 0), ERROR_SUCCESS);
    EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseIcon, selection, const_cast<void*>(key), 0, 0, 1 << 20),
              ERROR_SUCCESS);
    return ERROR_SUCCESS;
  });
  const Bytes key = generateSignatureKey(openContainer("abc", "1234", CRYPT_NEWKEYSET));
  EXPECT_TRUE(signsUnder(openContainer(R"(\\.\Directory right\abc)", "1234"), key));

  // Closed, the selection answers nothing, though the context still names it.
  Bytes icon(1024);
  EXPECT_EQ(remote.get(PP_WINDOW_READER_ICON, 0, icon), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseSelection, selection), ERROR_INVALID_PARAMETER);
  const Context container = openContainer(R"(\\.\Directory right\abc)");
  const UiReaderWindowRequest request{UiReaderWindowAction::ChooseSelection, selection, nullptr, 0, 0, 0};
  EXPECT_EQ(setParameter(container, PP_WINDOW_READER_INFO, &request), NTE_BAD_DATA);
}

// A host may fork while a thread of its own opens or closes a list of the reader window: the child shows its own.
TEST(ReaderWindowHandles, AForkedChildFindsTheirOwnersWhateverAThreadOfItsParentWasDoing) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  int selection = 0;
  EXPECT_TRUE(forkAmongCalls(100, 1000, [&] {
    const void* const list = new_window_handle();
    handle_owners().add(list, &selection);
    EXPECT_EQ(handle_owners().find(list), &selection);
    handle_owners().remove(list);
  }));
}

TEST_F(ReaderWindow, LetsTheUserChooseAContainer) {
  createContainer(R"(\\.\Directory left\abc)", "1234");
  createContainer(R"(\\.\Directory right\xyz)");
  const Context context = acquire(nullptr, CRYPT_VERIFYCONTEXT);
  void* data = nullptr;
  void* walk = nullptr;
  const auto choose = [&](const std::string& name) {
    return [&, name](const ui::Window& window) -> std::uint32_t {
      EXPECT_EQ(window.containers->size, sizeof(UiSelectContainerRequest));
      EXPECT_EQ(window.containers->flags, 0x400U);
      const std::vector<UiContainerItem> items = window.listContainers();
      const auto found = std::ranges::find_if(items, [&](const UiContainerItem& item) { return item.name == name; });
      if (found == items.end()) {
        ADD_FAILURE() << name << " is not listed";
        return SCARD_W_CANCELLED_BY_USER;
      }
      EXPECT_STREQ(found->reader, name == "abc" ? "Directory left" : "Directory right");
      EXPECT_STREQ(found->nickname, name == "abc" ? "left" : "right");  // The module's own nickname.
      EXPECT_NE(std::string{found->unique_name}, "");
      data = window.containers->data;
      EXPECT_EQ(window.containers->open(data, &walk), ERROR_SUCCESS);
      std::strcpy(window.chosenName, found->unique_name);
      return ERROR_SUCCESS;
    };
  };
  ui::expect(ui::WindowKind::SelectContainer, choose("abc"));
  const Bytes chosen = getParameter(context, PP_SELECT_CONTAINER, 0x400);
  ASSERT_FALSE(chosen.empty());
  EXPECT_TRUE(signsUnder(openContainer(reinterpret_cast<const char*>(chosen.data()), "1234"),
                         generateSignatureKey(openContainer(R"(\\.\Directory left\abc)", "1234"))));

  // The window has closed: what it was given answers nothing any more.
  UiContainerItem item{};
  const UiSelectContainerRequest request{sizeof request, 0, data, nullptr, nullptr, nullptr};
  ui::expect(ui::WindowKind::SelectContainer, [&](const ui::Window& window) -> std::uint32_t {
    EXPECT_NE(window.containers->data, request.data);
    EXPECT_EQ(window.containers->next(request.data, walk, &item), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(window.containers->next(window.containers->data, walk, &item), ERROR_INVALID_PARAMETER);
    // Nor does a walk that has been closed name the one that is opened after it.
    void* closed = nullptr;
    void* opened = nullptr;
    EXPECT_EQ(window.containers->open(window.containers->data, &closed), ERROR_SUCCESS);
    EXPECT_EQ(window.containers->close(window.containers->data, closed), ERROR_SUCCESS);
    EXPECT_EQ(window.containers->open(window.containers->data, &opened), ERROR_SUCCESS);
    EXPECT_EQ(window.containers->close(window.containers->data, closed), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(window.containers->close(window.containers->data, opened), ERROR_SUCCESS);
    std::strcpy(window.chosenName, "xyz");
    return ERROR_SUCCESS;
  });
  Bytes short_buffer(3);
  std::uint32_t length = static_cast<std::uint32_t>(short_buffer.size());
  EXPECT_EQ(errorOf(CryptGetProvParam(context, PP_SELECT_CONTAINER, short_buffer.data(), &length, 0)), ERROR_MORE_DATA);
  EXPECT_EQ(length, 4U);

  ui::expect(ui::WindowKind::SelectContainer, [](const ui::Window&) { return SCARD_W_CANCELLED_BY_USER; });
  EXPECT_EQ(errorOf(CryptGetProvParam(context, PP_SELECT_CONTAINER, short_buffer.data(), &length, 0)),
            SCARD_W_CANCELLED_BY_USER);
  EXPECT_EQ(errorOf(CryptGetProvParam(acquire(), PP_SELECT_CONTAINER, short_buffer.data(), &length, 0)),
            NTE_SILENT_CONTEXT);
}

TEST_F(ReaderWindow, ListsAReaderWithoutACarrierAndSendsItsLargeIconInPieces) {
  addReader(std::string{pictured::kName});
  RemoteWindow remote;
  ui::expect(ui::WindowKind::SelectReader, [&](const ui::Window& window) -> std::uint32_t {
    const auto pictured = [](const std::vector<ui::ListedReader>& readers) {
      const auto found = std::ranges::find(readers, "PICTURED", &ui::ListedReader::name);
      EXPECT_NE(found, readers.end());
      return found != readers.end() ? *found : ui::ListedReader{};
    };
    const ui::ListedReader first = pictured(window.readers());
    const ui::ListedReader second = pictured(window.readers());
    EXPECT_EQ(pictured::fetches, static_cast<int>(kModuleIconCount));  // Once for the two items.
    EXPECT_EQ(first.iconKeys, second.iconKeys);
    EXPECT_EQ(first.appletErrors.size(), 1U);
    if (first.appletErrors.size() != 1 || first.iconKeys.size() != kUiReaderIcons) {
      return SCARD_W_CANCELLED_BY_USER;
    }
    EXPECT_EQ(first.appletErrors[0], ERROR_WRONG_DISK);  // Its carrier cannot be connected.
    EXPECT_EQ(first.term, "slot");
    const std::vector<ui::ListedReader> all = window.readers();
    const auto directory = std::ranges::find(all, "Directory left", &ui::ListedReader::name);
    EXPECT_NE(directory, all.end());
    if (directory != all.end()) {
      EXPECT_EQ(directory->term, "applet");  // It has no word of its own.
    }
    EXPECT_EQ(first.appletTexts, std::vector<std::string>{"This is not the carrier that is wanted."});

    void* const key = const_cast<void*>(first.iconKeys.at(0));
    EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseIcon, window.context, key, 0, 0, 2000), ERROR_SUCCESS);
    Bytes icon;
    EXPECT_EQ(remote.get(PP_WINDOW_READER_ICON, 0, icon), ERROR_SUCCESS);
    EXPECT_EQ(icon.size(), pictured::kSmall);
    EXPECT_EQ(remote.ask(UiReaderWindowAction::ChooseIcon, window.context, key, 0, 0, 1 << 20), ERROR_SUCCESS);
    std::vector<std::size_t> pieces;
    Bytes piece(kUiIconPiece);
    for (; remote.get(PP_WINDOW_READER_ICON, 2, piece) == ERROR_SUCCESS; piece.resize(kUiIconPiece)) {
      EXPECT_EQ(piece, Bytes(piece.size(), 0xA5));
      pieces.push_back(piece.size());
    }
    EXPECT_EQ(pieces, (std::vector<std::size_t>{1024, 1024, 452}));
    EXPECT_EQ(piece.size(), pictured::kLarge);  // With ERROR_NO_MORE_ITEMS.
    return SCARD_W_CANCELLED_BY_USER;
  });
  EXPECT_EQ(acquireError("abc", CRYPT_NEWKEYSET), SCARD_W_CANCELLED_BY_USER);
}

TEST_F(ReaderWindow, ListsAnAppletThatIsNotThereWithTheReason) {
  addReader(std::string{twofold::kName});
  ui::expect(ui::WindowKind::SelectReader, [](const ui::Window& window) {
    const std::vector<ui::ListedReader> readers = window.readers();
    const auto found = std::ranges::find(readers, "TWOFOLD", &ui::ListedReader::name);
    EXPECT_NE(found, readers.end());
    if (found != readers.end()) {
      EXPECT_EQ(found->appletErrors.size(), 2U);
      EXPECT_EQ(found->appletErrors.at(0), 15U);  // Not the reader's "file not found".
      EXPECT_EQ(found->appletTitles.at(0), "");
      EXPECT_EQ(found->appletTexts.at(0), "The carrier has no such applet.");  // In the system's words.
      EXPECT_NE(found->appletTitles.at(1), "");
    }
    return SCARD_W_CANCELLED_BY_USER;
  });
  EXPECT_EQ(acquireError("abc", CRYPT_NEWKEYSET), SCARD_W_CANCELLED_BY_USER);
}

TEST_F(ReaderWindow, AsksForATakenCarrierBackWithTheDefaultReader) {
  configure(R"(KeyDevices\DIR\PNP DIR\Default\CheckMode)", 1);
  EXPECT_OK(support_registry_put_string(R"(\config\parameters\ReaderDefault)", "Directory right"));
  const Bytes key = createContainer(R"(\\.\Directory left\abc)", "1234");
  const Context context = openContainer(R"(\\.\Directory left\abc)", "1234", 0);
  addDirectoryReaders({"right"});  // The carrier in the left reader has been taken out.
  ui::expect(ui::WindowKind::SelectReader, [](const ui::Window& window) {
    EXPECT_THAT(window.select->text, testing::StartsWith("Insert the carrier of the key container"));
    EXPECT_STREQ(window.select->default_reader, "Directory right");
    return SCARD_W_CANCELLED_BY_USER;
  });
  EXPECT_EQ(signingError(context, key), SCARD_W_REMOVED_CARD);
}

/// Whether a container that is to be deleted, and is not found, is looked for in the reader window.
struct DeletionWindow : ReaderWindow, testing::WithParamInterface<bool> {};

TEST_P(DeletionWindow, IsShownForAMissingContainerOnlyIfConfigured) {
  EXPECT_OK(support_registry_put_bool(R"(\config\Parameters\show_select_window_on_delete)", GetParam()));
  if (GetParam()) {
    ui::expect(ui::WindowKind::SelectReader, [](const ui::Window& window) {
      EXPECT_THAT(window.select->text, testing::StartsWith("Choose the carrier of the key container to be deleted"));
      return SCARD_W_CANCELLED_BY_USER;
    });
  }
  EXPECT_EQ(acquireError("missing", CRYPT_DELETEKEYSET), GetParam() ? SCARD_W_CANCELLED_BY_USER : NTE_BAD_KEYSET);
}

INSTANTIATE_TEST_SUITE_P(ShowSelectWindowOnDelete, DeletionWindow, testing::Bool());

struct AppletTitle {
  Flags<FkcFlag> abilities;
  const char* title;
  const char* text;           ///< Of an applet that takes a new container. One that does not tells why.
  std::uint32_t refusal = 0;  ///< Of a new container.
};

/// A simulated card, whose serial number is its medium, beside two directories.
struct CardReaderWindow : CardTest, testing::WithParamInterface<AppletTitle> {
  CardReaderWindow() : CardTest{GetParam().abilities} {
    addDirectoryReaders({"left", "right"});
    EXPECT_OK(support_registry_put_bool(R"(\config\Parameters\DisableFindReaderWindow)", false));
  }
  ~CardReaderWindow() override { EXPECT_EQ(ui::pending(), 0U); }
};

// Each callback has a call of its own, which ends with it: the card is left unlocked, with no caller that has ended.
TEST_P(CardReaderWindow, NamesEachAppletByWhatItIsAndItsMedium) {
  ui::expect(ui::WindowKind::SelectReader, [this](const ui::Window& window) {
    const std::vector<ui::ListedReader> readers = window.readers();
    EXPECT_FALSE(token.locked);
    const auto card = std::ranges::find(readers, "Simulated reader", &ui::ListedReader::name);
    EXPECT_NE(card, readers.end());
    if (card != readers.end()) {
      EXPECT_EQ(card->appletErrors, std::vector<std::uint32_t>{GetParam().refusal});
      EXPECT_EQ(card->appletTitles, std::vector<std::string>{GetParam().title});
      if (GetParam().refusal == 0) {
        EXPECT_EQ(card->appletTexts, std::vector<std::string>{GetParam().text});
      }
      EXPECT_EQ(window.select->set_answer(window.context, card->item, 0), GetParam().refusal);
      EXPECT_FALSE(token.locked);
    }
    return SCARD_W_CANCELLED_BY_USER;
  });
  EXPECT_EQ(acquireError("abc", CRYPT_NEWKEYSET), SCARD_W_CANCELLED_BY_USER);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardReaderWindow,
    testing::Values(AppletTitle{{}, "Key carrier (0001)", "Keys are kept in files on this carrier."},
                    AppletTitle{{FkcFlag::GeneratesKeys}, "Functional key carrier (0001)", nullptr, NTE_NOT_SUPPORTED},
                    AppletTitle{
                        {FkcFlag::GeneratesKeys, FkcFlag::SecureMessaging},
                        "Functional key carrier with a protected channel (0001)",
                        "This carrier keeps its keys, signs itself and speaks only over a protected channel."}));

}  // namespace
}  // namespace krsdk::test

extern "C" KRSDK_API const krsdk::csp::SUPSYS_FUNCTION_TABLE* pictured_reader_get_table() {
  static constexpr krsdk::csp::SUPSYS_FUNCTION_TABLE kTable{krsdk::test::pictured::kFunctions};
  return &kTable;
}

extern "C" KRSDK_API const krsdk::csp::SUPSYS_FUNCTION_TABLE* twofold_reader_get_table() {
  static constexpr krsdk::csp::SUPSYS_FUNCTION_TABLE kTable{krsdk::test::twofold::kFunctions};
  return &kTable;
}
