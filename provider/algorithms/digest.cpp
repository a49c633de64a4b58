#include "provider/algorithms/digest.h"

#include <stdexcept>

#include <gcrypt.h>

#include "platform/base/byte_order.h"
#include "platform/base/in_foreign_library.h"

namespace krsdk::csp::algorithms {
namespace {

void require(gcry_error_t error) {
  if (error != 0) {
    const InForeignLibrary in_foreign_library;
    throw std::runtime_error{gcry_strerror(error)};
  }
}

/// The version check is all the set-up that digests need. The rest of the library's configuration is the host's.
///
/// The library is entered before the static's guard is taken: a thread that took the guard and then waited for a fork
/// to let it in would leave the child the guard taken, and the child's first digest would wait for ever.
void set_up_library() {
  const InForeignLibrary in_foreign_library;
  [[maybe_unused]] static const char* const version = gcry_check_version(nullptr);
}

int library_id(DigestAlgorithm algorithm) {
  set_up_library();
  switch (algorithm) {
    case DigestAlgorithm::Gost94:
      return GCRY_MD_GOSTR3411_CP;
    case DigestAlgorithm::Gost94TestSet:
      return GCRY_MD_GOSTR3411_94;
    case DigestAlgorithm::Streebog256:
      return GCRY_MD_STRIBOG256;
    case DigestAlgorithm::Streebog512:
      return GCRY_MD_STRIBOG512;
    case DigestAlgorithm::Sha1:
      return GCRY_MD_SHA1;
    case DigestAlgorithm::Sha224:
      return GCRY_MD_SHA224;
    case DigestAlgorithm::Sha256:
      return GCRY_MD_SHA256;
    case DigestAlgorithm::Sha384:
      return GCRY_MD_SHA384;
    case DigestAlgorithm::Sha512:
      return GCRY_MD_SHA512;
  }
  throw std::invalid_argument{"Unknown digest algorithm"};
}

gcry_md_hd_t open_handle(DigestAlgorithm algorithm, unsigned flags) {
  const int id = library_id(algorithm);
  const InForeignLibrary in_foreign_library;
  gcry_md_hd_t handle = nullptr;
  require(gcry_md_open(&handle, id, flags));
  return handle;
}

gcry_md_hd_t copy_handle(gcry_md_hd_t original) {
  const InForeignLibrary in_foreign_library;
  gcry_md_hd_t handle = nullptr;
  require(gcry_md_copy(&handle, original));
  return handle;
}

SecretBytes value_over(Digest running, Pieces message) {
  const InForeignLibrary in_foreign_library;  // Once for all the pieces.
  for (const ByteView piece : message) {
    running.update(piece);
  }
  return running.finish();
}

}  // namespace

std::size_t digest_size(DigestAlgorithm algorithm) {
  const int id = library_id(algorithm);
  const InForeignLibrary in_foreign_library;
  return gcry_md_get_algo_dlen(id);
}

void Digest::Close::operator()(gcry_md_handle* handle) const {
  const InForeignLibrary in_foreign_library;
  gcry_md_close(handle);
}

Digest::Digest(DigestAlgorithm algorithm) : algorithm_{algorithm}, handle_{open_handle(algorithm, 0)} {}

Digest::Digest(DigestAlgorithm algorithm, ByteView hmac_key)
    : algorithm_{algorithm}, handle_{open_handle(algorithm, GCRY_MD_FLAG_HMAC)} {
  const InForeignLibrary in_foreign_library;
  require(gcry_md_setkey(handle_.get(), hmac_key.data(), hmac_key.size()));
}

Digest::Digest(const Digest& other) : algorithm_{other.algorithm_}, handle_{copy_handle(other.handle_.get())} {}

void Digest::update(ByteView data) {
  if (!data.empty()) {
    const InForeignLibrary in_foreign_library;
    gcry_md_write(handle_.get(), data.data(), data.size());
  }
}

SecretBytes Digest::finish() {
  const InForeignLibrary in_foreign_library;
  SecretBytes value{ByteView{gcry_md_read(handle_.get(), 0), size()}};
  gcry_md_reset(handle_.get());
  return value;
}

SecretBytes digest(DigestAlgorithm algorithm, Pieces message) { return value_over(Digest{algorithm}, message); }

SecretBytes hmac(DigestAlgorithm algorithm, ByteView key, Pieces message) {
  return value_over(Digest{algorithm, key}, message);
}

std::uint32_t crc32(ByteView data) {
  set_up_library();
  std::array<std::uint8_t, sizeof(std::uint32_t)> value{};
  const InForeignLibrary in_foreign_library;
  gcry_md_hash_buffer(GCRY_MD_CRC32, value.data(), data.data(), data.size());
  return loadBigEndian<std::uint32_t>(value);
}

}  // namespace krsdk::csp::algorithms
