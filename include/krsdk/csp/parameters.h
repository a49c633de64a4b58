#pragma once

#include <cstdint>

#include <krsdk/csp/types.h>

// The parameters of contexts (PP), keys (KP) and hashes (HP). A value is a 32-bit number unless its comment says
// otherwise; texts and OIDs are zero-terminated.

// The provider and its context.
inline constexpr std::uint32_t PP_NAME = 4;  ///< Text.
inline constexpr std::uint32_t PP_PROVTYPE = 16;
inline constexpr std::uint32_t PP_ADD_ENTROPY = 38;           ///< No value: reseeds the generator of the context.
inline constexpr std::uint32_t PP_HASH_PARAMETER_SET = 92;    ///< OID.
inline constexpr std::uint32_t PP_CIPHER_PARAMETER_SET = 93;  ///< OID, for new session keys.
inline constexpr std::uint32_t PP_SIGNATURE_CURVE = 94;       ///< OID, for new signature keys.
inline constexpr std::uint32_t PP_EXCHANGE_CURVE = 95;        ///< OID, for new exchange keys.

// Enumerations: `CRYPT_FIRST`, then `CRYPT_NEXT` until `ERROR_NO_MORE_ITEMS`.
inline constexpr std::uint32_t PP_ENUMCONTAINERS = 2;
inline constexpr std::uint32_t PP_ENUM_HASH_SETS = 103;
inline constexpr std::uint32_t PP_ENUM_CIPHER_SETS = 104;
inline constexpr std::uint32_t PP_ENUM_SIGNATURE_CURVES = 105;
inline constexpr std::uint32_t PP_ENUM_EXCHANGE_CURVES = 106;
inline constexpr std::uint32_t PP_ENUM_READERS = 114;
inline constexpr std::uint32_t PP_ENUM_EXTENSIONS = 132;      ///< The OID, and then the value.
inline constexpr std::uint32_t PP_ENUM_RANDOM_SOURCES = 224;  ///< `CRYPT_RANDOM_SOURCE`.

// Further flags of single parameters.
inline constexpr std::uint32_t CRYPT_CARRIER_SETS = 0x20;    ///< Enumerates the parameter sets of a functional carrier.
inline constexpr std::uint32_t CRYPT_TEST_SOURCES = 0x04;    ///< Reads from each random source as it is enumerated.
inline constexpr std::uint32_t CRYPT_UNIQUE_NAMES = 0x08;    ///< `PP_ENCRYPTION_CARRIER` gives unique names.
inline constexpr std::uint32_t CRYPT_LIST_KEYS = 0x01;       ///< `PP_CONTAINER_STATUS` lists the keys in the slots.
inline constexpr std::uint32_t CRYPT_DO_NOT_STORE = 0x2000;  ///< `PP_CARRIER_CACHE_SIZE` is set for this process only.

// PINs.
inline constexpr std::uint32_t PP_CHANGE_PASSWORD = 7;   ///< As `PP_SET_PIN`.
inline constexpr std::uint32_t PP_KEYEXCHANGE_PIN = 32;  ///< Text; none forgets the PIN.
inline constexpr std::uint32_t PP_SIGNATURE_PIN = 33;    ///< The same: a container has one PIN.
inline constexpr std::uint32_t PP_SET_PIN = 107;         ///< `CRYPT_PIN_DESCRIPTOR`.
inline constexpr std::uint32_t PP_CHANGE_PIN = 108;      ///< `CRYPT_PIN_DESCRIPTOR`.
inline constexpr std::uint32_t PP_PIN_INFO = 120;
inline constexpr std::uint32_t PP_PASSWORD_TERM = 123;
/// No value. On a provider-wide context it also ends the secure channel of every cached carrier, without waiting for
/// one that is in use, which ends its own once it is let go.
inline constexpr std::uint32_t PP_CLEAR_PASSWORDS = 126;
inline constexpr std::uint32_t PP_AUTH_POSITIONS = 165;
inline constexpr std::uint32_t PP_AUTH_INFO = 218;
inline constexpr std::uint32_t PP_CHANGE_AUTH = 219;
inline constexpr std::uint32_t PP_CHANGE_CARRIER_AUTH = 220;  ///< As `PP_CHANGE_AUTH`.
inline constexpr std::uint32_t PP_DISABLE_PASSWORDS = 221;

