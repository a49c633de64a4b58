#include "platform/base/byte_order.h"
#include "provider/containers/format/extensions_file.h"
#include "provider/containers/format/header_file.h"
#include "provider/containers/format/key_schema.h"
#include "provider/containers/format/small_files.h"
#include "provider/containers/format/token_schema.h"
#include "tests/support/bytes.h"
#include "tests/support/provider_test.h"

// The encodings here were derived by hand.

namespace krsdk::test {
namespace {

using namespace csp;

Bytes der(std::string spaced) {
  std::erase(spaced, ' ');
  return hex(spaced);
}

SecretBytes secret(std::string_view digits) { return SecretBytes{hex(digits)}; }

/// `input` decodes to a value whose encoding is `canonical`.
template <typename T>
void expectReadAs(const std::string& input, const std::string& canonical) {
  const auto value = der_decode<T>(der(input));
  ASSERT_TRUE(value) << input;
  EXPECT_EQ(hexString(der_encode(*value).value()), hexString(der(canonical)));
}

template <typename T>
void expectEncoding(const T& value, const std::string& encoding) {
  EXPECT_EQ(hexString(der_encode(value).value()), hexString(der(encoding)));
  expectReadAs<T>(encoding, encoding);
}

struct Schema : testing::Test {
  const AlgorithmIdentifier algorithm{"1.2.3"};  // 06022a03
  const Extensions oneExtension{{"1.2.4", true, {0xEE}}};

