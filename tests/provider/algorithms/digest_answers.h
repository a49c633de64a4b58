#pragma once

#include "provider/algorithms/digest.h"

namespace krsdk::test {

using csp::algorithms::DigestAlgorithm;

/// In memory order: the reverse of the numbers that the RFCs print.
struct DigestAnswer {
  const char* source;
  DigestAlgorithm algorithm;
  const char* message;
  const char* digest;
};

inline constexpr DigestAnswer kDigestAnswers[] = {
    {"RFC 6986, section 10.1.1", DigestAlgorithm::Streebog512,
     "303132333435363738393031323334353637383930313233343536373839303132333435363738393031323334353637"
     "383930313233343536373839303132",
     "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa00ad30f8767b3a82384c6574f024c311"
     "e2a481332b08ef7f41797891c1646f48"},
    {"RFC 6986, section 10.1.2", DigestAlgorithm::Streebog256,
     "303132333435363738393031323334353637383930313233343536373839303132333435363738393031323334353637"
     "383930313233343536373839303132",
     "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"},
    {"RFC 6986, section 10.2.1", DigestAlgorithm::Streebog512,
     "d1e520e2e5f2f0e82c20d1f2f0e8e1eee6e820e2edf3f6e82c20e2e5fef2fa20f120eceef0ff20f1f2f0e5ebe0ece820"
     "ede020f5f0e0e1f0fbff20efebfaeafb20c8e3eef0e5e2fb",
     "1e88e62226bfca6f9994f1f2d51569e0daf8475a3b0fe61a5300eee46d961376035fe83549ada2b8620fcd7c496ce5b3"
     "3f0cb9dddc2b6460143b03dabac9fb28"},
    {"RFC 6986, section 10.2.2", DigestAlgorithm::Streebog256,
     "d1e520e2e5f2f0e82c20d1f2f0e8e1eee6e820e2edf3f6e82c20e2e5fef2fa20f120eceef0ff20f1f2f0e5ebe0ece820"
     "ede020f5f0e0e1f0fbff20efebfaeafb20c8e3eef0e5e2fb",
     "9dd2fe4e90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50"},
    {"RFC 5831, section 7.3.1", DigestAlgorithm::Gost94TestSet,
     "54686973206973206d6573736167652c206c656e6774683d3332206279746573",
     "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa"},
    {"RFC 5831, section 7.3.2", DigestAlgorithm::Gost94TestSet,
     "537570706f736520746865206f726967696e616c206d65737361676520686173206c656e677468203d20353020627974"
     "6573",
     "471aba57a60a770d3a76130635c1fbea4ef14de51f78b4ae57dd893b62f55208"},
};

struct HmacAnswer {
  const char* source;
  DigestAlgorithm algorithm;
  const char* key;
  const char* message;
  const char* mac;
};

inline constexpr HmacAnswer kHmacAnswers[] = {
    {"RFC 7836, appendix B, example 1", DigestAlgorithm::Streebog256,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "0126bdb87800af214341456563780100",
     "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9"},
    {"RFC 7836, appendix B, example 2", DigestAlgorithm::Streebog512,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "0126bdb87800af214341456563780100",
     "a59bab22ecae19c65fbde6e5f4e9f5d8549d31f037f9df9b905500e171923a773d5f1530f2ed7e964cb2eedc29e9ad2f"
     "3afe93b2814f79f5000ffc0366c251e6"},
};

/// With a counter of one byte.
struct KdfTreeAnswer {
  const char* source;
  const char* key;
  const char* label;
  const char* seed;
  const char* output;
};

inline constexpr KdfTreeAnswer kKdfTreeAnswers[] = {
    {"RFC 7836, appendix B, example 9", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "26bdb878",
     "af21434145656378", "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9"},
    {"RFC 7836, appendix B, example 10", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "26bdb878",
     "af21434145656378",
     "22b6837845c6bef65ea71672b265831086d3c76aebe6dae91cad51d83f79d16b074c9330599d7f8d712fca54392f4ddd"
     "e93751206b3584c8f43f9e6dc51531f9"},
    {"RFC 9189, appendix A.1.3.1", "1e585490e865ffd18f18d7c0a04d0ee84f1a5d797cefada01b1e3b7fdb90e029",
     "6b64662074726565", "a583aeefdb67c7f4",
     "2d8ba8c84cb232ff41f10c3ad924134223254f71e5696d3d29c3e4c9daa6b293849eb6340bffae6928a3c3e4ff92eccb"
     "1e8f0cf7a188368e6b748e52ea378b0c"},
};

/// Over HMAC-Streebog-512.
struct Pbkdf2Answer {
  const char* source;
  const char* password;
  const char* salt;
  std::uint32_t iterations;
  const char* output;
};

inline constexpr Pbkdf2Answer kPbkdf2Answers[] = {
    {"RFC 9337, appendix A", "70617373776f7264", "73616c74", 1,
     "64770af7f748c3b1c9ac831dbcfd85c26111b30a8a657ddc3056b80ca73e040d2854fd36811f6d825cc4ab66ec0a68a4"
     "90a9e5cf5156b3a2b7eecddbf9a16b47"},
    {"RFC 9337, appendix A", "70617373776f7264", "73616c74", 2,
     "5a585bafdfbb6e8830d6d68aa3b43ac00d2e4aebce01c9b31c2caed56f0236d4d34b2b8fbd2c4e89d54d46f50e47d45b"
     "bac301571743119e8d3c42ba66d348de"},
    {"RFC 9337, appendix A", "70617373776f7264", "73616c74", 4096,
     "e52deb9a2d2aaff4e2ac9d47a41f34c20376591c67807f0477e32549dc341bc7867c09841b6d58e29d0347c996301d55"
     "df0d34e47cf68f4e3c2cdaf1d9ab86c3"},
    {"RFC 9337, appendix A", "70617373776f726450415353574f524470617373776f7264",
     "73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c5473616c74", 4096,
     "b2d8f1245fc4d29274802057e4b54e0a0753aa22fc53760b301cf008679e58fe4bee9addcae99ba2b0b20f431a9c5e50"
     "f395c89387d0945aedeca6eb4015dfc2bd2421ee9bb71183ba882ceebfef259f33f9e27dc6178cb89dc37428cf9cc52a"
     "2baa2d3a"},
    {"RFC 9337, appendix A", "7061737300776f7264", "7361006c74", 4096,
     "50df062885b69801a3c10248eb0a27ab6e522ffeb20c991c660f001475d73a4e167f782c18e97e92976d9c1d970831ea"
     "78ccb879f67068cdac1910740844e830"},
};

}  // namespace krsdk::test