// The open container.
inline constexpr std::uint32_t PP_CONTAINER = 6;              ///< Its name.
inline constexpr std::uint32_t PP_UNIQUE_CONTAINER = 36;      ///< Its unique name.
inline constexpr std::uint32_t PP_SMARTCARD_READER = 43;      ///< The name of its reader.
inline constexpr std::uint32_t PP_LOAD_CONTAINER = 109;       ///< No value: authenticates and loads the keys.
inline constexpr std::uint32_t PP_FULL_CONTAINER_NAME = 112;  ///< Its fully qualified name.
inline constexpr std::uint32_t PP_SYNC_KEY_PART = 117;
inline constexpr std::uint32_t PP_SAME_MEDIA = 124;
inline constexpr std::uint32_t PP_DELETE_CONTAINER = 125;   ///< No value.
inline constexpr std::uint32_t PP_SET_EXTENSION = 133;      ///< `CRYPT_EXTENSION`.
inline constexpr std::uint32_t PP_DELETE_EXTENSION = 134;   ///< OID.
inline constexpr std::uint32_t PP_DEFAULT_CONTAINER = 135;  ///< No value.
inline constexpr std::uint32_t PP_ENCRYPTION_CARRIER = 140;
inline constexpr std::uint32_t PP_CONTAINER_STATUS = 146;
inline constexpr std::uint32_t PP_CONTAINER_VERSION = 164;
inline constexpr std::uint32_t PP_CONTAINER_PARAMETER = 222;
inline constexpr std::uint32_t PP_CARRIER_FLAGS = 223;  ///< One byte.
inline constexpr std::uint32_t PP_HARDWARE_STORE_FLAGS = 225;
inline constexpr std::uint32_t PP_SPLIT_KEY_HEADER = 227;
inline constexpr std::uint32_t PP_FREE_SPACE = 229;

// The carrier settings of the user.
inline constexpr std::uint32_t PP_CARRIER_CACHE_SIZE = 115;
inline constexpr std::uint32_t PP_CARRIER_TYPES = 217;
inline constexpr std::uint32_t PP_UNIQUE_FILTER = 228;  ///< Text.
inline constexpr std::uint32_t PP_SESSION_CLEANUP = 230;
inline constexpr std::uint32_t PP_MEDIA_TYPE = 231;  ///< Text.

// Windows.
inline constexpr std::uint32_t PP_SELECT_CONTAINER = 110;
inline constexpr std::uint32_t PP_SHOULD_CLOSE_WINDOW = 166;
inline constexpr std::uint32_t PP_WINDOW_READER_INFO = 214;
inline constexpr std::uint32_t PP_WINDOW_READER_LIST = 215;
inline constexpr std::uint32_t PP_WINDOW_READER_ICON = 216;
inline constexpr std::uint32_t PP_SHOULD_CLOSE_AUTO_WINDOW = 226;  ///< As `PP_SHOULD_CLOSE_WINDOW`.

// Keys.
inline constexpr std::uint32_t KP_IV = 1;  ///< Bytes, as many as the algorithm and the mode take.
inline constexpr std::uint32_t KP_PADDING = 3;
inline constexpr std::uint32_t KP_MODE = 4;
inline constexpr std::uint32_t KP_MODE_BITS = 5;
inline constexpr std::uint32_t KP_PERMISSIONS = 6;
inline constexpr std::uint32_t KP_ALGID = 7;
inline constexpr std::uint32_t KP_BLOCKLEN = 8;      ///< In bits.
inline constexpr std::uint32_t KP_KEYLEN = 9;        ///< In bits.
inline constexpr std::uint32_t KP_CERTIFICATE = 26;  ///< DER, set as a `CRYPT_DATA_BLOB`.
inline constexpr std::uint32_t KP_USE_COUNTER = 45;
inline constexpr std::uint32_t KP_KEY_MESHING = 101;
inline constexpr std::uint32_t KP_SBOX_OID = 102;      ///< As `KP_CIPHEROID`.
inline constexpr std::uint32_t KP_HASHOID = 103;       ///< OID.
inline constexpr std::uint32_t KP_CIPHEROID = 104;     ///< OID.
inline constexpr std::uint32_t KP_SIGNATUREOID = 105;  ///< OID.
inline constexpr std::uint32_t KP_DHOID = 106;         ///< OID.
inline constexpr std::uint32_t KP_FINGERPRINT = 107;   ///< Bytes.
inline constexpr std::uint32_t KP_IV_BLOB = 108;       ///< Set as a `CRYPT_DATA_BLOB`, read as bytes.
inline constexpr std::uint32_t KP_NOT_AFTER =
    109;  ///< The end of a stored key's validity: seconds since 1970, 64 bits.
inline constexpr std::uint32_t KP_SECTION_BLOCKS = 111;
inline constexpr std::uint32_t KP_AUTH_TAG = 112;              ///< Set as a `CRYPT_DATA_BLOB`, read as bytes.
inline constexpr std::uint32_t KP_AUTH_DATA = 113;             ///< `CRYPT_DATA_BLOB`.
inline constexpr std::uint32_t KP_DIVERSIFY = 0x800000E0;      ///< `CRYPT_DATA_BLOB` of a `DIVERSKEYBLOB`.
inline constexpr std::uint32_t KP_LOAD_LIMIT = 0x800000EC;     ///< 64 bits.
inline constexpr std::uint32_t KP_LOAD_COUNTERS = 0x800000EF;  ///< `CRYPT_LOAD_COUNTERS`.
inline constexpr std::uint32_t KP_CHECK_VALUE = 0x800000FA;    ///< Three bytes.
inline constexpr std::uint32_t KP_AUXILIARY_VALUE = 0x800000FB;
inline constexpr std::uint32_t KP_BYTES_PROCESSED = 0x800000FD;
inline constexpr std::uint32_t KP_STORE = 0x800000FF;  ///< `AT_SYMMETRIC`.

