#include "provider/keys/random/sources/seed_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "provider/algorithms/block_cipher.h"
#include "provider/algorithms/digest.h"
#include "provider/support/config.h"
#include "provider/support/named_mutex.h"
#include "provider/support/paths.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kDataSize = 32;
constexpr std::size_t kRecordSize = kDataSize + sizeof(std::uint32_t);

struct SeedFile {
  FileDescriptor descriptor;
  std::size_t size;
};

using SeedFiles = std::vector<SeedFile>;

/// Where the data bytes that one reading takes begin and end in each file.
struct Region {
  std::size_t begin;
  std::size_t end;

  std::size_t size() const { return end - begin; }
};

std::string path_of(const SeedFileSet& set, std::size_t number) {
  const std::string suffix = fmt::format("{}{}/kis_1", set.folder_prefix, number);
  const auto configured =
      support_registry_get_string(fmt::format(R"(\config\Random\{}\Default\{})", set.nickname, suffix));
  return configured.ok() ? *configured : csp_get_paths().dudu.string() + suffix;
}

Expected<SeedFiles> open_files(const SeedFileSet& set) {
  SeedFiles files;
  for (std::size_t number = 1; number <= set.file_count; ++number) {
    FileDescriptor descriptor{::open(path_of(set, number).c_str(), O_RDWR | O_CLOEXEC)};
    struct stat status {};
    if (!descriptor || ::fstat(descriptor.get(), &status) != 0) {
      return NTE_BAD_DATA;
    }
    files.push_back({std::move(descriptor), static_cast<std::size_t>(status.st_size)});
  }
  return files;
}

/// Syncs the cut as well: records that came back after a power loss would be used again.
Status cut_files(std::span<const SeedFile> files, std::size_t size) {
  Status result;
  for (const SeedFile& file : files) {
    if (::ftruncate(file.descriptor.get(), static_cast<off_t>(size)) != 0 || ::fsync(file.descriptor.get()) != 0) {
      result = NTE_PROVIDER_DLL_FAIL;
    }
  }
  return result;
}

Status cut_and_fail(const SeedFiles& files, std::size_t size, Status failure) {
  RETURN_IF_FAILED(cut_files(files, size));
  return failure;
}

/// One file at a time, so that an interruption leaves at most one file whose region differs from what it held: the
/// others are still whole, or already cut. Mirrored files then disagree, and a share of zeros is refused as damage.
Status erase_region(const SeedFiles& files, Region region) {
  const Bytes zeros(region.size());
  for (const SeedFile& file : files) {
    const int descriptor = file.descriptor.get();
    if (::pwrite(descriptor, zeros.data(), zeros.size(), static_cast<off_t>(region.begin)) != std::ssize(zeros) ||
        ::fsync(descriptor) != 0) {
      return NTE_PROVIDER_DLL_FAIL;
    }
    RETURN_IF_FAILED(cut_files(std::span{&file, 1}, region.begin));
  }
  return {};
}

Expected<SecretBytes> read_region(const SeedFile& file, Region region) {
  SecretBytes bytes{region.size()};
  if (::pread(file.descriptor.get(), bytes.data(), bytes.size(), static_cast<off_t>(region.begin)) !=
      std::ssize(bytes)) {
    return NTE_PROVIDER_DLL_FAIL;
  }
  return bytes;
}

Expected<Region> choose_region(const SeedFiles& files, SeedFileMode mode, std::size_t wanted) {
  const auto [smallest, largest] = std::ranges::minmax_element(files, {}, &SeedFile::size);
  std::size_t end = smallest->size;
  if (mode != SeedFileMode::Mirrored) {
    end -= end % kRecordSize;
    if (smallest->size != largest->size || (mode == SeedFileMode::MirroredWithCrc && end != smallest->size)) {
      return cut_and_fail(files, end, NTE_BAD_DATA);
    }
    wanted = (wanted + kDataSize - 1) / kDataSize * kDataSize;
  }
  const std::size_t available = end / kRecordSize * kDataSize + std::min(end % kRecordSize, kDataSize);
  if (available < wanted) {
    return cut_and_fail(files, 0, ERROR_NOT_ENOUGH_MEMORY);
  }
  const std::size_t kept = available - wanted;
  return Region{kept / kDataSize * kRecordSize + kept % kDataSize, end};
}

