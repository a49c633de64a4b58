#include "provider/carriers/reader/files.h"

#include <algorithm>
#include <array>

#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/folders.h"
#include "provider/carriers/reader/restore.h"

namespace krsdk::csp {
namespace {

constexpr unsigned kMaxTransferAttempts = 19;

constexpr std::uint8_t kSequenceTag = 0x30;
constexpr std::uint8_t kLongLengthForm = 0x80;

/// How much of a file is read to learn the length of its encoding.
constexpr std::size_t encoding_head_size(ContainerFile file) { return file == ContainerFile::Name ? 10 : 16; }

constexpr Flags<OpenMode> creation_mode(ContainerFile file) {
  const bool holds_key = file == ContainerFile::Masks || file == ContainerFile::Primary ||
                         file == ContainerFile::Masks2 || file == ContainerFile::Primary2;
  return holds_key ? kOpenToCreate | OpenMode::Private : kOpenToCreate;
}

/// Where the SEQUENCE that `head` begins ends.
Expected<std::size_t> encoding_end(ByteView head, std::size_t file_size) {
  if (head.size() < 2 || head[0] != kSequenceTag) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (head[1] == kLongLengthForm) {
    return file_size;  // The length is indefinite: only a decoder can find the end.
  }
  const std::size_t octets = head[1] > kLongLengthForm ? head[1] - kLongLengthForm : 0;
  const std::size_t start = 2 + octets;
  if (start > head.size()) {
    return ERROR_FILE_NOT_FOUND;
  }
  std::size_t length = octets == 0 ? head[1] : 0;
  for (const std::uint8_t octet : head.subspan(2, octets)) {
    length = std::min(length << 8 | octet, file_size);
  }
  if (start + length > file_size) {
    return SCARD_W_UNSUPPORTED_CARD;
  }
  return start + length;
}

/// Fills `into` from `offset` on, as far as the file reaches. How many bytes that is.
Expected<std::size_t> read_from(const SUPSYS_CONTEXT& reader, std::size_t offset, MutableByteView into) {
  std::size_t done = 0;
  while (done < into.size()) {
    ASSIGN_OR_RETURN(const std::size_t count, rdr_file_read(reader, offset + done, into.subspan(done)));
    if (count == 0) {
      break;  // The end of the file.
    }
    done += count;
  }
  return done;
}

/// Fills `content` from `offset` on.
Status read_exactly(const SUPSYS_CONTEXT& reader, MutableByteView content, std::size_t offset) {
  if (offset >= content.size()) {
    return {};
  }
  ASSIGN_OR_RETURN(const std::size_t count, read_from(reader, offset, content.subspan(offset)));
  return offset + count < content.size() ? Status{SCARD_W_UNSUPPORTED_CARD} : Status{};
}

/// The length of the open file, where the reader cannot give it: the first offset at which a read gives nothing.
Expected<std::size_t> find_end(const SUPSYS_CONTEXT& reader) {
  std::size_t reached = 0;                         // The file holds a byte before this offset,
  std::size_t beyond = kMaxContainerFileSize + 1;  // and none at or after this one.
  std::array<std::uint8_t, 1> byte{};
  while (beyond - reached > 1) {
    const std::size_t middle = reached + (beyond - reached) / 2;
    ASSIGN_OR_RETURN(const std::size_t count, rdr_file_read(reader, middle - 1, byte));
    (count > 0 ? reached : beyond) = middle;
  }
  return reached;
}

Status write_exactly(const SUPSYS_CONTEXT& reader, ByteView content, std::size_t at = 0) {
  for (std::size_t offset = 0; offset < content.size();) {
    ASSIGN_OR_RETURN(const std::size_t count, rdr_file_write(reader, at + offset, content.subspan(offset)));
    if (count == 0) {
      return NTE_FAIL;
    }
    offset += count;
  }
  return {};
}

Status enter_folder_of(const ReaderCall& context, ContainerFile file) {
  const auto& [call, container, carrier] = context;
  if (file != ContainerFile::Default || !carrier.kind.has(CarrierKind::Folders)) {
    return open_folder_if_needed(context);
  }
  static_cast<void>(car_folder_close(carrier));
  return car_folder_open(call, container, carrier, FolderAccess::Open, {});
}

Status reopen_if_closed(const ReaderCall& context, std::optional<OpenFile> file) {
  return file ? car_file_open(context.call, context.container, context.carrier, file->mode, file->file)
              : Status{ERROR_INVALID_PARAMETER};
}

/// Of the open file, if the reader can give it.
Expected<std::optional<std::size_t>> told_length(const ReaderCall& context) {
  RETURN_IF_FAILED(reopen_if_closed(context, context.carrier.open_file));
  const auto length = with_restore(context, {}, rdr_file_length);
  if (length.status() == ERROR_NOT_SUPPORTED) {
    return std::optional<std::size_t>{};
  }
  RETURN_IF_FAILED(length);
  if (*length > kMaxContainerFileSize) {
    return SCARD_W_UNSUPPORTED_CARD;
  }
  return std::optional<std::size_t>{*length};
}

/// Runs `transfer(reader)`, which opens a file, and closes that file. A request of the reader starts it all again.
template <typename Transfer>
Status transfer_file(const ReaderCall& context, Transfer transfer, const char* operation = __builtin_FUNCTION()) {
  const auto attempt = [&](const SUPSYS_CONTEXT& reader) {
    // A file that is still open would be taken for the one that is asked for.
    RETURN_IF_FAILED(car_file_close(context.call, context.container, context.carrier));
    const Status transferred = transfer(reader);
    const Status closed = car_file_close(context.call, context.container, context.carrier);
    return transferred.failed() ? transferred : closed;
  };
  return with_restore(context, {.limit = kMaxTransferAttempts}, attempt, operation);
}

Status open_new_file(const ReaderCall& context, ContainerFile file, std::size_t size) {
  const auto& [call, container, carrier] = context;
  // Whatever is in the way cannot be read.
  if (const Status status = optional_answer(car_file_unlink(call, container, carrier, file));
      status.failed() && status != ERROR_FILE_NOT_FOUND) {
    return status;
  }
  RETURN_IF_FAILED(car_file_open(call, container, carrier, creation_mode(file), file));
  const Status status = car_file_chsize(call, container, carrier, size);
  if (status.failed()) {
    // An empty file would read as a damaged one.
    static_cast<void>(car_file_close(call, container, carrier));
    static_cast<void>(car_file_unlink(call, container, carrier, file));
  }
  return status;
}

enum class Opened { Existing, New };

Expected<Opened> open_for_writing(const ReaderCall& context, ContainerFile file, std::size_t size_if_new) {
  const Status status = car_file_open(context.call, context.container, context.carrier, kOpenToUpdate, file);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_FILE_CORRUPT) {
    RETURN_IF_FAILED(open_new_file(context, file, size_if_new));
    return Opened::New;
  }
  RETURN_IF_FAILED(status);
  return Opened::Existing;
}

/// Reads the first `head_size` bytes, and then as far as they say; with none, the whole file. Where the reader cannot
/// give the file's length, a read that finds the end of the file ends the file.
Expected<SecretBytes> read_file(const ReaderCall& context, ContainerFile file, std::optional<std::size_t> head_size) {
  SecretBytes content;
  RETURN_IF_FAILED(transfer_file(context, [&](const SUPSYS_CONTEXT& reader) -> Status {
    RETURN_IF_FAILED(car_file_open(context.call, context.container, context.carrier, kOpenToRead, file));
    ASSIGN_OR_RETURN(const auto told, told_length(context));
    std::size_t size = told.value_or(kMaxContainerFileSize);
    const std::size_t first_part = std::min(head_size.value_or(size), size);
    content.resize(first_part);
    ASSIGN_OR_RETURN(const std::size_t read, read_from(reader, 0, content.mutableView()));
    if (read < first_part) {
      if (told) {
        return SCARD_W_UNSUPPORTED_CARD;
      }
      size = read;
      content.resize(read);
    }
    if (size == 0) {
      return NTE_BAD_KEYSET;
    }
    if (head_size) {
      ASSIGN_OR_RETURN(const std::size_t end, encoding_end(content.view(), size));
      content.resize(end);
    }
    return read_exactly(reader, content.mutableView(), read);
  }));
  return content;
}

}  // namespace