// Values of `KP_MODE`.
inline constexpr std::uint32_t CRYPT_MODE_CBC = 1;
inline constexpr std::uint32_t CRYPT_MODE_ECB = 2;
inline constexpr std::uint32_t CRYPT_MODE_OFB = 3;  ///< The counter mode, for GOST 28147-89.
inline constexpr std::uint32_t CRYPT_MODE_CFB = 4;
inline constexpr std::uint32_t CRYPT_MODE_CBC_MESHED = 31;
inline constexpr std::uint32_t CRYPT_MODE_CTR_ACPKM = 32;
inline constexpr std::uint32_t CRYPT_MODE_MGM = 33;
inline constexpr std::uint32_t CRYPT_MODE_GCM = 34;  ///< For AES.
inline constexpr std::uint32_t CRYPT_MODE_CTR_ACPKM_OMAC = 35;

// Values of `KP_PADDING`.
inline constexpr std::uint32_t PKCS5_PADDING = 1;
inline constexpr std::uint32_t RANDOM_PADDING = 2;
inline constexpr std::uint32_t ZERO_PADDING = 3;
inline constexpr std::uint32_t ISO10126_PADDING = 4;
inline constexpr std::uint32_t ANSI_X923_PADDING = 5;
inline constexpr std::uint32_t TLS_PADDING = 6;
inline constexpr std::uint32_t ISO7816_PADDING = 7;

// Hashes.
inline constexpr std::uint32_t HP_ALGID = 1;
inline constexpr std::uint32_t HP_HASHVAL = 2;           ///< Bytes. Reading or setting it finishes the hash.
inline constexpr std::uint32_t HP_HASHSIZE = 4;          ///< In bytes. It can be set for a MAC and a PRF.
inline constexpr std::uint32_t HP_OPEN = 11;             ///< 0 begins the next message.
inline constexpr std::uint32_t HP_PBKDF2_SALT = 23;      ///< `CRYPT_DATA_BLOB`.
inline constexpr std::uint32_t HP_PBKDF2_PASSWORD = 24;  ///< `CRYPT_DATA_BLOB`.
inline constexpr std::uint32_t HP_PBKDF2_COUNT = 25;

/// How much a session key has processed.
struct CRYPT_LOAD_COUNTERS {
  std::uint64_t messageBytes;
  std::uint64_t reserved1;
  std::uint64_t totalBytes;
  std::uint64_t totalBlocks;
  std::uint64_t reserved2;
};

struct CRYPT_EXTENSION {
  const char* oid;
  CRYPT_DATA_BLOB value;
};

struct CRYPT_RANDOM_SOURCE {
  char nickname[256];
  char name[256];
  std::int32_t level;
  std::uint32_t testPassed;
};

/// The value of `PP_CONTAINER_PARAMETER` begins with this; `size` bytes follow.
struct CRYPT_CONTAINER_PARAMETER {
  std::uint32_t type;
  std::uint32_t size;
};

/// What a `CRYPT_PIN_DESCRIPTOR` holds.
enum CRYPT_PIN_TYPE : std::uint8_t {
  CRYPT_PIN_TEXT = 0,
  CRYPT_PIN_CONTAINER = 1,  ///< The open container of another context protects this one.
  CRYPT_PIN_SPLIT = 2,
  CRYPT_PIN_ASK = 4,   ///< Through a window.
  CRYPT_PIN_NONE = 5,  ///< Setting it forgets the PIN; changing to it removes the PIN.
  CRYPT_PIN_WINDOW_ANSWER = 8,
  CRYPT_PIN_SPLIT_VIRTUAL = 9,
  CRYPT_PIN_SPLIT_PARTS = 10,  ///< As `CRYPT_PIN_SPLIT`.
};

/// The containers that hold the parts of a split key.
struct CRYPT_SPLIT_PARTS {
  std::uint16_t count;
  std::uint16_t threshold;
  const std::uint32_t* contexts;  ///< `count` handles; 0 for a part that is not at hand.
};

/// What a window that lives outside the provider has to say.
struct CRYPT_WINDOW_ANSWER {
  std::uint8_t kind;
  void* window;
  const void* answer;
};

/// The protection that `PP_SET_PIN` presents and `PP_CHANGE_PIN` installs: `{CRYPT_PIN_TEXT, {"1234"}}`.
struct CRYPT_PIN_DESCRIPTOR {
  CRYPT_PIN_TYPE type;
  union {
    const char* text;
    HCRYPTPROV context;
    CRYPT_SPLIT_PARTS parts;
    CRYPT_WINDOW_ANSWER window;
  };
};