/// Whether the data that the region takes from some record is all zeros: what an erasure leaves when it is cut short
/// before the cut, and what shares that cancel add up to. A reading takes whole records but in
/// `SeedFileMode::Mirrored`, where the first and the last may be pieces; random seed holds such a piece of n bytes by a
/// chance of 2^-8n.
bool holds_erased_record(ByteView bytes, Region region) {
  for (std::size_t record = region.begin / kRecordSize * kRecordSize; record < region.end; record += kRecordSize) {
    const std::size_t begin = std::max(record, region.begin);
    const std::size_t end = std::min(record + kDataSize, region.end);
    if (begin < end && std::ranges::all_of(bytes.subspan(begin - region.begin, end - begin),
                                           [](std::uint8_t byte) { return byte == 0; })) {
      return true;
    }
  }
  return false;
}

bool checksums_hold(ByteView records) {
  for (; !records.empty(); records = records.subspan(kRecordSize)) {
    if (algorithms::crc32(records.first(kDataSize)) != loadLittleEndian<std::uint32_t>(records.subspan(kDataSize))) {
      return false;
    }
  }
  return true;
}

/// What the files together hold in the region, trailers included.
Expected<SecretBytes> combine_files(const SeedFiles& files, SeedFileMode mode, Region region) {
  ASSIGN_OR_RETURN(SecretBytes combined, read_region(files.front(), region));
  bool sound = (mode != SeedFileMode::MirroredWithCrc || checksums_hold(combined.view())) &&
               !holds_erased_record(combined.view(), region);
  for (const SeedFile& file : std::span{files}.subspan(1)) {
    ASSIGN_OR_RETURN(const SecretBytes other, read_region(file, region));
    sound = sound && !holds_erased_record(other.view(), region);
    if (mode == SeedFileMode::Shares) {
      algorithms::xor_into(combined.mutableView(), other.view());
    } else if (other != combined) {
      sound = false;
    }
  }
  // Checked once more, since shares that are copies of one file, or one file under two names, cancel.
  if (!sound || holds_erased_record(combined.view(), region)) {
    return cut_and_fail(files, region.begin, NTE_PROVIDER_DLL_FAIL);
  }
  return combined;
}

void copy_without_trailers(ByteView records, Region region, MutableByteView output) {
  std::size_t offset = region.begin;
  for (std::uint8_t& byte : output) {
    if (offset % kRecordSize == kDataSize) {
      offset += kRecordSize - kDataSize;
    }
    byte = records[offset++ - region.begin];
  }
}

}  // namespace

Status uni_register(const SeedFileSet& set) { return open_files(set).ok() ? ERROR_SUCCESS : NTE_PROVIDER_DLL_FAIL; }

Status uni_rndm(const SeedFileSet& set, MutableByteView output) {
  if (output.empty()) {
    return {};
  }
  const auto lock = ubi_mutex_lock("dudu_mutex");
  if (lock.failed()) {
    return NTE_PROVIDER_DLL_FAIL;
  }
  ASSIGN_OR_RETURN(const SeedFiles files, open_files(set));
  ASSIGN_OR_RETURN(const Region region, choose_region(files, set.mode, output.size()));
  ASSIGN_OR_RETURN(const SecretBytes records, combine_files(files, set.mode, region));
  RETURN_IF_FAILED(erase_region(files, region));
  copy_without_trailers(records.view(), region, output);
  return {};
}

}  // namespace krsdk::csp
