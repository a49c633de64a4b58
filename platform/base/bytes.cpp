#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <krsdk/bytes.h>
#include <krsdk/secret_bytes.h>

// Only functions of libcrypto's that touch nothing but their arguments are called here. They take none of its locks, so
// a fork need not wait for them, and a wipe costs no more than it must.

namespace krsdk {
namespace {

// libcrypto counts in int, so long input goes through it in pieces: whole groups of three bytes or four characters.
constexpr std::size_t kBase64Piece = std::size_t{12} << 20;

bool isBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

void wipe(void* memory, std::size_t size) noexcept {
  if (size != 0) {
    OPENSSL_cleanse(memory, size);
  }
}

bool constantTimeEqual(ByteView a, ByteView b) noexcept {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hexString(ByteView bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::optional<Bytes> decodeHex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  const ByteView digits = asBytes(text);
  Bytes bytes(digits.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = OPENSSL_hexchar2int(digits[2 * i]);
    const int low = OPENSSL_hexchar2int(digits[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

std::string base64String(ByteView bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '\0');
  auto* out = reinterpret_cast<unsigned char*>(text.data());
  for (std::size_t at = 0; at < bytes.size(); at += kBase64Piece) {
    out += EVP_EncodeBlock(out, &bytes[at], static_cast<int>(std::min(kBase64Piece, bytes.size() - at)));
  }
  return text;
}

std::optional<Bytes> decodeBase64(std::string_view text) {
  // libcrypto skips white space and takes padding anywhere, so the form is checked here.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  if (text.size() % 4 != 0 || !std::all_of(text.begin(), text.end() - padding, isBase64Digit)) {
    return std::nullopt;
  }
  const ByteView digits = asBytes(text);
  Bytes bytes(digits.size() / 4 * 3);
  for (std::size_t at = 0; at < digits.size(); at += kBase64Piece) {
    EVP_DecodeBlock(&bytes[at / 4 * 3], &digits[at], static_cast<int>(std::min(kBase64Piece, digits.size() - at)));
  }
  bytes.resize(bytes.size() - padding);
  return bytes;
}

}  // namespace krsdk