  const std::string classicContent =
      "3045 a00406022a03 160163 030206c0 3000 820401020304 a403030100 8501c1 8601c2 870161 a80616016c0401aa"
      "8a01f1 8b01f2 020102 ac0c300a06022a040101ff0401ee 8d0162";
  const std::string signedContent =
      "303b a00406022a03 0c00 030203c0 a109300406022a03040177 a2083000a00403020099 a3073000a1030401c2"
      "a40c300a06022a040101ff0401ee 850162";
};

TEST_F(Schema, ClassicHeader) {
  const GostKeyContainerContent content{
      .format_algorithm = algorithm,
      .container_name = "c",
      .attributes =
          {Flags<HeaderAttribute>{HeaderAttribute::PasswordProtected, HeaderAttribute::MirrorPair}.rawValue()},
      .password_check = countingBytes(4, 1),
      .secondary_key_parameters = CspPrivateKeyParameters{NamedBits{}},
      .primary_certificate = Bytes{0xC1},
      .secondary_certificate = Bytes{0xC2},
      .encryption_container_name = "a",
      .primary_certificate_link = CertificateLink{"l", {0xAA}},
      .primary_fingerprint = Bytes{0xF1},
      .secondary_fingerprint = Bytes{0xF2},
      .security_level = 2,
      .extensions = oneExtension,
      .secondary_encryption_container_name = "b"};
  expectEncoding(content, classicContent);
  expectEncoding(GostKeyContainer{{}, {0xAC}}, "300a 3005 030100 3000 0401ac");
  expectEncoding(CspPrivateKeyParameters{NamedBits{1 << 2}, algorithm}, "300a 03020520 a00406022a03");
}

TEST_F(Schema, SignedHeaders) {
  const TBSCspKeyHeader header{.format_algorithm = algorithm,
                               .attributes = {0b11, 5},
                               .auth_info = CspSoftAuthInfo{algorithm, {0x77}},
                               .primary_key_info = CspKeyInfo{{}, BitString{{0x99}}},
                               .secondary_key_info = CspKeyInfo{{}, Bytes{0xC2}},
                               .extensions = oneExtension,
                               .secondary_encryption_container_name = "b"};
  expectEncoding(header, signedContent);
  // A signature keeps its trailing zero bits.
  expectEncoding(CspKeyHeader{{}, algorithm, BitString{{0x80, 0}}}, "3012 30050c00030100 a00406022a03 8103008000");
  expectEncoding(CspSoftPassword{algorithm, {1}, {}}, "300b 300406022a03 040101 0400");

  expectEncoding(GostVirtualKeyPartInfo{"v", {200, 1, {"p"}}, {0x1D}, 3},
                 "3017 800176 a10c020200c80201013003160170 82011d 830103");
  expectEncoding(TBSCspVirtualKeyHeader{.attributes = {0b100, 6}, .security_level = 2, .auth_info = {algorithm}},
                 "3011 80020220 810102 a208300406022a030400");
}

TEST_F(Schema, KeyFiles) {
  expectEncoding(GostPrivateKeys{secret("a1"), secret("a2")}, "3006 0401a1 8001a2");
  expectEncoding(GostPrivateMasks{secret("bb"), SecretBytes{countingBytes(12)}, hex("c1c2c3c4")},
                 "3017 0401bb 040c000102030405060708090a0b 0404c1c2c3c4");
  expectEncoding(CspPrivateKeys{algorithm, secret("a1"), Bytes{0xB1}, algorithm, Bytes{0xC1}},
                 "3015 300406022a03 0401a1 8001b1 a10406022a03 8201c1");
  expectEncoding(CspPrivateKeysLengthParams{256, 0}, "3007 02020100 020100");
  expectEncoding(CspPrivateMasksProtectedParams{{1, {0xD1}}, Bytes{0xD2}}, "300b 30060201010401d1 8001d2");
  expectEncoding(ForeignPrivateMasks{secret("01"), secret("02"), {3}, Bytes{4}, Bytes{5}},
                 "300f 040101 040102 040103 800104 810105");
}

TEST_F(Schema, ForeignToken) {
  const KEKRecipientInfo recipient{.kekid = {{0x1D}}, .key_encryption_algorithm = algorithm, .encrypted_key = {0xEC}};
  const std::string recipients = "3113 a211 020104 300304011d 300406022a03 0401ec";
  const PKCS15KeyObject key{PKCS15KeyObject::Type::EcPrivateKey,
                            {{0x1E}, {1 << 2}, false, NamedBits{1}},
                            {.recipient_infos = {recipient}, .encrypted_content_info = {"1.2.4", algorithm, Bytes{9}}}};
  expectEncoding(PKCS15Token{0, {{{{0x1D}, algorithm}}}, {key}},
                 "3059 020100 a00d300b04011da006300406022a03 3045 a043 a041 a03f 3000 300e04011e0302052001010003020780"
                 "a12b 3029 a227 020102" +
                     recipients + "300d06022a04300406022a03800109");

  const Attributes attributes{{"1.2.5", {{hex("0500")}}}};
  expectEncoding(attributes, "310a 300806022a0531020500");
  expectEncoding(
      AuthenticatedData{0, {}, {recipient}, algorithm, algorithm, {"1.2.4", Bytes{7}}, attributes, {0xAC}},
      "303e 020100" + recipients + "300406022a03 a10406022a03 300906022a04a003040107 a20a300806022a0531020500 0401ac");

  EXPECT_EQ(hexString(encode_ec_private_key(hex("01800000")).view()), "0203008001");
  EXPECT_EQ(decode_ec_private_key(hex("0203008001"), 4), secret("01800000"));
  EXPECT_FALSE(decode_ec_private_key(hex("0203008001"), 1));
}

TEST_F(Schema, DecodersAcceptBer) {
  const std::string keys = "3007 0402a1a2 8001b1";
  expectReadAs<GostPrivateKeys>("3080 0402a1a2 8001b1 0000", keys);
  expectReadAs<GostPrivateKeys>("3082000f 2480 0401a1 0401a2 0000 a0030401b1", keys);
  expectReadAs<GostPrivateKeys>("3007 0402a1a2 a001b1", keys);
  expectReadAs<GostPrivateKeys>(keys + "5a5a5a", keys);
  expectReadAs<CspPrivateKeyParameters>("3006 800406022a03", "3006 a00406022a03");
  expectReadAs<GostKeyContainerName>("3008 1601ff 800161 0500", "3006 1601ff 800161");
}

TEST_F(Schema, ConstraintsHoldInBothDirections) {
  EXPECT_FALSE(der_decode<CspPrivateKeyParameters>(der("3005 0303008080")));
  EXPECT_FALSE(der_decode<CspPrivateKeyParameters>(der("3003 030107")));
  EXPECT_FALSE(der_decode<CspKeyInfo>(der("3007 3000 a2030401c2")));
  EXPECT_FALSE(der_decode<CspKeyInfo>(der("3002 3000")));
  EXPECT_FALSE(der_decode<GostPrivateKeys>(der("3005 0401a1 0500")));
  EXPECT_FALSE(der_decode<GostPrivateMasks>(der("3016 0401bb 040b000102030405060708090a 0404c1c2c3c4")));
  EXPECT_FALSE(der_decode<std::uint32_t>(der("0201ff")));
  EXPECT_FALSE(der_decode<std::uint32_t>(der("02050100000000")));

  EXPECT_FALSE(der_encode(GostKeyContainer{{}, Bytes(5)}));
  EXPECT_FALSE(der_encode(AlgorithmIdentifier{"no identifier"}));
  std::string name;
  EXPECT_FALSE(der_encode(GostPrivateDefaultContainer{name}));
  for (int i = 0; i < 64; ++i) {
    name += "ж";
  }
  EXPECT_TRUE(der_encode(GostPrivateDefaultContainer{name}));
  EXPECT_FALSE(der_encode(GostPrivateDefaultContainer{name + "x"}));
}

TEST_F(Schema, ParsingAHeaderTellsTheGenerationAndTheSignedBytes) {
  const Bytes classic = der("3080" + classicContent + "0401ac 0000");
  const ParsedHeader parsed = valueOf(parse_header_universal(classic));
  EXPECT_TRUE(std::holds_alternative<GostKeyContainer>(parsed.header));
  EXPECT_EQ(parsed.signed_part, der(classicContent));
  EXPECT_STATUS(check_header_correctness(classic, HeaderGenerations::OnlyFourth), NTE_BAD_KEYSET);

  const Bytes fourth = der("3080" + signedContent + "0000");
  EXPECT_TRUE(std::holds_alternative<CspKeyHeader>(valueOf(parse_header_universal(fourth)).header));

  for (const Bytes& image : {classic, fourth}) {
    for (std::size_t size = 0; size < image.size(); ++size) {
      EXPECT_STATUS(parse_header_universal(toBytes(ByteView{image}.first(size))), NTE_BAD_KEYSET);
    }
  }
  Bytes bottomless;
  while (bottomless.size() < 0xFFFF) {
    append(bottomless, hex("3080"));
  }
  EXPECT_STATUS(parse_header_universal(bottomless), NTE_BAD_KEYSET);
}

TEST(SmallFiles, Name) {
  EXPECT_EQ(valueOf(format_name("ж1")), der("3005 1603d0b631"));
  EXPECT_EQ(valueOf(format_name(std::string(440, 'x'))).size(), 448);
  EXPECT_STATUS(format_name(std::string(441, 'x')), NTE_BAD_KEY_STATE);
}

TEST(SmallFiles, Extensions) {
  const Extensions extensions{{"1.2", false, {0xEE}}, {"1.3"}};
  const Bytes image = der("0a000000 00 01000000 ee 312e3200  09000000 00 00000000 312e3300");
  EXPECT_EQ(format_extensions(extensions), image);
  EXPECT_EQ(valueOf(parse_extensions(image)), extensions);
  // Older writers covered a longer file with zeros after the last identifier; room made for a write is zeros where a
  // record would start, and a file that starts with it holds no list yet.
  EXPECT_EQ(valueOf(parse_extensions(der("0a000000 00 01000000 ee 312e3200  0c000000 00 00000000 312e3300 000000"))),
            extensions);
  EXPECT_EQ(
      valueOf(parse_extensions(der("0a000000 00 01000000 ee 312e3200  09000000 00 00000000 312e3300 00000000 ff"))),
      extensions);
  EXPECT_EQ(valueOf(parse_extensions(der("00000000 0a000000 00 01000000 ee 312e3200"))), Extensions{});

  for (const char* malformed : {
           "000000",                            // No room for a length.
           "04000000 00000000",                 // Too short a record.
           "0a000000 00 00000000 312e3300",     // Beyond the file.
           "09000000 00 ffffffff 312e3300",     // The value is beyond the record.
           "08000000 00 00000000 312e33",       // No terminator.
           "09000000 00 00000000 78797a00",     // No identifier.
           "09000000 00 00000000 312e3300 00",  // A stray byte.
       }) {
    EXPECT_STATUS(parse_extensions(der(malformed)), NTE_BAD_KEYSET) << malformed;
  }
}

}  // namespace
}  // namespace krsdk::test
