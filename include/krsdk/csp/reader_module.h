#pragma once

#include <krsdk/csp/module.h>
#include <krsdk/flags.h>

// What the provider asks of a reader module: the carrier in the reader, its folders and its files. Logins are in
// <krsdk/csp/reader_login.h>, keys that work on the carrier in <krsdk/csp/reader_keys.h>.

namespace krsdk::csp {

struct CSP_CALL_CTX;
struct CRYPT_CONTAINER;
struct current_params;
struct SUPSYS_CONTEXT;
class SUPSYS_LIST;

/// The functions of a reader, each with its record.
enum ReaderFunctionCode : std::uint32_t {
  READER_FUN_PASSWD_TERM = 0x0304,   ///< `PasswordTextRequest`
  READER_FUN_CARRIER_TYPE = 0x0305,  ///< `ModuleName`

  READER_FUN_LOCK = 0x2301,                ///< `CallerRecord`
  READER_FUN_UNLOCK = 0x2302,              ///< Null.
  READER_FUN_CONNECT_CARRIER = 0x2303,     ///< `ConnectCarrierRequest`
  READER_FUN_DISCONNECT_CARRIER = 0x2304,  ///< Null.
  READER_FUN_LOCAL_MACHINE = 0x2306,       ///< `std::uint32_t`: 1 for the machine's containers, 0 for the user's.
  READER_FUN_GET_PARAM = 0x2307,           ///< `ParameterQuery`
  READER_FUN_SET_PARAM = 0x2308,           ///< `ContainerParameter`
  READER_FUN_GET_AUTH_INFO = 0x2309,       ///< `AuthInfo`
  READER_FUN_SELECT_APPLET = 0x230A,       ///< `std::uint32_t`: the applet's number, from 0.
  READER_FUN_PASSWORD_TYPE = 0x230B,       ///< `AuthCode`: the kind comes in, and the module adds its method.
  READER_FUN_SET_CALLBACKS = 0x230C,       ///< `CallbacksRequest`
  READER_FUN_GET_ALGIDS = 0x230D,          ///< `CurveIdsRequest`
  READER_FUN_SET_AUTH_INFO = 0x230E,       ///< `AuthInfo`
  READER_FUN_SET_SM_STATE = 0x230F,        ///< `SmState`
  READER_FUN_APPLET_TEXT_INFO = 0x2310,    ///< `TextBuffer`

  READER_FUN_UNIQUE = 0x3300,              ///< `TextBuffer`: what tells this carrier from all others.
  READER_FUN_USER_DEFINED_NAME = 0x3301,   ///< `TextBuffer`
  READER_FUN_FOLDER_ENUM_OPEN = 0x3302,    ///< `FolderEnumRequest`
  READER_FUN_FOLDER_ENUM_NEXT = 0x3303,    ///< `FolderEnumRequest`. The end is `ERROR_FILE_NOT_FOUND`.
  READER_FUN_FOLDER_ENUM_CLOSE = 0x3304,   ///< `FolderEnumRequest`
  READER_FUN_FOLDER_OPEN = 0x3305,         ///< `FolderOpenRequest`
  READER_FUN_FOLDER_CLOSE = 0x3306,        ///< Null.
  READER_FUN_PASSWD_PHRASE = 0x3309,       ///< `PasswordTextRequest`
  READER_FUN_RANDOM = 0x3310,              ///< `ByteBuffer`, to be filled.
  READER_FUN_GET_DEFAULT_FOLDER = 0x3311,  ///< `TextBuffer`
  READER_FUN_SET_DEFAULT_FOLDER = 0x3312,  ///< `std::string_view`
  READER_FUN_GET_STORE_FLAGS = 0x3313,     ///< `std::uint32_t`, out
  READER_FUN_SET_STORE_FLAGS = 0x3314,     ///< `std::uint32_t`
  READER_FUN_GET_OIDS = 0x3315,            ///< `TextBuffer`: dotted OIDs, each ended by a zero.

