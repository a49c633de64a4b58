#include "provider/containers/format/file_set.h"

#include <algorithm>
#include <span>

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/reader/files.h"
#include "provider/containers/format/replaced_file.h"
#include "provider/containers/format/small_files.h"

namespace krsdk::csp {
namespace {

enum class Content {
  Keys,         ///< Overwritten three times.
  Name,         ///< Overwritten once.
  Description,  ///< Likewise; outside a software container only its start, which makes it unreadable.
  Certificate,  ///< The same. Only a carrier that keeps the key information has any.
};

struct FileToWipe {
  ContainerFile file;
  Content content;
};

/// The name goes first and the header next, since either may name the container: so a deletion that stops at any
/// command leaves the container whole, or a folder that no search takes for it.
constexpr auto kFiles = std::to_array<FileToWipe>({
    {ContainerFile::Name, Content::Name},
    {ContainerFile::Header, Content::Description},
    {ContainerFile::Masks, Content::Keys},
    {ContainerFile::Primary, Content::Keys},
    {ContainerFile::Masks2, Content::Keys},
    {ContainerFile::Primary2, Content::Keys},
    {ContainerFile::ExchangeCertificate, Content::Certificate},
    {ContainerFile::SignatureCertificate, Content::Certificate},
});

constexpr std::array<std::uint8_t, 3> kFillBytes{0x00, 0xFF, 0x00};
constexpr std::size_t kStartSize = 16;

/// After one of these no further file could be reached either.
constexpr auto kStoppingErrors =
    std::to_array<Status>({NTE_NO_MEMORY, NTE_SILENT_CONTEXT, SCARD_W_REMOVED_CARD, SCARD_W_CHV_BLOCKED,
                           SCARD_W_CANCELLED_BY_USER, ERROR_PASSWORD_EXPIRED});

/// A def.key that gives one of these names no container.
constexpr auto kNoDefault = std::to_array<Status>({NTE_BAD_KEY_STATE, NTE_PERM, NTE_BAD_KEYSET, ERROR_FILE_NOT_FOUND});

bool is_among(Status status, std::span<const Status> errors) {
  return std::ranges::find(errors, status) != errors.end();
}

Status overwrite(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, FileToWipe target) {
  if (target.content == Content::Description || target.content == Content::Certificate) {
    // Once the start is overwritten, a marked copy at the end would be read in its place.
    RETURN_IF_FAILED(unmark_replaced_copy(call, container, carrier, target.file));
  }
  const bool whole = target.content == Content::Keys || target.content == Content::Name || carrier.has_software_keys();
  for (const std::uint8_t byte : std::span{kFillBytes}.first(target.content == Content::Keys ? kFillBytes.size() : 1)) {
    RETURN_IF_FAILED(
        car_file_fill(call, container, carrier, target.file, byte, whole ? kMaxContainerFileSize : kStartSize));
  }
  return {};
}

Status forget_default(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const auto name = read_default(call, container, carrier);
  if (name.failed()) {
    return is_among(name.status(), kNoDefault) ? Status{} : name.status();
  }
  const CarrierNames& names = carrier.names();
  if (*name != (names.folder.empty() ? names.container : names.folder)) {
    return {};
  }
  const Status wiped = car_file_fill(call, container, carrier, ContainerFile::Default, 0);
  static_cast<void>(car_file_unlink(call, container, carrier, ContainerFile::Default));
  return wiped == ERROR_FILE_NOT_FOUND ? Status{} : wiped;
}

}  // namespace

Status delete_kcar_context_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  for (const FileToWipe& target : kFiles) {
    if (target.content == Content::Certificate && !carrier.fkc_flags.has(FkcFlag::KeepsKeyInfo)) {
      continue;
    }
    if (const Status wiped = overwrite(call, container, carrier, target); is_among(wiped, kStoppingErrors)) {
      return wiped;
    }
    // A file that stays makes the removal of the folder fail, which the caller reports.
    static_cast<void>(car_file_unlink(call, container, carrier, target.file));
  }
  return carrier.kind.has(CarrierKind::Folders) ? forget_default(call, container, carrier) : Status{};
}

}  // namespace krsdk::csp
