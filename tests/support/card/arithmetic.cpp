#include "tests/support/card/arithmetic.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <gcrypt.h>

#include <krsdk/csp/algorithms.h>

#include "platform/base/byte_order.h"
#include "platform/base/ownership.h"

namespace krsdk::test::card {
namespace {

using Number = Owned<gcry_mpi, gcry_mpi_release>;
using Point = Owned<gcry_mpi_point, gcry_mpi_point_release>;
using Expression = Owned<gcry_sexp, gcry_sexp_release>;

void require(gcry_error_t error) {
  if (error != 0) {
    throw std::runtime_error{std::string{"libgcrypt: "} + gcry_strerror(error)};
  }
}

Number numberOf(ByteView bytes = {}) {
  gcry_mpi_t number = nullptr;
  require(gcry_mpi_scan(&number, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr));
  return Number{number};
}

Bytes bytesOf(const Number& number, std::size_t size) {
  Bytes bytes(size);
  std::size_t length = 0;
  require(gcry_mpi_print(GCRYMPI_FMT_USG, bytes.data(), size, &length, number.get()));
  std::rotate(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length),
              bytes.end());  // Clang 14 takes no range here.
  return bytes;
}

template <typename... Arguments>
Expression expression(const char* format, Arguments... arguments) {
  gcry_sexp_t built = nullptr;
  require(gcry_sexp_build(&built, nullptr, format, arguments...));
  return Expression{built};
}

Bytes fieldOf(const Expression& list, const char* name, std::size_t size) {
  const Expression field{gcry_sexp_find_token(list.get(), name, 0)};
  return bytesOf(Number{gcry_sexp_nth_mpi(field.get(), 1, GCRYMPI_FMT_USG)}, size);
}

class Points {
 public:
  explicit Points(const Group& group) : size_{group.size} {
    gcry_ctx_t context = nullptr;
    require(gcry_mpi_ec_new(&context, nullptr, group.name));
    context_.reset(context);
  }

  Number parameter(const char* name) const { return Number{gcry_mpi_ec_get_mpi(name, context_.get(), 1)}; }
  Point generator() const { return Point{gcry_mpi_ec_get_point("g", context_.get(), 1)}; }

  Point decode(ByteView point) const {
    return Point{gcry_mpi_point_set(nullptr, numberOf(point.first(size_)).get(), numberOf(point.last(size_)).get(),
                                    GCRYMPI_CONST_ONE)};
  }

  Bytes encode(const Point& point) const {
    const Number x = numberOf();
    const Number y = numberOf();
    require(gcry_mpi_ec_get_affine(x.get(), y.get(), point.get(), context_.get()) == 0 ? 0 : GPG_ERR_INV_VALUE);
    return concat(bytesOf(x, size_), bytesOf(y, size_));
  }

  Point multiply(const Point& point, const Number& scalar) const {
    Point product{gcry_mpi_point_new(0)};
    gcry_mpi_ec_mul(product.get(), scalar.get(), point.get(), context_.get());
    return product;
  }

  Point add(const Point& a, const Point& b) const {
    Point sum{gcry_mpi_point_new(0)};
    gcry_mpi_ec_add(sum.get(), a.get(), b.get(), context_.get());
    return sum;
  }

 private:
  std::size_t size_;
  Owned<gcry_context, gcry_ctx_release> context_;
};

/// Magma is GOST 28147-89 with each key word and each block reversed.
std::uint64_t magma(ByteView key, std::uint64_t block) {
  Bytes words = toBytes(key);
  for (auto word = words.begin(); word != words.end(); word += sizeof(std::uint32_t)) {
    std::reverse(word, word + sizeof(std::uint32_t));
  }
  gcry_cipher_hd_t handle = nullptr;
  require(gcry_cipher_open(&handle, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, 0));
  const Owned<gcry_cipher_handle, gcry_cipher_close> cipher{handle};
  std::string sbox = "1.2.643.7.1.2.5.1.1";
  require(gcry_cipher_setkey(handle, words.data(), words.size()));
  require(gcry_cipher_ctl(handle, GCRYCTL_SET_SBOX, sbox.data(), 0));
  require(gcry_cipher_encrypt(handle, &block, sizeof block, nullptr, 0));
  return block;
}

std::uint64_t doubled(std::uint64_t block) {
  constexpr std::uint64_t kPolynomial = 0x1B;
  return (block << 1) ^ (std::countl_one(block) > 0 ? kPolynomial : 0);
}

}  // namespace

const Group& groupOf(csp::CarrierCurve curve) {
  return kCurves.at(static_cast<std::size_t>(std::ranges::find(kCurves, curve, &Group::id) - kCurves.begin()));
}

Bytes Group::randomScalar() const {
  Bytes scalar(size);
  gcry_create_nonce(&scalar[1], size - 1);  // The leading zero keeps it below the order.
  return scalar;
}