  READER_FUN_LOGIN = 0x5301,                  ///< `LoginRequest`. Asked when the extended form is not offered.
  READER_FUN_LOGOUT = 0x5302,                 ///< Null.
  READER_FUN_SELF_LOGIN = 0x5303,             ///< `AuthKind`
  READER_FUN_SESPAKE = 0x5304,                ///< `SespakeRequest`
  READER_FUN_RESTORE_DEFAULT_LOGIN = 0x5305,  ///< Null.
  READER_FUN_HASH_INIT = 0x5308,              ///< `HashInitRequest`
  READER_FUN_HASH_DATA = 0x5309,              ///< `HashDataRequest`
  READER_FUN_HASH_GETVAL = 0x530A,            ///< `HashValueRequest`
  READER_FUN_HASH_DESTROY = 0x530B,           ///< The hash's handle itself.
  READER_FUN_LOGIN_EX = 0x530C,               ///< `LoginRequest`

  READER_FUN_FOLDER_CLEAR = 0x6300,    ///< Null. Removes the open folder with its container files.
  READER_FUN_AUTH_CHANGE = 0x6301,     ///< `AuthChangeRequest`. Asked when the extended form is not offered.
  READER_FUN_FILE_OPEN = 0x6302,       ///< `FileOpenRequest`. One file is open at a time.
  READER_FUN_FILE_CLOSE = 0x6303,      ///< Null. What was written is durable on success; closed in any case.
  READER_FUN_FILE_UNLINK = 0x6304,     ///< `FileName`
  READER_FUN_CLEAR_TRIES = 0x6308,     ///< `AuthCode`
  READER_FUN_SELF_CHANGE = 0x630A,     ///< `AuthKind`
  READER_FUN_AUTH_CHANGE_EX = 0x630B,  ///< `AuthChangeRequest`

