#include "provider/carriers/reader/api/file_api.h"

#include <algorithm>

#include "provider/carriers/reader/api/answers.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kMaxDefaultFolderLength = 260;

void cut_at_zero(std::string& text) { text.resize(std::min(text.find('\0'), text.size())); }

template <typename Request>
Expected<std::size_t> transfer(const SUPSYS_CONTEXT& reader, std::uint32_t code, Request request) {
  const std::size_t wanted = request.length;
  RETURN_IF_FAILED(transfer_answer(supsys_call(reader, code, &request)));
  if (request.length > wanted) {
    return ERROR_INVALID_PARAMETER;
  }
  return wanted - request.length;
}

}  // namespace

std::string_view container_file_name(ContainerFile file) {
  constexpr auto kNames = std::to_array<std::string_view>({"", "masks.key", "primary.key", "header.key", "masks2.key",
                                                           "primary2.key", "name.key", "def.key", "certificate_kx.key",
                                                           "certificate_sig.key", "extensions.key"});
  const auto index = static_cast<std::size_t>(file);
  return index < kNames.size() ? kNames[index] : "";
}

Status rdr_folder_open(const SUPSYS_CONTEXT& reader, FolderAccess access, std::string_view name) {
  const bool create = access == FolderAccess::Create;
  const Status answer = send_record(reader, READER_FUN_FOLDER_OPEN,
                                    FolderOpenRequest{name, create ? kOpenToUpdate | OpenMode::Create : kOpenToUpdate});
  return reported(create ? answer : optional_answer(answer));
}

Status rdr_folder_close(const SUPSYS_CONTEXT& reader) {
  return reported(optional_answer(supsys_call(reader, READER_FUN_FOLDER_CLOSE)));
}

Status rdr_folder_clear(const SUPSYS_CONTEXT& reader) {
  return reported(optional_answer(supsys_call(reader, READER_FUN_FOLDER_CLEAR)));
}

Expected<std::string> rdr_get_default_folder(const SUPSYS_CONTEXT& reader) {
  auto name =
      receive_text([&](TextBuffer& buffer) { return supsys_call(reader, READER_FUN_GET_DEFAULT_FOLDER, &buffer); },
                   kMaxDefaultFolderLength);
  if (name.ok()) {
    cut_at_zero(*name);
  }
  return reported(std::move(name));
}

Status rdr_set_default_folder(const SUPSYS_CONTEXT& reader, std::string_view name) {
  return reported(send_record(reader, READER_FUN_SET_DEFAULT_FOLDER, name));
}

ReaderFolderEnumeration::ReaderFolderEnumeration(const SUPSYS_CONTEXT& reader, std::string_view pattern,
                                                 Flags<FolderEnumFlag> flags)
    : reader_{*reader.table}, pattern_{pattern} {
  reader_.instance = reader.instance;
  request_.pattern = pattern_;
  request_.flags = flags;
}

ReaderFolderEnumeration::~ReaderFolderEnumeration() {
  if (open_) {
    static_cast<void>(reported(supsys_call(reader_, READER_FUN_FOLDER_ENUM_CLOSE, &request_), "rdr_folder_enum_close"));
  }
}

Status ReaderFolderEnumeration::open() {
  RETURN_IF_FAILED(supsys_call(reader_, READER_FUN_FOLDER_ENUM_OPEN, &request_));
  open_ = true;
  max_name_length_ = request_.name.length;
  return {};
}

Expected<std::string> ReaderFolderEnumeration::next() {
  std::string name(max_name_length_ + 1, '\0');
  request_.name = {max_name_length_, name.data()};
  const Status answer = supsys_call(reader_, READER_FUN_FOLDER_ENUM_NEXT, &request_);
  request_.name.text = nullptr;
  RETURN_IF_FAILED(answer);
  name.resize(std::min(request_.name.length, max_name_length_));
  cut_at_zero(name);
  return name;
}

Expected<std::unique_ptr<ReaderFolderEnumeration>> rdr_folder_enum_open(const SUPSYS_CONTEXT& reader,
                                                                        std::string_view pattern,
                                                                        Flags<FolderEnumFlag> flags) {
  auto enumeration = std::make_unique<ReaderFolderEnumeration>(reader, pattern, flags);
  RETURN_IF_FAILED(reported(enumeration->open()));
  return enumeration;
}

Expected<std::string> rdr_folder_enum_next(ReaderFolderEnumeration& enumeration) {
  return reported(enumeration.next());
}

Status rdr_file_open(const SUPSYS_CONTEXT& reader, Flags<OpenMode> mode, ContainerFile file) {
  return reported(send_record(reader, READER_FUN_FILE_OPEN, FileOpenRequest{{container_file_name(file), file}, mode}));
}

Status rdr_file_close(const SUPSYS_CONTEXT& reader) { return reported(supsys_call(reader, READER_FUN_FILE_CLOSE)); }

Status rdr_file_unlink(const SUPSYS_CONTEXT& reader, ContainerFile file) {
  return reported(send_record(reader, READER_FUN_FILE_UNLINK, FileName{container_file_name(file), file}));
}

Expected<std::size_t> rdr_file_read(const SUPSYS_CONTEXT& reader, std::uint64_t offset, MutableByteView output) {
  return reported(transfer(reader, READER_FUN_FILE_READ, FileReadRequest{offset, output.size(), output.data()}));
}

Expected<std::size_t> rdr_file_write(const SUPSYS_CONTEXT& reader, std::uint64_t offset, ByteView data) {
  return reported(transfer(reader, READER_FUN_FILE_WRITE, FileWriteRequest{offset, data.size(), data.data()}));
}

Status rdr_file_chsize(const SUPSYS_CONTEXT& reader, std::uint64_t size) {
  const auto reserved = exchange_record(reader, READER_FUN_FILE_CHSIZE, size);
  return reported(reserved.ok() && *reserved < size ? Status{NTE_TOKEN_KEYSET_STORAGE_FULL} : reserved.status());
}

Expected<std::uint64_t> rdr_file_length(const SUPSYS_CONTEXT& reader) {
  return reported(exchange_record<std::uint64_t>(reader, READER_FUN_FILE_LENGTH));
}

}  // namespace krsdk::csp