Bytes Group::divide(ByteView value, ByteView divisor) const {
  const Number order = Points{*this}.parameter("n");
  const Number quotient = numberOf();
  gcry_mpi_invm(quotient.get(), numberOf(divisor).get(), order.get());
  gcry_mpi_mulm(quotient.get(), quotient.get(), numberOf(value).get(), order.get());
  return bytesOf(quotient, size);
}

Bytes Group::publicKey(ByteView scalar) const {
  const Points points{*this};
  return points.encode(points.multiply(points.generator(), numberOf(scalar)));
}

Bytes Group::add(ByteView a, ByteView b) const {
  const Points points{*this};
  return points.encode(points.add(points.decode(a), points.decode(b)));
}

Bytes Group::agree(ByteView point, ByteView scalar, ByteView factor) const {
  const Points points{*this};
  const Number product = points.parameter("h");
  gcry_mpi_mul(product.get(), product.get(), numberOf(scalar).get());
  gcry_mpi_mul(product.get(), product.get(), numberOf(factor).get());
  return points.encode(points.multiply(points.decode(point), product));
}

std::pair<Bytes, Bytes> Group::sign(ByteView key, ByteView hash) const {
  const char* flags = isGost() ? "gost" : "raw";
  const Expression secret = expression("(private-key (ecc (curve %s) (d %m)))", name, numberOf(key).get());
  const Expression data = expression("(data (flags %s) (value %m))", flags, numberOf(hash).get());
  gcry_sexp_t made = nullptr;
  require(gcry_pk_sign(&made, data.get(), secret.get()));
  const Expression signature{made};
  return {fieldOf(signature, "r", size), fieldOf(signature, "s", size)};
}

Bytes flipped(ByteView point) {
  return concat(reversed(point.first(point.size() / 2)), reversed(point.last(point.size() / 2)));
}

RsaKey RsaKey::generate(std::size_t size) {
  const Expression wanted = expression("(genkey (rsa (nbits %d) (rsa-use-e %d) (flags transient-key)))",
                                       static_cast<int>(8 * size), static_cast<int>(kExponent));
  gcry_sexp_t made = nullptr;
  require(gcry_pk_genkey(&made, wanted.get()));
  const Expression key{made};
  return {fieldOf(key, "n", size), fieldOf(key, "d", size)};
}

Bytes RsaKey::exponentiate(ByteView number) const {
  const Number power = numberOf();
  gcry_mpi_powm(power.get(), numberOf(number).get(), numberOf(privateExponent).get(), numberOf(modulus).get());
  return bytesOf(power, modulus.size());
}

Bytes digestOf(std::uint32_t algorithm, ByteView data) {
  const int streebog = algorithm == CALG_GR3411_2012_512 ? GCRY_MD_STRIBOG512 : GCRY_MD_STRIBOG256;
  const int function = algorithm == CALG_SHA_256 ? GCRY_MD_SHA256 : streebog;
  Bytes digest(gcry_md_get_algo_dlen(function));
  gcry_md_hash_buffer(function, digest.data(), data.data(), data.size());
  return digest;
}

Bytes hmacStreebog256(ByteView key, ByteView data) {
  const gcry_buffer_t buffers[] = {{.len = key.size(), .data = const_cast<std::uint8_t*>(key.data())},
                                   {.len = data.size(), .data = const_cast<std::uint8_t*>(data.data())}};
  Bytes mac(gcry_md_get_algo_dlen(GCRY_MD_STRIBOG256));
  require(gcry_md_hash_buffers(GCRY_MD_STRIBOG256, GCRY_MD_FLAG_HMAC, mac.data(), buffers, std::size(buffers)));
  return mac;
}

Bytes magmaCtr(ByteView key, ByteView iv, ByteView data) {
  Bytes stream;
  for (auto counter = std::uint64_t{loadBigEndian<std::uint32_t>(iv)} << 32; stream.size() < data.size(); ++counter) {
    append(stream, bigEndianBytes(magma(key, counter)));
  }
  stream.resize(data.size());
  std::ranges::transform(stream, data, stream.begin(), std::bit_xor<std::uint8_t>{});
  return stream;
}

Bytes magmaMac(ByteView key, ByteView data) {
  constexpr std::size_t kBlockSize = 8;
  std::uint64_t state = 0;
  for (; data.size() > kBlockSize; data = data.subspan(kBlockSize)) {
    state = magma(key, state ^ loadBigEndian<std::uint64_t>(data));
  }
  const std::uint64_t subkey = doubled(magma(key, 0));
  const auto last = loadBigEndian<std::uint64_t>(concat(data, Bytes{0x80}, Bytes(kBlockSize)));
  return toBytes(bigEndianBytes(magma(key, state ^ last ^ (data.size() == kBlockSize ? subkey : doubled(subkey)))));
}

}  // namespace krsdk::test::card
