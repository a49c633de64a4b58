#include "provider/carriers/fs/drive_reader.h"

#include <fmt/core.h>

namespace krsdk::csp {

DriveReader::DriveReader(FolderNaming naming, std::string_view nickname, std::string_view drive, NamedMutex mutex)
    : FileCarrier{naming, Listing::Snapshot}, nickname_{nickname}, drive_{drive}, mutex_{std::move(mutex)} {}

DriveReader::DriveReader(const DriveReader& other)
    : FileCarrier{other}, nickname_{other.nickname_}, drive_{other.drive_}, mutex_{other.mutex_} {
  set_directory({});
}

Status DriveReader::nickname(ModuleName& name) { return answer_name(name, nickname_); }

Status DriveReader::name(TextBuffer& name) {
  return answer_text(name, fmt::format("{} {}", file_reader_text(FileReaderText::Drive), drive_));
}

Status DriveReader::lock() {
  if (lock_) {
    return {};
  }
  auto held = ubi_mutex_lock(mutex_);
  if (held.failed()) {
    return SCARD_W_CANCELLED_BY_USER;
  }
  lock_ = *std::move(held);
  return {};
}

Status DriveReader::unlock() {
  lock_.reset();
  return {};
}

Expected<NamedMutex> open_drive_mutex(std::string_view name) {
  auto mutex = ubi_mutex_open(name);
  if (mutex.failed()) {
    return SCARD_E_READER_UNAVAILABLE;
  }
  return mutex;
}

}  // namespace krsdk::csp