Status car_file_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, Flags<OpenMode> mode,
                     ContainerFile file) {
  const ReaderCall context{call, container, carrier};
  RETURN_IF_FAILED(car_capture_reader(call, container, carrier));
  if (carrier.connection.has(Connection::FileOpen)) {
    return {};
  }
  carrier.open_file.reset();
  RETURN_IF_FAILED(with_restore(context, {}, [&](const auto& reader) {
    RETURN_IF_FAILED(enter_folder_of(context, file));
    return rdr_file_open(reader, mode, file);
  }));
  // Creating the file again, to restore the connection, would empty it.
  carrier.open_file = {file, mode.has(OpenMode::Create) ? (mode - OpenMode::Create) | kOpenToUpdate : mode};
  carrier.connection.set(Connection::FileOpen);
  return {};
}

Status car_file_close(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  Status status;
  if (carrier.connection.has(Connection::FileOpen)) {
    status = with_restore({call, container, carrier}, {}, rdr_file_close);
  }
  carrier.open_file.reset();
  carrier.connection.clear(Connection::FileOpen);
  return status;
}

Expected<std::size_t> car_file_length(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  ASSIGN_OR_RETURN(const auto told, told_length({call, container, carrier}));
  return told.value_or(kMaxContainerFileSize);
}

Status car_file_chsize(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, std::size_t size) {
  const ReaderCall context{call, container, carrier};
  const std::optional<OpenFile> file = carrier.open_file;
  return with_restore(context, {}, [&](const auto& reader) {
    RETURN_IF_FAILED(reopen_if_closed(context, file));
    const Status answer = rdr_file_chsize(reader, size);
    if (answer.failed()) {
      static_cast<void>(car_file_close(call, container, carrier));
    }
    return answer;
  });
}

