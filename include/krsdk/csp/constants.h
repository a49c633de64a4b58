#pragma once

#include <cstdint>

// Provider types.
inline constexpr std::uint32_t PROV_RSA_FULL = 1;
inline constexpr std::uint32_t PROV_ECDSA_FULL = 16;
inline constexpr std::uint32_t PROV_RSA_AES = 24;
inline constexpr std::uint32_t PROV_EDDSA = 32;
inline constexpr std::uint32_t PROV_GOST_2001 = 75;
inline constexpr std::uint32_t PROV_GOST_2012_256 = 80;
inline constexpr std::uint32_t PROV_GOST_2012_512 = 81;

// Flags of `CryptAcquireContextA`. Without any, it opens the named container.
inline constexpr std::uint32_t CRYPT_NEWKEYSET = 0x08;
inline constexpr std::uint32_t CRYPT_DELETEKEYSET = 0x10;
inline constexpr std::uint32_t CRYPT_MACHINE_KEYSET = 0x20;
inline constexpr std::uint32_t CRYPT_SILENT = 0x40;               ///< No window may be shown.
inline constexpr std::uint32_t CRYPT_VERIFYCONTEXT = 0xF0000000;  ///< A context without a container.
/// Without a name and without a default container, the context stands for the carrier itself.
inline constexpr std::uint32_t CRYPT_DEFAULT_CONTAINER_OPTIONAL = 0x80;
inline constexpr std::uint32_t CRYPT_CHOOSE_CARRIER = 0x40000;      ///< The user chooses the carrier in a window.
inline constexpr std::uint32_t CRYPT_PRIVATE_PINS = 0x200000;       ///< No PIN enters the provider-wide cache.
inline constexpr std::uint32_t CRYPT_PRIVATE_CONTAINER = 0x400000;  ///< Nor is the open container shared.

// Key specs: the slots of a container.
inline constexpr std::uint32_t AT_KEYEXCHANGE = 1;
inline constexpr std::uint32_t AT_SIGNATURE = 2;
inline constexpr std::uint32_t AT_UECSYMMETRIC = 0x80000004;  ///< The master key, under its container's use counter.
inline constexpr std::uint32_t AT_SYMMETRIC = 0x80000005;     ///< A master key, kept in place of the key pairs.

// Flags of the calls that make a key.
inline constexpr std::uint32_t CRYPT_EXPORTABLE = 0x01;
inline constexpr std::uint32_t CRYPT_USER_PROTECTED = 0x02;
inline constexpr std::uint32_t CRYPT_NO_SALT = 0x10;
inline constexpr std::uint32_t CRYPT_NOKEYWLOCK = 0x40;           ///< `CryptImportKey` only reads the import key.
inline constexpr std::uint32_t CRYPT_AGREEMENT_ALLOWED = 0x2000;  ///< A signature key that may also agree keys.
inline constexpr std::uint32_t CRYPT_USER_PROTECTED_STRONG = 0x8000;

// Flags of `CryptGenKey` and `CryptDeriveKey` for a session key.
inline constexpr std::uint32_t CRYPT_COPY_HASH_KEY = 0x20;  ///< Gives a copy of the key of a MAC or an HMAC.
inline constexpr std::uint32_t CRYPT_PREGEN = 0x40;
inline constexpr std::uint32_t CRYPT_UPPER_HALF = 0x200;  ///< Takes the last 32 bytes of a value of 64.

// Flags of `CryptExportKey` and `CryptImportKey`.
inline constexpr std::uint32_t CRYPT_NO_PARAMETERS = 0x20;  ///< A public key leaves its parameters to the import key.
inline constexpr std::uint32_t CRYPT_LOAD_SECRET = 0x80;    ///< A public key is computed from the private one.
inline constexpr std::uint32_t CRYPT_SUBTRACT_POINTS =
    0x400;  ///< Two public keys give their difference, not their sum.
inline constexpr std::uint32_t CRYPT_COMPRESSED_POINT = 0x800;
inline constexpr std::uint32_t CRYPT_NO_TAG = 0x10000000;  ///< An MGM blob without its tag.

// A flag of `CryptSetKeyParam`: `KP_AUTH_TAG` is compared when the next decryption ends, and not at once.
inline constexpr std::uint32_t CRYPT_EXPECTED_TAG = 0x100;

// Bits of `KP_PERMISSIONS`.
inline constexpr std::uint32_t CRYPT_ENCRYPT = 0x01;
inline constexpr std::uint32_t CRYPT_DECRYPT = 0x02;
inline constexpr std::uint32_t CRYPT_EXPORT = 0x04;
inline constexpr std::uint32_t CRYPT_READ = 0x08;
inline constexpr std::uint32_t CRYPT_WRITE = 0x10;
inline constexpr std::uint32_t CRYPT_MAC = 0x20;
inline constexpr std::uint32_t CRYPT_EXPORT_KEY = 0x40;
inline constexpr std::uint32_t CRYPT_IMPORT_KEY = 0x80;
inline constexpr std::uint32_t CRYPT_ARCHIVE = 0x100;

// Flags of the provider parameters that enumerate.
inline constexpr std::uint32_t CRYPT_FIRST = 0x01;
inline constexpr std::uint32_t CRYPT_NEXT = 0x02;

// Key blob types.
inline constexpr std::uint8_t SIMPLEBLOB = 0x01;
inline constexpr std::uint8_t PUBLICKEYBLOB = 0x06;
inline constexpr std::uint8_t PRIVATEKEYBLOB = 0x07;
inline constexpr std::uint8_t PLAINTEXTKEYBLOB = 0x08;
inline constexpr std::uint8_t OPAQUEKEYBLOB = 0x09;
inline constexpr std::uint8_t PUBLICKEYBLOBEX = 0x0A;
inline constexpr std::uint8_t PKCS1KEYBLOB = 0x18;
inline constexpr std::uint8_t PKCS8KEYBLOB = 0x19;
inline constexpr std::uint8_t DIVERSKEYBLOB = 0x70;
inline constexpr std::uint8_t KDF_TREE_DIVERSBLOB = 0x72;

// The version of a GOST key blob, and the magic words that follow its header.
inline constexpr std::uint8_t kGostBlobVersion = 0x20;
inline constexpr std::uint32_t kSessionKeyMagic = 0x374A51FD;
inline constexpr std::uint32_t kKeyPairMagic = 0x3147414D;  ///< "MAG1"
inline constexpr std::uint32_t kCurve25519Magic = 0x374A5200;
inline constexpr std::uint32_t kDiversMagic = 0x31564944;  ///< "DIV1"

// Encodings, and the structures that `CryptEncodeObject` and `CryptDecodeObject` know.
inline constexpr std::uint32_t X509_ASN_ENCODING = 0x00000001;
inline constexpr std::uint32_t PKCS_7_ASN_ENCODING = 0x00010000;
inline constexpr std::uint32_t X509_PUBLIC_KEY_INFO = 8;
