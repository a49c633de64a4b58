#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <krsdk/bytes.h>

// Durable, owner-only files. Whatever fails here throws `std::filesystem::filesystem_error`.

namespace krsdk {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirectoryMode = 0700;

/// Owns a file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor = -1) : descriptor_{descriptor} {}
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_{std::exchange(other.descriptor_, -1)} {}
  FileDescriptor& operator=(FileDescriptor other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  ~FileDescriptor();

  int get() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ >= 0; }
  [[nodiscard]] int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

/// Creates a directory and its missing parents, for the owner alone.
void createPrivateDirectories(const std::filesystem::path& directory);

/// A folder that another local user could change, or put in the place of the app's own: what it holds would be theirs
/// to choose. Its code is `EACCES`.
class UntrustedFolder : public std::filesystem::filesystem_error {
 public:
  UntrustedFolder(const std::filesystem::path& folder, std::string reason);

  /// The folder that was to be used.
  const std::filesystem::path& folder() const noexcept { return path1(); }
  /// Which folder lets another user in, and how, as in "/srv/data can be written by every user".
  const std::string& reason() const noexcept { return reason_; }
  /// Both, for a person to read.
  std::string message() const;

 private:
  std::string reason_;
};

/// Throws `UntrustedFolder` unless the folder is the app's own, and gives its real path, which is what is to be used
/// from then on: a link on the way that changes later changes nothing.
///
/// A folder is the app's own if it belongs to this process's user or to root, and no other user can write to it. A
/// group's write bit counts only if someone besides the user is in the group, so that a user's private group is no
/// other user. Each folder above it must be the same, up to the first that root owns and only root can write to, or
/// that is sticky, as the system's temporary folder is: there nobody but an entry's owner and the folder's can rename
/// the entry. The path is judged as it is written, and where it leads: each link on the way is part of the folder that
/// holds it, which must be held to the rule, and must itself belong to the user or to root; a `..` leaves a folder that
/// must be held to the rule too. A folder that is not there yet is judged by the folder that would hold it, and comes
/// back as it is written below that folder's real path. A check that cannot finish (a path too long, a loop of links, a
/// folder that cannot be read) refuses as well. A file in the place of a folder throws
/// `std::filesystem::filesystem_error` with `ENOTDIR`, once what holds it has passed: nothing can be put there.
std::filesystem::path checkOwnFolder(const std::filesystem::path& folder);

/// The same for a file that the app is to read or load, such as a library: its folder is judged as above, and a link in
/// its place as a link on the way. Gives the file's real path; `UntrustedFolder` names the folder as written.
std::filesystem::path checkOwnFile(const std::filesystem::path& file);

/// `createPrivateDirectories` for a folder that must be the app's own: checks it before anything is created in it, and
/// afterwards what has been created, which another user may have made first. Gives its real path.
std::filesystem::path createOwnDirectories(const std::filesystem::path& directory);

/// While one lives on a thread, that thread's checks judge each folder and link once, and remember each path's
/// verdict: so a public call pays for the user and group databases once, however many steps it takes. What it keeps
/// is the call's, in this process, for this user: another thread, a forked child, or a change of user judges afresh,
/// but for a thread that does a part of the call's work and has been given it. One within another on the same thread
/// adds nothing to the outer.
class JudgedFolders {
 public:
  struct Memo;

  JudgedFolders();
  /// Shares what a call has judged with a thread that works for it, if the call keeps anything.
  explicit JudgedFolders(std::shared_ptr<Memo> shared);
  JudgedFolders(const JudgedFolders&) = delete;
  JudgedFolders& operator=(const JudgedFolders&) = delete;
  ~JudgedFolders();

  /// What the call on this thread has judged, to be shared; null if it keeps nothing.
  static std::shared_ptr<Memo> ofThisThread();

  /// Throws the first `UntrustedFolder` that `checkOwnFile` has thrown on this thread while one lives, if any: a layer
  /// that reports such a refusal only as a code of its own, as the provider does for a library, has it heard so. Its
  /// caller knows the folders of its own, but not those that settings name.
  static void throwIfAnyFileRefused();

 private:
  std::shared_ptr<Memo> outer_;
};

/// Makes the creation, renaming or removal of the directory's entries survive a power loss.
void syncDirectory(const std::filesystem::path& directory);

/// The whole file, or nothing if it does not exist.
std::optional<Bytes> readFileIfPresent(const std::filesystem::path& path);

/// A file that appears under its name only when it is complete. Dropped without `commit`, it leaves nothing behind.
/// Until then its content lies beside the name, locked against `removeIfAbandoned`.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path destination);
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  void write(ByteView bytes);
  /// Syncs the content and moves it over whatever had the name.
  void commit();
  /// The same without waiting for the disk: safe against a crash of the process, but not against a power loss.
  void commitUnsynced();
  /// The same, but fails with `EEXIST` if the name is taken. Where the file system can neither move without replacing
  /// nor link, as some shared storage cannot, the name is checked before the move: of two writers at the same moment
  /// both may succeed, and the later one's content stays.
  void commitAsNew();

  /// Where the content lies until then.
  const std::string& temporaryPath() const { return temporary_; }

 private:
  std::filesystem::path destination_;
  std::string temporary_;
  FileDescriptor file_;
};

/// Whether the folder's entry holds a `PendingFile`'s content.
bool isPendingFile(const std::filesystem::path& path);
/// Removes such a file if no `PendingFile` writes it any more, as when its process was killed.
void removeIfAbandoned(const std::filesystem::path& file);
/// Does that for each in the folder.
void removeAbandonedFiles(const std::filesystem::path& directory);

/// After a crash at any point the file has either its old or its new content.
void replaceFile(const std::filesystem::path& path, ByteView content);

/// Excludes other threads and processes that lock the same path. The system releases it if the holder dies.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  FileLock(FileLock&&) noexcept = default;
  ~FileLock();

  /// In a child that the host has forked: closes the inherited descriptor without releasing the lock, which is still
  /// the parent's.
  void disown() noexcept { close(); }

 private:
  void close() noexcept;

  FileDescriptor file_;
};

}  // namespace krsdk