Status car_file_unlink(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file) {
  const ReaderCall context{call, container, carrier};
  return with_restore(context, {}, [&](const auto& reader) {
    RETURN_IF_FAILED(enter_folder_of(context, file));
    return rdr_file_unlink(reader, file);
  });
}

bool is_out_of_room(Status status) {
  return status == NTE_TOKEN_KEYSET_STORAGE_FULL || status == SCARD_E_WRITE_TOO_MANY;
}

Status fits_within(std::optional<std::size_t> limit, std::size_t size) {
  return limit && size > *limit ? Status{NTE_TOKEN_KEYSET_STORAGE_FULL} : Status{};
}

Status create_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                   std::optional<std::size_t> old_length, std::size_t new_length) {
  if (old_length && *old_length >= new_length) {
    return {};
  }
  if (new_length > kMaxContainerFileSize) {
    return NTE_TOKEN_KEYSET_STORAGE_FULL;
  }
  const ReaderCall context{call, container, carrier};
  return transfer_file(context, [&](const auto&) -> Status {
    ASSIGN_OR_RETURN(const Opened opened, open_for_writing(context, file, new_length));
    if (opened == Opened::New) {
      return {};
    }
    ASSIGN_OR_RETURN(const std::size_t length, car_file_length(call, container, carrier));
    return length < new_length ? car_file_chsize(call, container, carrier, new_length) : Status{};
  });
}

Status car_file_write(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                      ByteView data) {
  if (data.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  if (data.size() > kMaxContainerFileSize) {
    return NTE_TOKEN_KEYSET_STORAGE_FULL;  // It could never be read back.
  }
  const ReaderCall context{call, container, carrier};
  return transfer_file(context, [&](const auto& reader) {
    RETURN_IF_FAILED(open_for_writing(context, file, data.size()));
    return write_exactly(reader, data);
  });
}

Status car_file_write_at(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                         std::size_t offset, ByteView data) {
  if (data.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  return transfer_file({call, container, carrier}, [&](const auto& reader) -> Status {
    RETURN_IF_FAILED(car_file_open(call, container, carrier, kOpenToUpdate, file));
    ASSIGN_OR_RETURN(const std::size_t length, car_file_length(call, container, carrier));
    if (offset + data.size() > length) {
      return ERROR_INVALID_PARAMETER;  // Room is made first, by `create_file`.
    }
    return write_exactly(reader, data, offset);
  });
}

Status car_file_fill(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                     std::uint8_t value, std::size_t limit) {
  return transfer_file({call, container, carrier}, [&](const auto& reader) {
    RETURN_IF_FAILED(car_file_open(call, container, carrier, kOpenToUpdate, file));
    ASSIGN_OR_RETURN(const std::size_t length, car_file_length(call, container, carrier));
    return write_exactly(reader, Bytes(std::min(length, limit), value));
  });
}

Expected<SecretBytes> car_read_encoded_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                            ContainerFile file) {
  return read_file({call, container, carrier}, file, encoding_head_size(file));
}

Expected<SecretBytes> car_read_linear_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           ContainerFile file) {
  return read_file({call, container, carrier}, file, std::nullopt);
}

Expected<FilePiece> car_read_file_piece(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                        ContainerFile file, std::size_t offset, std::size_t size) {
  FilePiece piece;
  const ReaderCall context{call, container, carrier};
  RETURN_IF_FAILED(transfer_file(context, [&](const SUPSYS_CONTEXT& reader) -> Status {
    RETURN_IF_FAILED(car_file_open(call, container, carrier, kOpenToRead, file));
    ASSIGN_OR_RETURN(piece.file_size, told_length(context));
    const std::size_t limit = piece.file_size.value_or(kMaxContainerFileSize);
    piece.bytes.resize(offset < limit ? std::min(size, limit - offset) : 0);
    ASSIGN_OR_RETURN(const std::size_t read, read_from(reader, offset, piece.bytes.mutableView()));
    if (read < piece.bytes.size()) {
      if (piece.file_size) {
        return SCARD_W_UNSUPPORTED_CARD;
      }
      piece.bytes.resize(read);
      piece.file_size = offset + read;  // A read past the end of the file finds nothing there.
    }
    return {};
  }));
  return piece;
}

Expected<std::size_t> car_file_size(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    ContainerFile file) {
  std::size_t size = 0;
  const ReaderCall context{call, container, carrier};
  RETURN_IF_FAILED(transfer_file(context, [&](const SUPSYS_CONTEXT& reader) -> Status {
    RETURN_IF_FAILED(car_file_open(call, container, carrier, kOpenToRead, file));
    ASSIGN_OR_RETURN(const auto told, told_length(context));
    if (told) {
      size = *told;
      return {};
    }
    ASSIGN_OR_RETURN(size, find_end(reader));
    return {};
  }));
  return size;
}

}  // namespace krsdk::csp
