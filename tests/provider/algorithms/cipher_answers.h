#pragma once

#include "provider/algorithms/modes.h"

namespace krsdk::test {

using csp::algorithms::CipherAlgorithm;
using csp::algorithms::Mode;

struct ModeAnswer {
  const char* source;
  CipherAlgorithm cipher;
  Mode mode;
  std::uint32_t section_blocks;
  const char* key;
  const char* iv;
  const char* plaintext;
  const char* ciphertext;
};

inline constexpr ModeAnswer kModeAnswers[] = {
    {"GOST R 34.13-2015, appendix A.1.1", CipherAlgorithm::Kuznyechik, Mode::Ecb, 0,
     "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef", "",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899aabbcceeff0a0011",
     "7f679d90bebc24305a468d42b9d4edcdb429912c6e0032f9285452d76718d08bf0ca33549d247ceef3f5a5313bd4b157"
     "d0b09ccde830b9eb3a02c4c5aa8ada98"},
    {"GOST R 34.13-2015, appendix A.1.2", CipherAlgorithm::Kuznyechik, Mode::Ctr, 0,
     "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef", "1234567890abcef0",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899aabbcceeff0a0011",
     "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4a5eae88be6356ed3d5e877f13564a3a5"
     "cb91fab1f20cbab6d1c6d15820bdba73"},
    {"GOST R 34.13-2015, appendix A.1.3", CipherAlgorithm::Kuznyechik, Mode::Ofb, 0,
     "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef",
     "1234567890abcef0a1b2c3d4e5f0011223344556677889901213141516171819",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899aabbcceeff0a0011",
     "81800a59b1842b24ff1f795e897abd95ed5b47a7048cfab48fb521369d9326bf66a257ac3ca0b8b1c80fe7fc10288a13"
     "203ebbc066138660a0292243f6903150"},
    {"GOST R 34.13-2015, appendix A.1.4", CipherAlgorithm::Kuznyechik, Mode::Cbc, 0,
     "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef",
     "1234567890abcef0a1b2c3d4e5f0011223344556677889901213141516171819",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899aabbcceeff0a0011",
     "689972d4a085fa4d90e52e3d6d7dcc272826e661b478eca6af1e8e448d5ea5acfe7babf1e91999e85640e8b0f49d90d0"
     "167688065a895c631a2d9a1560b63970"},
    {"GOST R 34.13-2015, appendix A.1.5", CipherAlgorithm::Kuznyechik, Mode::Cfb, 0,
     "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef",
     "1234567890abcef0a1b2c3d4e5f0011223344556677889901213141516171819",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899aabbcceeff0a0011",
     "81800a59b1842b24ff1f795e897abd95ed5b47a7048cfab48fb521369d9326bf79f2a8eb5cc68d38842d264e97a238b5"
     "4ffebecd4e922de6c75bd9dd44fbf4d1"},
    {"GOST R 34.13-2015, appendix A.2.1", CipherAlgorithm::Magma, Mode::Ecb, 0,
     "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "",
     "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41",
     "2b073f0494f372a0de70e715d3556e4811d8d9e9eacfbc1e7c68260996c67efb"},
    {"GOST R 34.13-2015, appendix A.2.2", CipherAlgorithm::Magma, Mode::Ctr, 0,
     "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "12345678",
     "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41",
     "4e98110c97b7b93c3e250d93d6e85d69136d868807b2dbef568eb680ab52a12d"},
    {"GOST R 34.13-2015, appendix A.2.3", CipherAlgorithm::Magma, Mode::Ofb, 0,
     "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "1234567890abcdef234567890abcdef1",
     "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41",
     "db37e0e266903c830d46644c1f9a089ca0f83062430e327ec824efb8bd4fdb05"},
    {"GOST R 34.13-2015, appendix A.2.4", CipherAlgorithm::Magma, Mode::Cbc, 0,
     "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "1234567890abcdef234567890abcdef134567890abcdef12",
     "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41",
     "96d1b05eea683919aff76129abb937b95058b4a1c4bc001920b78b1a7cd7e667"},
    {"GOST R 34.13-2015, appendix A.2.5", CipherAlgorithm::Magma, Mode::Cfb, 0,
     "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "1234567890abcdef234567890abcdef1",
     "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41",
     "db37e0e266903c830d46644c1f9a089c24bdd2035315d38bbcc0321421075505"},
    {"RFC 8645, appendix A.2.1", CipherAlgorithm::Aes, Mode::Ctr, 2,
     "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef", "1234567890abcef0",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899aabbcceeff0a001133445566778899aabbcceeff0a001122445566778899aabbcceeff0a00112233"
     "5566778899aabbcceeff0a0011223344",
     "ec5ccbde8c18d3b8725668d0a737f4581989e74232629d60997de24bc0e39fb8f5aaba0be364f053eef0bc15c2764cea"
     "9e7cc376bd8719c9770fca2de2a37cb55b2b771bf83a0517be042d8228fe2a95844e9f08fdf7b8944cb7aab7de3c67b4"
     "56b843fc3231de46d5ab14f8ac09c739"},
    {"R 1323565.1.017-2018, appendix A", CipherAlgorithm::Magma, Mode::Ctr, 2,
     "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef", "12345678",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899",
     "2ab81deeeb1e4cab68e104c4bd6b94eac72c67af6c2e5b6b0eafb61770f1b32ea1ae71149eed1382abd467180672ec6f"
     "84a2f15b3fca72c1"},
    {"R 1323565.1.017-2018, appendix A", CipherAlgorithm::Kuznyechik, Mode::Ctr, 2,
     "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef", "1234567890abcef0",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899aabbcceeff0a001133445566778899aabbcceeff0a001122445566778899aabbcceeff0a00112233"
     "5566778899aabbcceeff0a0011223344",
     "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee44bceeb8f646f4c55001706275e85e800"
     "587c4df568d094393e4834afd0805046cf30f57686aeece11cfc6c316b8a896edffd07ec813636460c4f3b743423163e"
     "6409a9c282fac8d469d221e7fbd6de5d"},
};

/// A short MAC is the start of the full one.
struct OmacAnswer {
  const char* source;
  CipherAlgorithm cipher;
  const char* key;
  const char* message;
  const char* mac;
};

inline constexpr OmacAnswer kOmacAnswers[] = {
    {"GOST R 34.13-2015, appendix A.1.6", CipherAlgorithm::Kuznyechik,
     "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899aabbcceeff0a0011",
     "336f4d296059fbe3"},
    {"GOST R 34.13-2015, appendix A.2.6", CipherAlgorithm::Magma,
     "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41", "154e7210"},
    {"RFC 9189, appendix A.1.2.1, record 0", CipherAlgorithm::Magma,
     "19a76ed30f4d6d1f5b7263ec491ad83817c0b57d8a0356127140fb4f7425494d", "0000000000000000170303000700000000000000",
     "f33eb6896fece286"},
    {"RFC 9189, appendix A.1.2.2, record 0", CipherAlgorithm::Kuznyechik,
     "19a76ed30f4d6d1f5b7263ec491ad83817c0b57d8a0356127140fb4f7425494d",
     "0000000000000000170303000f000000000000000000000000000000", "fd1719dd950837eb7c7bb8f500379981"},
};

struct MgmAnswer {
  const char* source;
  CipherAlgorithm cipher;
  const char* key;
  const char* nonce;
  const char* associated_data;
  const char* plaintext;
  const char* ciphertext;
  const char* tag;
};

inline constexpr MgmAnswer kMgmAnswers[] = {
    {"RFC 9058, appendix A.1.1", CipherAlgorithm::Kuznyechik,
     "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef", "1122334455667700ffeeddccbbaa9988",
     "0202020202020202010101010101010104040404040404040303030303030303ea0505050505050505",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899aabbcceeff0a0011aabbcc",
     "a9757b8147956e9055b8a33de89f42fc8075d2212bf9fd5bd3f7069aadc16b39497ab15915a6ba85936b5d0ea9f6851c"
     "c60c14d4d3f883d0ab94420695c76deb2c7552",
     "cf5d656f40c34f5c46e8bb0e29fcdb4c"},
    {"RFC 9058, appendix A.1.2", CipherAlgorithm::Kuznyechik,
     "99aabbccddeeff0011223344556677fedcba98765432100123456789abcdef88", "1122334455667700ffeeddccbbaa9988",
     "01010101010101010101010101010101", "", "", "7901e9ea2085cd247ed249695f9f8a85"},
    {"RFC 9058, appendix A.2.1", CipherAlgorithm::Magma,
     "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "12def06b3c130a59",
     "01010101010101010202020202020202030303030303030304040404040404040505050505050505ea",
     "ffeeddccbbaa998811223344556677008899aabbcceeff0a001122334455667799aabbcceeff0a001122334455667788"
     "aabbcceeff0a00112233445566778899aabbcc",
     "c795066c5f9ea03b85113342459185ae1f2e00d6bf2b785d940470b8bb9c8e7d9a5dd3731f7ddc70ec27cb0ace6fa576"
     "70f65c646abb75d547aa37c3bcb5c34e03bb9c",
     "a7928069aa10fd10"},
    {"RFC 9058, appendix A.2.2", CipherAlgorithm::Magma,
     "99aabbccddeeff0011223344556677fedcba98765432100123456789abcdef88", "0077665544332211", "", "22334455667700ff",
     "6a95e1426b259d4e", "334ee270450bec9e"},
};

struct Kexp15Answer {
  const char* source;
  CipherAlgorithm cipher;
  const char* keys;
  const char* iv;
  const char* secret;
  const char* exported;
};

inline constexpr Kexp15Answer kKexp15Answers[] = {
    {"RFC 9189, appendix A.1.3.1", CipherAlgorithm::Magma,
     "2d8ba8c84cb232ff41f10c3ad924134223254f71e5696d3d29c3e4c9daa6b293849eb6340bffae6928a3c3e4ff92eccb"
     "1e8f0cf7a188368e6b748e52ea378b0c",
     "214a6a29", "a5576ce7924a24f58113808dbd9ef856f5bdc3b183ce5dadca36a53aa077651d",
     "d7f0f0422367867b25fa4233a954f58bde92e9c9bbfb8816c99f15e6398722a0b2b7bfe8493e9a5c"},
    {"RFC 9189, appendix A.1.3.2", CipherAlgorithm::Kuznyechik,
     "7dac56e48a4dc170faa8fcbae20db845450cccc4c6328bdc8d01157cefa2a5f11f1cbad8866166f01ffaab0152e24bf4"
     "609d5f46a5c899c787900d08b9fcad24",
     "214a6a298e99e325", "a5576ce7924a24f58113808dbd9ef856f5bdc3b183ce5dadca36a53aa077651d",
     "250d1b67a270ab04d3f65418e1d380b4cb945f0a3dca51500cf3a1bef37f76c07341a9839ccf6cba7189da61eb67176c"},
};

/// Under the S-box 1.2.643.7.1.2.5.1.1. The KEK comes from the key by the KDF, or by RFC 4357, section 6.5.
struct KeyWrapAnswer {
  const char* source;
  bool by_kdf;
  const char* key;
  const char* ukm;
  const char* kek;
  const char* secret;
  const char* wrapped;
};

inline constexpr KeyWrapAnswer kKeyWrapAnswers[] = {
    {"RFC 7836, appendix B, example 11", true, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "af21434145656378", "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9",
     "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f",
     "d15547f8ee85121bc87d4b1027d26027ecc071bba6e72f3fec6f620f56834c5abe33f052"},
    {"RFC 9189, appendix A.2.2", false, "3fd999d1684a15cc9bdd5a35067af69817150022e09554ac791a60f161f55349",
     "fbf39d10e800af70", "6f8c688cad30b8d72e1700ec4e4e7dafec0e0c97cd72f3e8cbe36dd5d295edeb",
     "ce0dd6b6704212152be4695a7e89f64c8929a40dbf0a5a55c2ce002b06bab62f",
     "d622d167a5642e29525a295cb9f28f96f28b0efaa7d3a2bee149b01178c2dfd54c933657"},
};

}  // namespace krsdk::test
