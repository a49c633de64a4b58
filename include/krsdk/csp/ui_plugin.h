#pragma once

#include <cstddef>
#include <cstdint>

// The user-interface plug-in. The provider finds its entries by name among the symbols of the process, so a host
// that shows windows exports them; where one is missing, every window that needs it fails as on a silent context.
//
// Texts are UTF-8, and are the provider's: they live only for the call. An answer of 0 means go on, or agreed.
//
// The handles that a window is given to bring back (its own, its lists, items and walks, a wait's data) are numbers
// that no other window of the process is ever given. A callback that brings one after its window has returned, or one
// it was never given, gets `ERROR_INVALID_PARAMETER` and changes nothing; a window returns only once every callback
// that reached it has.

namespace krsdk::csp {

enum class UiMessageType : std::uint16_t {
  Information = 1,
  Warning = 2,
  Question = 3,
};

inline constexpr std::uint32_t kUiWaitWithoutLimit = 0xFFFFFFFF;

/// How a window that may close by itself learns when. The plug-in calls `wait` while the window is shown: 0 means close
/// it now, `SCARD_W_CANCELLED_BY_USER` (0x8010006E) that the wait ran out. Each call waits at most `count` periods.
/// Once the window has returned, `wait` gives `ERROR_INVALID_PARAMETER`.
struct UiMessageWait {
  std::uint32_t (*wait)(void* data);
  void* data;
  std::uint32_t count;  ///< `kUiWaitWithoutLimit` never runs out.
  std::uint32_t period_ms;
};

struct UiMessage {
  void* owner;  ///< The window to show it over; null for none.
  std::uint16_t language;
  UiMessageType type;
  const char* title;
  const char* text;
  UiMessageWait wait;  ///< Only for `UiDisplayMessageAuto`.
};

/// What the PIN window asks for.
enum class UiPinWindowKind : std::uint32_t {
  Current = 1,
  New = 2,
  UnblockAndNew = 3,
  CurrentAndNew = 4,
};

/// The state of the credentials that a PIN window asks for; the answer of `UiPinWindowConfig::get_auth_info`.
struct UiCredentialState {
  std::uint32_t tries_left;
  std::uint32_t max_tries;
  std::uint32_t counters[3];  ///< Of a password that is proved without being shown to the carrier.
  std::uint32_t reserved1[3];
  std::uint32_t unblocking_tries_left;
  std::uint32_t reserved2;
  std::uint32_t unblocking_counters[3];
  std::uint32_t flags;  ///< `kUiCredential...`
};

inline constexpr std::uint32_t kUiCredentialBlocked = 0x01;
inline constexpr std::uint32_t kUiUnblockingBlocked = 0x02;
inline constexpr std::uint32_t kUiCredentialNeeded = 0x04;
inline constexpr std::uint32_t kUiUnblockingNeeded = 0x08;
inline constexpr std::uint32_t kUiWriteProtected = 0x10;

/// A PIN as the user typed it; the answer of `UiPinWindowConfig::set_password`.
struct UiPinAnswer {
  std::uint32_t code;  ///< The credential, as `UiPinWindowConfig::code` names it.
  std::uint32_t reserved1;
  std::uint32_t length;
  std::uint32_t reserved2;
  const char* text;
  std::uint8_t options;  ///< `kUiKeep...` and `kUiSave...`
};

inline constexpr std::uint8_t kUiKeepInProvider = 0x01;
inline constexpr std::uint8_t kUiSaveAsDefault = 0x02;

/// A new protection for the container; the answer of `UiPinWindowConfig::set_container`.
struct UiProtectionAnswer {
  std::uint32_t code;
  std::uint32_t current_length;  ///< Of `current`: the code of the credential, three zeros, its text and a zero.
  std::uint32_t length;
  std::uint32_t reserved;
  const char* text;
  const std::uint8_t* current;
};

/// A text field of the PIN window.
struct UiPinField {
  std::uint32_t on;
  std::uint32_t reserved;
  const char* label;
};

/// What a PIN window shows, and through which callbacks it answers. The callbacks take the window context that
/// `UiQueryPinEx` is given, and may be called from any thread until the window returns; after that they give
/// `ERROR_INVALID_PARAMETER`. A wrong PIN is answered with its error, and the window may ask again. A window that is to
/// change a credential and returns 0 without `set_container` having changed it reports the last refusal, or
/// `SCARD_W_CANCELLED_BY_USER` where none was tried.
struct UiPinWindowConfig {
  void* owner;
  std::uint16_t language;
  std::uint16_t reserved1;
  UiPinWindowKind kind;
  std::uint8_t options;  ///< Bit 0: the current PIN may be asked; bit 1: the unblocking credential may be asked.
  std::uint8_t reserved2[3];
  std::uint8_t keep_options;  ///< Bit 1: keeping the PIN may be offered.
  std::uint8_t reserved3[3];
  std::uint8_t save_options;  ///< Bit 1: saving it as the default password may be offered.
  std::uint8_t reserved4[7];
  const char* title;
  const char* prompt;
  const char* credential_label;
  const char* unblocking_text;
  const char* code_text;
  const char* phrase;  ///< The carrier's own, or null.
  const char* reader_label;
  const char* keep_label;
  const char* reader;
  const char* media_label;
  const char* media;
  const char* container_label;  ///< Null unless the container's password is asked.
  const char* container;
  std::uint32_t has_media_name;
  std::uint32_t reserved5;
  std::uint32_t code;
  std::uint32_t reserved6;
  const char* term;
  const char* tries_label;
  std::uint64_t reserved7;
  std::uint16_t min_length;
  std::uint16_t max_length;
  std::uint8_t reserved8[20];
  std::uint32_t unblocking_code;  ///< 0 for none.
  std::uint32_t reserved9;
  const char* unblocking_term;
  std::uint8_t reserved10[16];
  std::uint16_t unblocking_min_length;
  std::uint16_t unblocking_max_length;
  std::uint8_t reserved11[20];
  UiPinField fields[5];
  std::uint8_t reserved12[48];
  UiPinField unblocking_fields[5];
  std::uint32_t (*get_auth_info)(void* window, UiCredentialState* state);
  std::uint32_t (*set_password)(void* window, const UiPinAnswer* answer);
  std::uint32_t (*set_container)(void* window, const UiProtectionAnswer* answer);
};

static_assert(sizeof(UiPinWindowConfig) == 488);

/// What a signing confirmation shows.
struct UiSignRecord {
  const UiPinWindowConfig* config;
  std::uint32_t context_flags;
  std::uint32_t with_pin;  ///< 1 if the window also asks for the PIN.
  const void* documents;   ///< The documents to be signed; null if they cannot be shown.
  const void* reserved;
};

inline constexpr std::size_t kUiMaxApplets = 10;
inline constexpr std::size_t kUiReaderIcons = 5;

/// One reader of the selection window's list, as `UiSelectReaderRequest::list_next` writes it. It is followed by texts,
/// UTF-8 and each with a zero: the display name, the applet term, the title and the text of each of the ten applets
/// (empty beyond `applet_count`), the nickname; and then the 32-bit icon count, unaligned.
struct UiReaderInfo {
  void* item;  ///< To answer with, or to delete.
  std::uint64_t icon_key_count;
  const void* icon_keys[kUiReaderIcons];
  std::uint64_t applet_count;
  std::uint32_t applet_errors[kUiMaxApplets];  ///< 0 for an applet that can be chosen.
};

static_assert(sizeof(UiReaderInfo) == 104);

/// What the reader-selection window shows, and the callbacks through which it walks the readers and answers. Each
/// takes the selection that `UiSelectReader` is given; after that call has returned they give 87.
struct UiSelectReaderRequest {
  void* owner;
  std::uint16_t language;
  std::uint16_t reserved1;
  std::uint32_t flags;
  const char* title;
  const char* text;
  const char* second_text;
  const char* default_reader;  ///< Null when none is set.
  std::uint32_t (*list_open)(void* selection, void** list);
  /// Without a buffer it moves to the next reader and gives the size of its record; with one it writes the record.
  std::uint32_t (*list_next)(void* selection, void* list, std::uint32_t* size, std::uint8_t* buffer);
  std::uint32_t (*list_free)(void* selection, void* list);
  std::uint32_t (*delete_item)(void* selection, void* item);
  /// Chooses the applet of the reader that `item` stands for.
  std::uint32_t (*set_answer)(void* selection, void* item, std::uint32_t applet);
  std::uint32_t (*set_default)(void* selection, void* item);
  /// Sends the largest image of that kind and variant that is not over `max_size`, whole.
  std::uint32_t (*icon_transmit)(void* selection, const void* key, std::uint32_t kind, std::uint32_t variant,
                                 std::uint32_t max_size, std::uint32_t* size, std::uint8_t* buffer);
};

/// How `icon_transmit` sends an icon: whole, or in pieces of at most `kUiIconPiece` bytes. In pieces, each call gives
/// the next one, and after the last `ERROR_NO_MORE_ITEMS` (259) with the whole size; sending it whole starts over.
enum class UiIconMode : std::uint32_t {
  Whole = 0,
  Pieces = 2,
};

inline constexpr std::uint32_t kUiIconPiece = 1024;

/// What a reader-selection window that lives elsewhere asks through `PP_WINDOW_READER_INFO`, on a context acquired
/// with `CRYPT_VERIFYCONTEXT`. Each call first forgets what the last one chose. `PP_WINDOW_READER_LIST` then opens a
/// list of the chosen selection (dwFlags 1: the list's address, 8 bytes) or walks the chosen list (dwFlags 2: as
/// `list_next`); `PP_WINDOW_READER_ICON` sends the chosen icon, with dwFlags as its `UiIconMode`.
enum class UiReaderWindowAction : std::uint32_t {
  ChooseSelection = 1,  ///< `selection`.
  ChooseList = 2,       ///< `selection` is the list.
  FreeList = 3,         ///< `selection` is the list.
  Answer = 4,           ///< `item` of `selection`, applet `x`.
  SetDefault = 5,       ///< `item`.
  DeleteItem = 6,       ///< `item` of `selection`.
  ChooseIcon = 7,       ///< Of `selection`: key `item`, kind `x`, variant `y`, largest size `z`.
};

struct UiReaderWindowRequest {
  UiReaderWindowAction action;
  void* selection;
  void* item;
  std::uint32_t x;
  std::uint32_t y;
  std::uint32_t z;
};

/// One container of the container-selection window's list, as `UiSelectContainerRequest::next` fills it. Texts end in
/// a zero, and are cut short where they would not fit.
struct UiContainerItem {
  char name[261];
  char unique_name[847];
  char reader[256];
  char nickname[256];
  char connection[256];  ///< The reader's current connection; empty for its default one.
  std::uint8_t reserved[256];
  std::uint8_t information[2];  ///< The two bytes of the enumeration, when the flags have 0x400.
};

static_assert(sizeof(UiContainerItem) == 2134);

/// The room for the chosen container's name, with its zero.
inline constexpr std::size_t kUiContainerNameSize = 848;

/// What the container-selection window walks, through callbacks that take `data`, until `UiSelectContainer` returns.
/// `next` gives 0x80090304 at the end of the list.
struct UiSelectContainerRequest {
  std::uint32_t size;  ///< Of this record.
  std::uint32_t flags;
  void* data;
  std::uint32_t (*open)(void* data, void** enumeration);
  std::uint32_t (*next)(void* data, void* enumeration, UiContainerItem* item);
  std::uint32_t (*close)(void* data, void* enumeration);
};

static_assert(sizeof(UiSelectContainerRequest) == 40);

extern "C" {
/// Shows a message and answers when the user closes it.
using UiDisplayMessageExEntry = std::uint32_t(const UiMessage* message);
/// The same for a message that also closes when `message->wait` says so. `carrier` is the provider's own.
using UiDisplayMessageAutoEntry = std::uint32_t(void* carrier, const UiMessage* message);
/// Shows a PIN window; answers when the user closes it.
using UiQueryPinExEntry = std::uint32_t(void* window, const UiPinWindowConfig* config);
/// Asks the user to confirm a signature; 0 confirms.
using UiAskForSignEntry = std::uint32_t(void* window, const UiSignRecord* record);

/// Lets the user choose a reader; 0 once `set_answer` has succeeded.
using UiSelectReaderEntry = std::uint32_t(void* selection, const UiSelectReaderRequest* request);
/// Lets the user choose a container, and writes its name into `name`, of `kUiContainerNameSize` bytes.
using UiSelectContainerEntry = std::uint32_t(void* owner, const UiSelectContainerRequest* request, char* name);
}

inline constexpr const char* kUiSelectReader = "UiSelectReader";
inline constexpr const char* kUiSelectContainer = "UiSelectContainer";
inline constexpr const char* kUiQueryPinEx = "UiQueryPinEx";
inline constexpr const char* kUiAskForSign = "UiAskForSign";
inline constexpr const char* kUiDisplayMessageEx = "UiDisplayMessageEx";
inline constexpr const char* kUiDisplayMessageAuto = "UiDisplayMessageAuto";

}  // namespace krsdk::csp
