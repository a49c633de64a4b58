#include <algorithm>
#include <memory>

#include "tests/support/card/simulated_card.h"

namespace krsdk::test::card {
namespace {

using namespace csp;

/// The names that an enumeration has still to give.
using Names = std::vector<std::string>;

constexpr std::size_t kMaxFolderName = 16;
/// What one command carries.
constexpr std::size_t kMaxTransfer = 32;

std::uint32_t listFolders(const SimulatedCard& card, FolderEnumRequest& request) {
  auto names = std::make_unique<Names>();
  if (request.flags.has(FolderEnumFlag::FreeName)) {
    std::size_t number = 1;
    while (card.folders.contains(std::to_string(number))) {
      ++number;
    }
    names->push_back(std::to_string(number));
  } else {
    std::transform(std::next(card.folders.begin()), card.folders.end(), std::back_inserter(*names),
                   [](const auto& folder) { return folder.first; });
  }
  request.name.length = kMaxFolderName;
  request.state = names.release();
  return ERROR_SUCCESS;
}

std::uint32_t nextFolder(FolderEnumRequest& request) {
  auto& names = recordAt<Names>(request.state);
  if (names.empty()) {
    return ERROR_FILE_NOT_FOUND;
  }
  const std::string name = std::move(names.back());
  names.pop_back();
  return giveText(request.name, name);
}

std::uint32_t openFolder(SimulatedCard& card, const FolderOpenRequest& request) {
  const std::string name{request.name};
  if (request.mode.has(OpenMode::Create)) {
    if (const std::uint32_t demand = demandPin(card); demand != 0) {
      return demand;
    }
    if (!card.folders.try_emplace(name).second) {
      return NTE_EXISTS;
    }
  }
  if (!card.folders.contains(name)) {
    return ERROR_FILE_NOT_FOUND;
  }
  card.session.folder = name;
  card.session.file.reset();  // As any card does, it closes the file of the folder that it leaves.
  return ERROR_SUCCESS;
}

std::uint32_t clearFolder(SimulatedCard& card) {
  const std::uint32_t demand = demandPin(card);
  if (demand == 0 && !card.session.folder.empty()) {
    card.folders.erase(std::exchange(card.session.folder, {}));
    card.session.file.reset();
  }
  return demand;
}

bool holdsKeys(ContainerFile file) {
  return file == ContainerFile::Primary || file == ContainerFile::Primary2 || file == ContainerFile::Masks ||
         file == ContainerFile::Masks2;
}

std::uint32_t openFile(SimulatedCard& card, const FileOpenRequest& request) {
  const std::string name{request.name.name};
  Folder* folder = card.folder();
  if (folder == nullptr) {
    return ERROR_FILE_NOT_FOUND;
  }
  auto& files = folder->files;
  if (!request.mode.has(OpenMode::Create) && !files.contains(name)) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (demandPin(card) != 0 && (request.mode.has(OpenMode::Write) || holdsKeys(request.name.file))) {
    return demandPin(card);
  }
  if (request.mode.has(OpenMode::Create)) {
    files[name].clear();
  }
  card.session.file = name;
  return ERROR_SUCCESS;
}

std::uint32_t unlinkFile(SimulatedCard& card, const FileName& file) {
  if (const std::uint32_t demand = demandPin(card); demand != 0) {
    return demand;
  }
  if (card.session.file == file.name) {
    card.session.file.reset();
  }
  Folder* folder = card.folder();
  return folder != nullptr && folder->files.erase(std::string{file.name}) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

std::uint32_t read(ByteView file, FileReadRequest& request) {
  const ByteView rest = file.subspan(std::min<std::size_t>(request.offset, file.size()));
  const std::size_t count = std::min({request.length, rest.size(), kMaxTransfer});
  std::ranges::copy(rest.first(count), request.bytes);
  request.length -= count;
  return count == rest.size() ? READER_TRANSFER_ENDED : ERROR_SUCCESS;
}

std::uint32_t write(const SimulatedCard& card, Bytes& file, FileWriteRequest& request) {
  const std::size_t count = std::min(request.length, kMaxTransfer);
  if (card.fixedSizes && request.offset + count > file.size()) {
    return SCARD_E_WRITE_TOO_MANY;
  }
  file.resize(std::max<std::size_t>(file.size(), request.offset + count));
  std::copy_n(request.bytes, count, file.data() + request.offset);
  request.length -= count;
  return ERROR_SUCCESS;
}

/// Null if it has been removed since it was opened, or its folder has.
Bytes* openedFile(SimulatedCard& card) {
  Folder* folder = card.folder();
  if (folder == nullptr) {
    return nullptr;
  }
  const auto found = folder->files.find(*card.session.file);
  return found != folder->files.end() ? &found->second : nullptr;
}

std::uint32_t useOpenFile(SimulatedCard& card, std::uint32_t code, void* argument) {
  if (!card.session.file) {
    return READER_REOPEN_FILE;
  }
  Bytes* opened = openedFile(card);
  if (opened == nullptr) {
    return ERROR_FILE_NOT_FOUND;
  }
  Bytes& file = *opened;
  switch (code) {
    case READER_FUN_FILE_READ:
      return read(file, recordAt<FileReadRequest>(argument));
    case READER_FUN_FILE_WRITE:
      return write(card, file, recordAt<FileWriteRequest>(argument));
    case READER_FUN_FILE_CHSIZE:
      if (card.fixedSizes && !file.empty()) {
        recordAt<std::uint64_t>(argument) = file.size();
      } else {
        file.resize(recordAt<std::uint64_t>(argument));
      }
      return ERROR_SUCCESS;
    default:
      if (!card.tellsLengths) {
        return ERROR_NOT_SUPPORTED;
      }
      recordAt<std::uint64_t>(argument) = file.size();
      return ERROR_SUCCESS;
  }
}

}  // namespace

void endFolderEnumeration(FolderEnumRequest& request) {
  delete static_cast<Names*>(request.state);
  request.state = nullptr;
}

Answer serveFiles(SimulatedCard& card, std::uint32_t code, void* argument) {
  switch (code) {
    case READER_FUN_FOLDER_ENUM_OPEN:
      return listFolders(card, recordAt<FolderEnumRequest>(argument));
    case READER_FUN_FOLDER_ENUM_NEXT:
      return nextFolder(recordAt<FolderEnumRequest>(argument));
    case READER_FUN_FOLDER_ENUM_CLOSE:
      return ERROR_SUCCESS;
    case READER_FUN_FOLDER_OPEN:
      return openFolder(card, recordAt<FolderOpenRequest>(argument));
    case READER_FUN_FOLDER_CLOSE:
      return openFolder(card, {});
    case READER_FUN_FOLDER_CLEAR:
      return clearFolder(card);
    case READER_FUN_FILE_OPEN:
      return openFile(card, recordAt<FileOpenRequest>(argument));
    case READER_FUN_FILE_CLOSE:
      card.session.file.reset();
      return ERROR_SUCCESS;
    case READER_FUN_FILE_UNLINK:
      return unlinkFile(card, recordAt<FileName>(argument));
    case READER_FUN_FILE_READ:
    case READER_FUN_FILE_WRITE:
    case READER_FUN_FILE_CHSIZE:
    case READER_FUN_FILE_LENGTH:
      return useOpenFile(card, code, argument);
    default:
      return std::nullopt;
  }
}

}  // namespace krsdk::test::card
