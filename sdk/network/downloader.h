#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <krsdk/url_session.h>

namespace krsdk {

/// Streams an answer into the caches folder.
///
/// Whatever lies there under a transaction's name is signed as its document and never fetched again. So only a complete
/// answer of status 200 gets the name, and it never replaces a file: where another fetch of the document has stored it
/// first, that file is the answer. A name is that of the bank's document or of one code's link, never of both.
class Downloader {
 public:
  struct Download {
    HTTPURLResponse response;
    /// Absent for any other status.
    std::optional<std::filesystem::path> file;
  };

  explicit Downloader(std::string filename) : filename_{std::move(filename)} {}

  /// Throws what the URL session throws, or `unableToStoreBinaryData`.
  Download download(const URLRequest& request) const;

 private:
  std::string filename_;
};

}  // namespace krsdk
