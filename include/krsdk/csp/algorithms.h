#pragma once

#include <cstdint>

/// Names an algorithm, and with it the kind of a key or a hash. Bits 13 to 15 are its class.
using ALG_ID = std::uint32_t;

// GOST hashes.
inline constexpr ALG_ID CALG_GR3411 = 0x801E;
inline constexpr ALG_ID CALG_GR3411_2012_256 = 0x8021;
inline constexpr ALG_ID CALG_GR3411_2012_512 = 0x8022;

// Foreign hashes.
inline constexpr ALG_ID CALG_MD5 = 0x8003;
inline constexpr ALG_ID CALG_SHA1 = 0x8004;
inline constexpr ALG_ID CALG_MDC2 = 0x811E;
inline constexpr ALG_ID CALG_SHA_224 = 0x811D;
inline constexpr ALG_ID CALG_SHA_256 = 0x800C;
inline constexpr ALG_ID CALG_SHA_384 = 0x800D;
inline constexpr ALG_ID CALG_SHA_512 = 0x800E;
inline constexpr ALG_ID CALG_SHA3_224 = 0x804D;
inline constexpr ALG_ID CALG_SHA3_256 = 0x804E;
inline constexpr ALG_ID CALG_SHA3_384 = 0x804F;
inline constexpr ALG_ID CALG_SHA3_512 = 0x8050;

// Message authentication.
inline constexpr ALG_ID CALG_GR3411_HMAC = 0x8027;
inline constexpr ALG_ID CALG_GR3411_HMAC34 = 0x8028;
inline constexpr ALG_ID CALG_GR3411_2012_256_HMAC = 0x8034;
inline constexpr ALG_ID CALG_GR3411_2012_512_HMAC = 0x8035;
inline constexpr ALG_ID CALG_GR3411_HMAC_FIXEDKEY = 0x8037;
inline constexpr ALG_ID CALG_GR3411_2012_256_HMAC_FIXEDKEY = 0x8038;
inline constexpr ALG_ID CALG_GR3411_2012_512_HMAC_FIXEDKEY = 0x8039;
inline constexpr ALG_ID CALG_G28147_MAC = 0x801F;
inline constexpr ALG_ID CALG_GR3413_2015_M_IMIT = 0x803C;
inline constexpr ALG_ID CALG_GR3413_2015_K_IMIT = 0x803D;
inline constexpr ALG_ID CALG_CMAC = 0x803E;
inline constexpr ALG_ID CALG_MGM_AUTH = 0x8041;
inline constexpr ALG_ID CALG_ANSI_X9_19_MAC = 0x8042;
inline constexpr ALG_ID CALG_G28147_CHV = 0x601F;

// Hash objects from which keys are derived.
inline constexpr ALG_ID CALG_PBKDF2_2012_512 = 0x803A;
inline constexpr ALG_ID CALG_PBKDF2_2012_256 = 0x803B;
inline constexpr ALG_ID CALG_PBKDF2 = 0x803F;
inline constexpr ALG_ID CALG_PBKDF2_94_256 = 0x8040;
inline constexpr ALG_ID CALG_GR3411_PRFKEYMAT = 0x804A;
inline constexpr ALG_ID CALG_GR3411_2012_256_PRFKEYMAT = 0x804B;
inline constexpr ALG_ID CALG_GR3411_2012_512_PRFKEYMAT = 0x804C;
inline constexpr ALG_ID CALG_FOREIGN_PRFKEYMAT = 0x8053;
inline constexpr ALG_ID CALG_UECMASTER_DIVERS = 0x802F;
inline constexpr ALG_ID CALG_HASH_VALUE_STORAGE = 0x8051;
inline constexpr ALG_ID CALG_ANSI_X963_KDF = 0x8052;
inline constexpr ALG_ID CALG_NO_HASH = 0x8054;
inline constexpr ALG_ID CALG_HASH_TO_CURVE = 0x8055;
inline constexpr ALG_ID CALG_HASH_TO_FIELD = 0x8056;
inline constexpr ALG_ID CALG_SHAREDKEY_HASH = 0x9032;
inline constexpr ALG_ID CALG_FITTINGKEY_HASH = 0x9033;

// GOST symmetric keys.
inline constexpr ALG_ID CALG_G28147 = 0x661E;
inline constexpr ALG_ID CALG_SYMMETRIC_512 = 0x6622;
inline constexpr ALG_ID CALG_GR3412_2015_M = 0x6630;
inline constexpr ALG_ID CALG_GR3412_2015_K = 0x6631;
inline constexpr ALG_ID CALG_GOST_GENERIC_SECRET = 0x6616;
inline constexpr ALG_ID CALG_UECSYMMETRIC = 0xC62E;
inline constexpr ALG_ID CALG_UECSYMMETRIC_EPHEM = 0xC62F;

