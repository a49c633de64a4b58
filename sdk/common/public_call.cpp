#include "sdk/common/public_call.h"

#include <filesystem>

#include <krsdk/file_error.h>

#include "platform/base/files.h"
#include "sdk/logging/log.h"
#include "sdk/storage/sqlite.h"

namespace krsdk {

void rethrowForHost() {
  try {
    throw;
  } catch (const UntrustedFolder& refused) {
    logError(Category::storage, "{}", refused.message());
    throw FileError{FileError::permissionDenied, refused.message()};
  } catch (const std::filesystem::filesystem_error& error) {
    // The error carries neither the path nor the step, so they go to the log.
    logError(Category::common, "{}", error.what());
    throw error.code().category() == std::generic_category() || error.code().category() == std::system_category()
        ? FileError::fromErrno(error.code().value())
        : FileError{FileError::iOError};
  } catch (const sqlite::Error& error) {
    logError(Category::storage, "{}", error.what());
    throw error.asFileError();
  }
}

}  // namespace krsdk
