#pragma once

#include <string>

#include <krsdk/csp/reader_module.h>

#include "provider/carriers/modules/context.h"

// The folders and files of the reader API.

namespace krsdk::csp {

/// Such as "header.key"; empty for an unknown file.
std::string_view container_file_name(ContainerFile file);

inline constexpr Flags<OpenMode> kOpenToRead = OpenMode::Read;
inline constexpr Flags<OpenMode> kOpenToUpdate{OpenMode::Read, OpenMode::Write};
inline constexpr Flags<OpenMode> kOpenToCreate{OpenMode::Write, OpenMode::Create};

enum class FolderAccess { Open, Create };

/// An empty name is the carrier's root. A reader without folders can open any, and create none.
Status rdr_folder_open(const SUPSYS_CONTEXT& reader, FolderAccess access, std::string_view name);
// A reader without folders succeeds.
Status rdr_folder_close(const SUPSYS_CONTEXT& reader);
Status rdr_folder_clear(const SUPSYS_CONTEXT& reader);

Expected<std::string> rdr_get_default_folder(const SUPSYS_CONTEXT& reader);
Status rdr_set_default_folder(const SUPSYS_CONTEXT& reader, std::string_view name);

/// A walk over the folders of a carrier. It keeps the module's instance alive, and closes when it is destroyed.
class ReaderFolderEnumeration {
 public:
  ReaderFolderEnumeration(const SUPSYS_CONTEXT& reader, std::string_view pattern, Flags<FolderEnumFlag> flags);
  ~ReaderFolderEnumeration();

  Status open();
  std::size_t max_name_length() const { return max_name_length_; }
  Expected<std::string> next();

 private:
  SUPSYS_CONTEXT reader_;
  std::string pattern_;
  FolderEnumRequest request_{};
  std::size_t max_name_length_ = 0;
  bool open_ = false;
};

Expected<std::unique_ptr<ReaderFolderEnumeration>> rdr_folder_enum_open(const SUPSYS_CONTEXT& reader,
                                                                        std::string_view pattern,
                                                                        Flags<FolderEnumFlag> flags);
/// `ERROR_FILE_NOT_FOUND` at the end. A name longer than the module announced is cut.
Expected<std::string> rdr_folder_enum_next(ReaderFolderEnumeration& enumeration);

Status rdr_file_open(const SUPSYS_CONTEXT& reader, Flags<OpenMode> mode, ContainerFile file);
Status rdr_file_close(const SUPSYS_CONTEXT& reader);
Status rdr_file_unlink(const SUPSYS_CONTEXT& reader, ContainerFile file);
// Each gives the number of bytes transferred, which may be fewer than asked.
Expected<std::size_t> rdr_file_read(const SUPSYS_CONTEXT& reader, std::uint64_t offset, MutableByteView output);
Expected<std::size_t> rdr_file_write(const SUPSYS_CONTEXT& reader, std::uint64_t offset, ByteView data);
/// `NTE_TOKEN_KEYSET_STORAGE_FULL` if the module reserves less.
Status rdr_file_chsize(const SUPSYS_CONTEXT& reader, std::uint64_t size);
Expected<std::uint64_t> rdr_file_length(const SUPSYS_CONTEXT& reader);

}  // namespace krsdk::csp