// Foreign symmetric keys.
inline constexpr ALG_ID CALG_DES = 0x6601;
inline constexpr ALG_ID CALG_RC2 = 0x6602;
inline constexpr ALG_ID CALG_3DES = 0x6603;
inline constexpr ALG_ID CALG_3DES_112 = 0x6609;
inline constexpr ALG_ID CALG_AES_128 = 0x660E;
inline constexpr ALG_ID CALG_AES_192 = 0x660F;
inline constexpr ALG_ID CALG_AES_256 = 0x6610;
inline constexpr ALG_ID CALG_RC4 = 0x6801;
inline constexpr ALG_ID CALG_GENERIC_SECRET = 0x6615;
inline constexpr ALG_ID CALG_HYBRID_SECRET = 0x6617;

// Key-encryption keys, by the wrap that they serve.
inline constexpr ALG_ID CALG_RUR_EXPORT = 0x661F;
inline constexpr ALG_ID CALG_SIMPLE_EXPORT = 0x6620;
inline constexpr ALG_ID CALG_RUR12_EXPORT = 0x6621;
inline constexpr ALG_ID CALG_KEXP_2015_M = 0x6624;
inline constexpr ALG_ID CALG_KEXP_2015_K = 0x6625;
inline constexpr ALG_ID CALG_MGM_EXPORT_M = 0x6629;
inline constexpr ALG_ID CALG_MGM_EXPORT_K = 0x662A;
inline constexpr ALG_ID CALG_SIMPLE_EXPORT_M = 0x6657;
inline constexpr ALG_ID CALG_SIMPLE_EXPORT_K = 0x6658;
inline constexpr ALG_ID CALG_RUR_AGREEDKEY_DH = 0xA621;

// Key diversification.
inline constexpr ALG_ID CALG_RUR_DIVERS = 0x6626;
inline constexpr ALG_ID CALG_RIC_DIVERS = 0x6628;
inline constexpr ALG_ID CALG_RUR12_DIVERS = 0x662D;
inline constexpr ALG_ID CALG_KDF_TREE_GOSTR3411_2012_256 = 0x6623;
inline constexpr ALG_ID CALG_KDF_TREE_HMAC_SHA_256 = 0x6643;

// GOST R 34.10 signature keys.
inline constexpr ALG_ID CALG_GR3410EL = 0x2E23;
inline constexpr ALG_ID CALG_GR3410_12_256 = 0x2E49;
inline constexpr ALG_ID CALG_GR3410_12_512 = 0x2E3D;

// GOST R 34.10 exchange keys: stored (SF) and ephemeral.
inline constexpr ALG_ID CALG_DH_EL_SF = 0xAA24;
inline constexpr ALG_ID CALG_DH_EL_EPHEM = 0xAA25;
inline constexpr ALG_ID CALG_DH_GR3410_12_256_SF = 0xAA46;
inline constexpr ALG_ID CALG_DH_GR3410_12_256_EPHEM = 0xAA47;
inline constexpr ALG_ID CALG_DH_GR3410_12_512_SF = 0xAA42;
inline constexpr ALG_ID CALG_DH_GR3410_12_512_EPHEM = 0xAA43;
inline constexpr ALG_ID CALG_GR3410_94_ESDH = 0xAA27;
inline constexpr ALG_ID CALG_GR3410_01_ESDH = 0xAA28;
inline constexpr ALG_ID CALG_GR3410_12_256_ESDH = 0xAA48;
inline constexpr ALG_ID CALG_GR3410_12_512_ESDH = 0xAA3F;

// Foreign key pairs.
inline constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
inline constexpr ALG_ID CALG_RSA_KEYX = 0xA400;
inline constexpr ALG_ID CALG_ECDSA = 0x2203;
inline constexpr ALG_ID CALG_ED25519 = 0x2220;
inline constexpr ALG_ID CALG_X25519 = 0xAA20;
inline constexpr ALG_ID CALG_X25519_EPHEM = 0xAA21;
inline constexpr ALG_ID CALG_ECDH = 0xAA05;
inline constexpr ALG_ID CALG_ECDH_EPHEM = 0xAE06;

// TLS.
inline constexpr ALG_ID CALG_TLS1_MASTER = 0x4C06;
inline constexpr ALG_ID CALG_TLS1PRF_2012_256 = 0x8031;
inline constexpr ALG_ID CALG_TLS1_MASTER_HASH = 0x8020;
inline constexpr ALG_ID CALG_TLS1_MASTER_HASH_2012_256 = 0x8036;
inline constexpr ALG_ID CALG_TLS1_MD5_XOR_SHA1 = 0x800F;
inline constexpr ALG_ID CALG_TLS1_MAC_KEY = 0x6C03;
inline constexpr ALG_ID CALG_TLS1_ENC_KEY = 0x6C07;
