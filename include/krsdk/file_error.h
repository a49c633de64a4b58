#pragma once

#include <exception>
#include <optional>
#include <string>

#include <krsdk/export.h>

namespace krsdk {

/// A file could not be opened, read or written: a transaction's, a media file, one of the SDK's own, or the user
/// store, which gives `deviceOrResourceBusy` while another process holds it too long. Any call may fail with it. A
/// folder of the SDK's that another user of the device could change is refused with `permissionDenied`, and a
/// `message()` that names it and says why.
class KRSDK_API FileError : public std::exception {
 public:
  /// The same on every system; from 36 up they are not the values of `errno` on Linux.
  enum Code : int {
    operationNotPermitted = 1,
    noSuchFileOrDirectory = 2,
    noSuchProcess = 3,
    interruptedFunction = 4,
    iOError = 5,
    noSuchDeviceOrAddress = 6,
    argumentListTooLong = 7,
    execFormatError = 8,
    badFileNumber = 9,
    noSpawnedProcesses = 10,
    noMoreProcessesOrNotEnoughMemoryOrMaximumNestingLevelReached = 11,
    notEnoughMemory = 12,
    permissionDenied = 13,
    badAddress = 14,
    deviceOrResourceBusy = 16,
    fileExists = 17,
    crossDeviceLink = 18,
    noSuchDevice = 19,
    notADirectory = 20,
    isADirectory = 21,
    invalidArgument = 22,
    tooManyFilesOpenInSystem = 23,
    tooManyOpenFiles = 24,
    inappropriateIOControlOperation = 25,
    fileTooLarge = 27,
    noSpaceLeftOnDevice = 28,
    invalidSeek = 29,
    readOnlyFileSystem = 30,
    tooManyLinks = 31,
    brokenPipe = 32,
    mathArgument = 33,
    resultTooLarge = 34,
    resourceDeadlockWouldOccur = 36,
    filenameTooLong = 38,
    noLocksAvailable = 39,
    functionNotSupported = 40,
    directoryNotEmpty = 41,
    illegalByteSequence = 42,
    stringWasTruncated = 80,
  };

  FileError(Code code, std::string message = {});
  /// Nothing for a number that is no `Code`.
  static std::optional<FileError> fromRawValue(int rawValue);
  /// The error that means what `errorNumber` means on this system; `iOError` if there is none.
  static FileError fromErrno(int errorNumber);

  Code rawValue() const { return code_; }
  /// The code's fixed text.
  const char* errorDescription() const noexcept;
  /// Empty but where the SDK can say more, as for a refused folder.
  const std::string& message() const { return message_; }
  /// The code's text, and the message if there is one.
  const char* what() const noexcept override { return text_.c_str(); }

  /// The message does not count.
  friend bool operator==(const FileError& a, const FileError& b) { return a.code_ == b.code_; }

 private:
  Code code_;
  std::string message_;
  std::string text_;
};

}  // namespace krsdk
