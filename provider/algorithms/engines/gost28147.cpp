// The rounds are our own because the MAC needs them bare, with a state that can be copied and meshed, which libgcrypt
// does not offer. The tests hold them against libgcrypt under every S-box.

#include <algorithm>
#include <bit>

#include "platform/base/byte_order.h"
#include "provider/algorithms/engines/engine.h"

namespace krsdk::csp::algorithms {

struct Sbox {
  /// Row 0 substitutes the lowest four bits of the word. Digit `i` of a row, from the left, is the output for `i`.
  using Rows = std::array<std::uint64_t, 8>;

  constexpr Sbox(std::string_view name, const Rows& rows) : oid{name} {
    constexpr int kRotation = 11;
    const auto digit = [](std::uint64_t row, unsigned input) {
      return static_cast<std::uint32_t>(row >> (60 - 4 * input)) & 0xF;
    };
    for (std::size_t position = 0; position < tables.size(); ++position) {
      for (unsigned byte = 0; byte < tables[position].size(); ++byte) {
        const std::uint32_t output =
            digit(rows[2 * position + 1], byte >> 4) << 4 | digit(rows[2 * position], byte & 0xF);
        tables[position][byte] = std::rotl(output << (8 * position), kRotation);
      }
    }
  }

  /// The substitution and the rotation of one round.
  std::uint32_t operator()(std::uint32_t word) const {
    return (tables[0][word & 0xFF] ^ tables[1][word >> 8 & 0xFF]) ^
           (tables[2][word >> 16 & 0xFF] ^ tables[3][word >> 24]);
  }

  std::string_view oid;
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
};

namespace {

// RFC 4357, sections 11.1 and 11.2, and RFC 7836, appendix C.
constexpr Sbox kSboxes[] = {
    {"1.2.643.2.2.31.0",
     {0x42F59108E3BCD7A6, 0xC9FE813A274D60B5, 0xD8EC739A15246F0B, 0xE9B25F710DC6A438, 0x3E59680DAB7C21F4,
      0x8F6B19C5D37A0E24, 0x9BC0367548EF1A2D, 0xC652B09D3E7AF418}},
    {"1.2.643.2.2.31.1",
     {0x96328B17A4EFC0D5, 0x37E98AF0526CB4D1, 0xE462B3D8CF5A0719, 0xE7ACD13902B4F856, 0xB5198DF0E423C7A6,
      0x3ADC120B75948FE6, 0x1D297A608C45F3BE, 0xBAF50CE8623917D4}},
    {"1.2.643.2.2.31.2",
     {0x84B135092EACD67F, 0x012A4D5C973FB86E, 0xEC0A92DB758F3614, 0x750DB6123ACF4E98, 0x27CF95AB140D68E3,
      0x83264DEBC17FA095, 0x52AB91C374D06F8E, 0x04BE8371A296FD5C}},
    {"1.2.643.2.2.31.3",
     {0x1BC29D0F458EA763, 0x017DB4528EFC9A63, 0x825049FA37CD6E1B, 0x36015DA8B297EFC4, 0x8DB0451293CE6FA7,
      0xC9B18E247365A0FD, 0xA968DE20F35B41C7, 0x7405A2FEC61BD938}},
    {"1.2.643.2.2.31.4",
     {0xFC2A645079ED1B83, 0xB634CFE27D805A91, 0x1CB0FE65AD489372, 0x15ECA70D62B493F8, 0x0C89D2AB73654EF1,
      0x80F325EB1A47C9D6, 0x306F1E92D8C4BA57, 0x1A68FB04C3597D2E}},
    {"1.2.643.2.2.30.0",
     {0x4A92D80E6B1C7F53, 0xEB4C6DFA23810759, 0x581DA342EFC7609B, 0x7DA1089FE46CB253, 0x6C715FD84A9E03B2,
      0x4BA0721D36859CFE, 0xDB413F590AE7682C, 0x1FD057A4923E6B8C}},
    {"1.2.643.2.2.30.1",
     {0xA4568137DCE092BF, 0x5F402DB91763CEA8, 0x7FCE94103B526A8D, 0x4A7C0F28E165DB93, 0x764B9C2A180EFD35,
      0x7624D9F0A15B8EC3, 0xDE41705A3C8F629B, 0x13A95B4F867ED02C}},
    {"1.2.643.7.1.2.5.1.1",
     {0xC462A5B9E8D703F1, 0x68239A5C1E47BD0F, 0xB3582FADE174C960, 0xC821D4F670A53E9B, 0x7F5A816D093EB42C,
      0x5DF692CAB78143E0, 0x8E25691CF4B0DA37, 0x17ED05834FA69CB2}},
};

constexpr std::string_view kMagmaSbox = "1.2.643.7.1.2.5.1.1";

using KeyWords = std::array<std::uint32_t, kGostKeySize / sizeof(std::uint32_t)>;

/// A block on its way through the rounds. Two rounds leave the halves where they were, so nothing is swapped.
struct Halves {
  explicit Halves(std::uint64_t block)
      : low{static_cast<std::uint32_t>(block)}, high{static_cast<std::uint32_t>(block >> 32)} {}