  READER_FUN_FILE_READ = 0x7300,         ///< `FileReadRequest`
  READER_FUN_FILE_WRITE = 0x7301,        ///< `FileWriteRequest`
  READER_FUN_FILE_CHSIZE = 0x7302,       ///< `std::uint64_t`. In: the size wanted. Out: the size reserved.
  READER_FUN_FILE_LENGTH = 0x7303,       ///< `std::uint64_t`, out
  READER_FUN_KEY_GEN = 0x7304,           ///< `KeyGenRequest`
  READER_FUN_KEY_SET = 0x7305,           ///< `KeySetRequest`
  READER_FUN_SIGNATURE = 0x7307,         ///< `SignatureRequest`
  READER_FUN_FREE_SPACE = 0x7309,        ///< `std::uint64_t`, out. All ones for no limit.
  READER_FUN_AGREEMENT = 0x730C,         ///< `AgreementRequest`
  READER_FUN_KEY_INFO = 0x730D,          ///< `KeyInfoRequest`
  READER_FUN_SET_GOST_2001 = 0x730E,     ///< Null.
  READER_FUN_WEAK_SIGNATURE_1 = 0x730F,  ///< `WeakSignatureStart`
  READER_FUN_WEAK_SIGNATURE_2 = 0x7310,  ///< `WeakSignatureFinish`
  READER_FUN_RSA_KEY_GEN = 0x7311,       ///< `RsaKeyGenRequest`
  READER_FUN_RSA_EXPTMOD = 0x7312,       ///< `RsaExptmodRequest`
  READER_FUN_RSA_PUBLIC_KEY = 0x7313,    ///< `RsaPublicKeyRequest`
  READER_FUN_RSA_LENGTHS = 0x7314,       ///< `RsaLengthRange`, out
};

/// The bits of `FlagGroup::ReaderFeatures`, by number.
enum class ReaderFeature : unsigned {
  Removable = 0,
  UniqueName = 1,
  NeedsEncryptionCarrier = 2,
  VirtualSplitKey = 3,
  ListedLast = 4,
  Icons = 5,
};

/// How the carrier keeps containers.
enum class CarrierKind : std::uint32_t {
  Folders = 0x01,
  FolderIsContainerName = 0x02,
  MakesFolders = 0x04,
  Functional = 0x08,  ///< Keys live and work on the carrier.
  LimitedNameFile = 0x10,
  WholeWrites = 0x20,  ///< Every file write is taken whole or not at all, however long.
};

/// What a functional carrier can do. It is given a new container only with `SecureMessaging`, and with
/// `GeneratesKeys` or `AcceptsKeys`.
enum class FkcFlag : std::uint32_t {
  SecureMessaging = 0x0001,
  GeneratesKeys = 0x0002,
  AcceptsKeys = 0x0004,
  HashesDocument = 0x0010,
  AgreementMode1 = 0x0020,
  AgreementMode2 = 0x0040,
  KeepsKeyInfo = 0x0100,
  AgreesGost2001 = 0x0200,
  AgreesGost2012 = 0x0400,
  BadRandom = 0x0800,
  WeakSignature = 0x1000,
  WritesContainer = 0x2000,
  AgreesEcdh = 0x4000,
};

enum class ContainerFile : std::uint32_t {
  Masks = 1,
  Primary = 2,
  Header = 3,
  Masks2 = 4,
  Primary2 = 5,
  Name = 6,
  Default = 7,  ///< Lies in the carrier's root, outside any container.
  ExchangeCertificate = 8,
  SignatureCertificate = 9,
  Extensions = 10,
};

enum class OpenMode : std::uint8_t {
  Read = 0x01,
  Write = 0x02,
  Create = 0x04,   ///< An existing file is emptied; an existing folder is `NTE_EXISTS`.
  Private = 0x08,  ///< The file holds key material.
};

/// Bytes from the module. `length` comes in as the capacity and goes out as the length written.
struct ByteBuffer {
  std::size_t length;
  std::uint8_t* bytes;
};

/// On whose behalf the reader is locked. The module hands it to the provider's callbacks; it is valid until the unlock.
struct CallerRecord {
  CSP_CALL_CTX* call;
  current_params* carrier;
  CRYPT_CONTAINER* container;  ///< May be null.
  void* parent_window;
  std::uint32_t acquire_flags;
  std::uint32_t open_parameter;
  std::uint32_t lock_value;
};

struct ConnectCarrierRequest {
  std::uint32_t format;        ///< 1 to format the carrier first.
  SUPSYS_LIST* media;          ///< The media drivers that go with the reader's list.
  std::uint32_t applet_count;  ///< In: 1.
  /// Zero if `candidate` is of the `expected` type. Null, like `carrier_type`, if the reader names no type.
  int (*is_same_carrier_type)(const char* expected, SUPSYS_CONTEXT* candidate);
  const char* carrier_type;
};

/// What `READER_FUN_GET_PARAM` asks for, each with its value. One that is unknown is answered `NTE_NOT_SUPPORTED`.
enum class ReaderParameter : std::uint32_t {
  SespakeCounters = 0,        ///< `SespakeCountersQuery`
  DefaultCarrierPin = 1,      ///< `DefaultPasswordQuery`. The oldest form.
  FkcFlags = 3,               ///< `Flags<FkcFlag>`
  PasswordFlags = 5,          ///< `Flags<ReaderPasswordFlag>`
  UniversalFlags = 6,         ///< `Flags<CarrierKind>`
  AuthState = 7,              ///< `AuthKind`. The result is the state: success, a login request, or an error.
  ContainerLevel = 17,        ///< `std::uint32_t`
  DefaultPasswordFixed = 18,  ///< `DefaultPasswordQuery`. The older form.
  DefaultPassword = 19,       ///< `DefaultPasswordQuery`
  SmParams = 20,              ///< `SmParamsQuery`
};

struct ParameterQuery {
  ReaderParameter parameter;
  void* value;
};

/// A parameter of the open container, whose meaning is agreed between the module and the application.
struct ContainerParameter {
  std::uint32_t number;
  /// Numbers 8, 15 and 21: the length of the value. 9 to 14: that without its terminator. 16 and 22: the value itself.
  std::uint64_t word;
  const std::uint8_t* value;
};

enum class FolderEnumFlag : std::uint32_t {
  FreeName = 0x01,  ///< Asks for one unused folder name, made from the pattern, instead of the containers' folders.
};

struct FolderEnumRequest {
  /// The opening sets the length to that of the longest name. Each step receives one name.
  TextBuffer name;
  void* state;  ///< The module's own.
  std::string_view pattern;
  Flags<FolderEnumFlag> flags;
};

struct FolderOpenRequest {
  std::string_view name;  ///< Empty for the carrier's root.
  Flags<OpenMode> mode;
};

struct FileName {
  std::string_view name;  ///< Empty for an unknown file.
  ContainerFile file;
};

struct FileOpenRequest {
  FileName name;
  Flags<OpenMode> mode;
};

struct FileReadRequest {
  std::uint64_t offset;
  std::size_t length;  ///< In: wanted. Out: not transferred.
  std::uint8_t* bytes;
};

struct FileWriteRequest {
  std::uint64_t offset;
  std::size_t length;  ///< In: wanted. Out: not transferred.
  const std::uint8_t* bytes;
};

}  // namespace krsdk::csp
