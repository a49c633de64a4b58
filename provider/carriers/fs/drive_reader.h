#pragma once

#include <optional>
#include <string>

#include "provider/carriers/fs/reader_table.h"
#include "provider/support/named_mutex.h"

namespace krsdk::csp {

/// A reader of removable media, which threads and processes take turns to use. It has a directory only while it is
/// connected, and a copy is neither connected nor locked.
class DriveReader : public FileCarrier {
 public:
  DriveReader(FolderNaming naming, std::string_view nickname, std::string_view drive, NamedMutex mutex);
  DriveReader(const DriveReader& other);

  Status nickname(ModuleName& name);
  Status name(TextBuffer& name);
  Status lock();
  Status unlock();

 protected:
  ~DriveReader() = default;

  const std::string& drive() const { return drive_; }

 private:
  std::string nickname_;
  std::string drive_;
  NamedMutex mutex_;
  std::optional<NamedMutexLock> lock_;
};

/// `SCARD_E_READER_UNAVAILABLE` if it cannot be opened.
Expected<NamedMutex> open_drive_mutex(std::string_view name);

template <typename Reader, std::size_t count>
constexpr auto drive_reader_functions(const ModuleFunctionEntry (&own)[count]) {
  constexpr auto kCommon = file_reader_functions<Reader>({
      {SUPSYS_FUN_NICKNAME, inherited<Reader, &DriveReader::nickname, DriveReader>},
      {SUPSYS_FUN_NAME, inherited<Reader, &DriveReader::name, DriveReader>},
      {SUPSYS_FUN_FLAGS, module_function<answer_removable_flags>},
      {SUPSYS_FUN_DISCONNECT, inherited<Reader, &FileCarrier::drop_directory>},
      {READER_FUN_LOCK, inherited<Reader, &DriveReader::lock, DriveReader>},
      {READER_FUN_UNLOCK, inherited<Reader, &DriveReader::unlock, DriveReader>},
  });
  return merged(kCommon, std::to_array(own));
}

}  // namespace krsdk::csp
