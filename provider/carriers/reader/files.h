#pragma once

#include <optional>

#include <krsdk/secret_bytes.h>

#include "provider/carriers/reader/api/file_api.h"

// The files of the open container. A file never shrinks, so a stale tail may follow its content. A missing file or
// folder is `ERROR_FILE_NOT_FOUND`. The whole-file operations leave no file open, whatever their result.

namespace krsdk::csp {

inline constexpr std::size_t kMaxContainerFileSize = 0xFFFF;

/// Opens the file's folder first. Does nothing while any file is open.
Status car_file_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, Flags<OpenMode> mode,
                     ContainerFile file);
/// The file is closed even if this fails; what was written to it is durable only if it succeeds.
Status car_file_close(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
/// Of the open file. `kMaxContainerFileSize` if the reader cannot tell.
Expected<std::size_t> car_file_length(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
Status car_file_chsize(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, std::size_t size);

Status car_file_unlink(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file);

/// What a carrier answers when a file cannot grow: to a change of its size, or to a write that passes its end.
bool is_out_of_room(Status status);
/// `NTE_TOKEN_KEYSET_STORAGE_FULL` where `size` bytes pass `limit`, the length at which a write past the end of a file
/// that cannot grow was refused, so that what cannot fit is refused before anything is touched.
Status fits_within(std::optional<std::size_t> limit, std::size_t size);

/// Makes sure that the file exists and has room for `new_length` bytes. Its content is kept.
Status create_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                   std::optional<std::size_t> old_length, std::size_t new_length);

/// Overwrites the start of the file, which is created if need be. The data is durable when this succeeds.
Status car_file_write(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                      ByteView data);
/// Overwrites bytes of an existing file from `offset` on, within its present length.
Status car_file_write_at(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                         std::size_t offset, ByteView data);
/// Overwrites up to `limit` bytes of an existing file.
Status car_file_fill(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                     std::uint8_t value, std::size_t limit = kMaxContainerFileSize);

/// The SEQUENCE with which the file starts. `NTE_BAD_KEYSET` for an empty file, `ERROR_FILE_NOT_FOUND` for one that
/// starts otherwise, `SCARD_W_UNSUPPORTED_CARD` for one that is shorter than it says.
Expected<SecretBytes> car_read_encoded_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                            ContainerFile file);
/// The whole file. `NTE_BAD_KEYSET` if it is empty.
Expected<SecretBytes> car_read_linear_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           ContainerFile file);

struct FilePiece {
  SecretBytes bytes;
  /// Unknown where the reader cannot give it and the piece ends before the file does.
  std::optional<std::size_t> file_size;
};
/// Up to `size` bytes from `offset`, fewer where the file ends first, and the file's size.
Expected<FilePiece> car_read_file_piece(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                        ContainerFile file, std::size_t offset, std::size_t size);
/// Where the reader cannot give it, it is found by reading.
Expected<std::size_t> car_file_size(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    ContainerFile file);

}  // namespace krsdk::csp