  void run_forwards(const Sbox& sbox, const KeyWords& key) {
    for (std::size_t i = 0; i < key.size(); i += 2) {
      high ^= sbox(low + key[i]);
      low ^= sbox(high + key[i + 1]);
    }
  }

  void run_backwards(const Sbox& sbox, const KeyWords& key) {
    for (std::size_t i = key.size(); i > 0; i -= 2) {
      high ^= sbox(low + key[i - 1]);
      low ^= sbox(high + key[i - 2]);
    }
  }

  std::uint64_t joined() const { return std::uint64_t{high} << 32 | low; }
  std::uint64_t swapped() const { return std::uint64_t{low} << 32 | high; }

  std::uint32_t low;
  std::uint32_t high;
};

/// GOST 28147-89 reads key words and blocks little-endian. Magma is the same cipher read big-endian.
template <std::endian order>
class Gost28147 final : public BlockEngine {
 public:
  Gost28147(const Sbox& sbox, ByteView key) : sbox_{sbox} {
    for (std::size_t i = 0; i < key_.size(); ++i) {
      key_[i] = in_order(loadLittleEndian<std::uint32_t>(key.subspan(i * sizeof(std::uint32_t))));
    }
  }
  ~Gost28147() override { wipe(key_.data(), sizeof(key_)); }

  void encrypt(MutableByteView blocks) const override {
    for (; !blocks.empty(); blocks = blocks.subspan(kGost28147BlockSize)) {
      Halves block = load(blocks);
      block.run_forwards(sbox_, key_);
      block.run_forwards(sbox_, key_);
      block.run_forwards(sbox_, key_);
      block.run_backwards(sbox_, key_);
      storeLittleEndian(blocks, in_order(block.swapped()));
    }
  }

  void decrypt(MutableByteView blocks) const override {
    for (; !blocks.empty(); blocks = blocks.subspan(kGost28147BlockSize)) {
      Halves block = load(blocks);
      block.run_forwards(sbox_, key_);
      block.run_backwards(sbox_, key_);
      block.run_backwards(sbox_, key_);
      block.run_backwards(sbox_, key_);
      storeLittleEndian(blocks, in_order(block.swapped()));
    }
  }

  void run_mac_rounds(MutableByteView state) const {
    Halves block = load(state);
    block.run_forwards(sbox_, key_);
    block.run_forwards(sbox_, key_);
    storeLittleEndian(state, in_order(block.joined()));
  }

 private:
  template <typename Word>
  static Word in_order(Word word) {
    return order == std::endian::big ? byteSwap(word) : word;
  }

  static Halves load(ByteView block) { return Halves{in_order(loadLittleEndian<std::uint64_t>(block))}; }

  const Sbox& sbox_;
  KeyWords key_{};
};

}  // namespace

const Sbox* find_sbox(std::string_view oid) {
  const auto* found =
      std::find_if(std::begin(kSboxes), std::end(kSboxes), [&](const Sbox& sbox) { return sbox.oid == oid; });
  return found == std::end(kSboxes) ? nullptr : found;
}

std::unique_ptr<BlockEngine> make_gost28147(const Sbox& sbox, ByteView key) {
  return std::make_unique<Gost28147<std::endian::little>>(sbox, key);
}

std::unique_ptr<BlockEngine> make_magma(ByteView key) {
  return std::make_unique<Gost28147<std::endian::big>>(*find_sbox(kMagmaSbox), key);
}

void gost28147_mac_rounds(const Sbox& sbox, ByteView key, MutableByteView block) {
  Gost28147<std::endian::little>{sbox, key}.run_mac_rounds(block);
}

}  // namespace krsdk::csp::algorithms
