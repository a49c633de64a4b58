#pragma once

#include <string>
#include <vector>

#include "provider/carriers/reader/api/file_api.h"

// The folders of a carrier, one for each container.

namespace krsdk::csp {

/// Makes `name` the carrier object's folder; an empty one opens the carrier's root instead. `ERROR_FILE_NOT_FOUND` if
/// there is none to open, `NTE_EXISTS` if there is one where it should be created.
Status car_folder_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, FolderAccess access,
                       std::string name);
/// Whether the container's folder name is a mere offer: until the folder is made, another container may take it.
bool is_folder_only_offered(const current_params& carrier);
/// Opens the container's own folder, if it has a name yet, and notes whether the container is on the carrier.
Status car_my_folder_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
/// Opens the container's folder again, logging in if the folder asks for it. A folder that has gone since it was open
/// is a container that has gone, deleted by another process or another object on the carrier: `NTE_BAD_KEYSET`.
Status car_reopen_my_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
Status car_folder_close(current_params& carrier);
/// Removes the container's folder with its files.
Status car_folder_clear(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

Expected<std::string> car_get_default_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
Status car_set_this_folder_default(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// A walk over a carrier's folders. Destroying it closes it, as the holder of the carrier's reader.
struct FolderEnumeration {
  explicit FolderEnumeration(current_params* walked) : carrier{walked} {}
  FolderEnumeration(FolderEnumeration&&) = default;
  FolderEnumeration& operator=(FolderEnumeration&&) = default;
  ~FolderEnumeration();

  current_params* carrier;
  std::size_t max_name_length = 0;
  std::unique_ptr<ReaderFolderEnumeration> on_reader;
  /// What is left of the containers of the virtual split-key reader, which has no folders; the next one is last.
  std::vector<std::string> virtual_names;
};

Expected<FolderEnumeration> car_folder_enum_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, std::string_view pattern = {},
                                                 Flags<FolderEnumFlag> flags = {});
/// The end is `ERROR_FILE_NOT_FOUND`, or on the virtual reader `ERROR_NO_MORE_ITEMS`.
Expected<std::string> car_folder_enum_next(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           FolderEnumeration& enumeration);

}  // namespace krsdk::csp
