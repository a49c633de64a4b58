#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include <krsdk/file_error.h>

namespace krsdk {
namespace {

struct Row {
  FileError::Code code;
  std::optional<int> errorNumber;
  const char* text;
};

constexpr Row kRows[] = {
    {FileError::operationNotPermitted, EPERM, "FileError: Operation not permitted"},
    {FileError::noSuchFileOrDirectory, ENOENT, "FileError: No such file or directory"},
    {FileError::noSuchProcess, ESRCH, "FileError: No such process"},
    {FileError::interruptedFunction, EINTR, "FileError: Interrupted function"},
    {FileError::iOError, EIO, "FileError: I/O error"},
    {FileError::noSuchDeviceOrAddress, ENXIO, "FileError: No such device or address"},
    {FileError::argumentListTooLong, E2BIG, "FileError: Argument list too long"},
    {FileError::execFormatError, ENOEXEC, "FileError: Exec format error"},
    {FileError::badFileNumber, EBADF, "FileError: Bad file number"},
    {FileError::noSpawnedProcesses, ECHILD, "FileError: No spawned processes"},
    {FileError::noMoreProcessesOrNotEnoughMemoryOrMaximumNestingLevelReached, EAGAIN,
     "FileError: No more processes or not enough memory or maximum nesting level reached"},
    {FileError::notEnoughMemory, ENOMEM, "FileError: Not enough memory"},
    {FileError::permissionDenied, EACCES, "FileError: Permission denied"},
    {FileError::badAddress, EFAULT, "FileError: Bad address"},
    {FileError::deviceOrResourceBusy, EBUSY, "FileError: Device or resource busy"},
    {FileError::fileExists, EEXIST, "FileError: File exists"},
    {FileError::crossDeviceLink, EXDEV, "FileError: Cross-device link"},
    {FileError::noSuchDevice, ENODEV, "FileError: No such device"},
    {FileError::notADirectory, ENOTDIR, "FileError: Not a directory"},
    {FileError::isADirectory, EISDIR, "FileError: Is a directory"},
    {FileError::invalidArgument, EINVAL, "FileError: Invalid argument"},
    {FileError::tooManyFilesOpenInSystem, ENFILE, "FileError: Too many files open in system"},
    {FileError::tooManyOpenFiles, EMFILE, "FileError: Too many open files"},
    {FileError::inappropriateIOControlOperation, ENOTTY, "FileError: Inappropriate I/O control operation"},
    {FileError::fileTooLarge, EFBIG, "FileError: File too large"},
    {FileError::noSpaceLeftOnDevice, ENOSPC, "FileError: No space left on device"},
    {FileError::invalidSeek, ESPIPE, "FileError: Invalid seek"},
    {FileError::readOnlyFileSystem, EROFS, "FileError: Read-only file system"},
    {FileError::tooManyLinks, EMLINK, "FileError: Too many links"},
    {FileError::brokenPipe, EPIPE, "FileError: Broken pipe"},
    {FileError::mathArgument, EDOM, "FileError: Math argument"},
    {FileError::resultTooLarge, ERANGE, "FileError: Result too large"},
    {FileError::resourceDeadlockWouldOccur, EDEADLK, "FileError: Resource deadlock would occur"},
    {FileError::filenameTooLong, ENAMETOOLONG, "FileError: Filename too long"},
    {FileError::noLocksAvailable, ENOLCK, "FileError: No locks available"},
    {FileError::functionNotSupported, ENOSYS, "FileError: Function not supported"},
    {FileError::directoryNotEmpty, ENOTEMPTY, "FileError: Directory not empty"},
    {FileError::illegalByteSequence, EILSEQ, "FileError: Illegal byte sequence"},
    {FileError::stringWasTruncated, std::nullopt, "FileError: String was truncated"},
};

template <typename Field>
const Row* findRow(Field Row::*field, int value) {
  const Row* row = std::find_if(std::begin(kRows), std::end(kRows), [&](const Row& r) { return r.*field == value; });
  return row == std::end(kRows) ? nullptr : row;
}

}  // namespace

FileError::FileError(Code code, std::string message)
    : code_{code}, message_{std::move(message)}, text_{errorDescription()} {
  if (!message_.empty()) {
    text_ += ": " + message_;
  }
}

std::optional<FileError> FileError::fromRawValue(int rawValue) {
  const Row* row = findRow(&Row::code, rawValue);
  return row ? std::optional<FileError>{row->code} : std::nullopt;
}

FileError FileError::fromErrno(int errorNumber) {
  const Row* row = findRow(&Row::errorNumber, errorNumber);
  return row ? row->code : iOError;
}

const char* FileError::errorDescription() const noexcept {
  const Row* row = findRow(&Row::code, code_);
  return row ? row->text : "FileError";
}

}  // namespace krsdk
