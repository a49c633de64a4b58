#include "provider/carriers/fs/reader_table.h"

#include <deque>
#include <limits>
#include <utility>

#include "provider/support/resources.h"

namespace krsdk::csp {
namespace {

constexpr auto kTexts = std::to_array<CatalogueText>({
    {4096, "Disk drive"},
    {4097, "PNP FAT12"},
    {4100, "FAT12"},
    {4101, "All disk drives"},
    {4866, "FAT12"},
    {8192, "DUZUREV"},
    {8193, "DUZUREV"},
    {8962, "DUZUREV"},
    {12288, "HSM"},
    {12289, "HSM"},
    {13058, "HSM"},
    {16384, "Flash drive"},
    {16385, "FLASH"},
    {16388, "FLASH"},
    {17154, "FLASH"},
    {20480, "Directory"},
    {20481, "DIR"},
    {20484, "PNP DIR"},
    {20485, "All listed directories"},
});

constexpr Catalogue kCatalogue{kTexts, {}, {}, "librdrfat12.cat"};

using GroupWalk = std::deque<std::string>;

Status answer_flag_groups(FlagsRequest& request, std::uint8_t connection, std::uint8_t features) {
  switch (request.group) {
    case FlagGroup::General:
      return answer_flags(request, 1, 0);
    case FlagGroup::Connection:
      return answer_flags(request, kPlugAndPlayFlag + 1, connection);
    case FlagGroup::ReaderFeatures:
      return answer_flags(request, static_cast<unsigned>(ReaderFeature::VirtualSplitKey) + 1, features);
  }
  return ERROR_INVALID_PARAMETER;
}

constexpr std::uint8_t kRemovableFeatures =
    feature_mask(ReaderFeature::Removable) | feature_mask(ReaderFeature::UniqueName);

}  // namespace

std::string_view file_reader_text(FileReaderText text) {
  return support_resource_name(kCatalogue, static_cast<std::uint32_t>(text)).value_or({});
}

Status answer_catalogue(const Catalogue*& catalogue) {
  catalogue = &kCatalogue;
  return {};
}

Status answer_password_type(AuthCode& code) {
  if (code.kind() != AuthKind::Container) {
    return ERROR_INVALID_PARAMETER;
  }
  code = {AuthKind::Container, AuthMethod::Software};
  return {};
}

Status answer_applet_text(TextBuffer& text) { return answer_text(text, "Use HDD file system as key storage."); }

Status answer_unlimited_space(std::uint64_t& space) {
  space = std::numeric_limits<std::uint64_t>::max();
  return {};
}

Status answer_reader_flags(FlagsRequest& request, std::uint8_t features) {
  return answer_flag_groups(request, 0, features);
}

Status answer_removable_flags(FlagsRequest& request) { return answer_reader_flags(request, kRemovableFeatures); }

Status answer_group_flags(FlagsRequest& request) {
  return answer_flag_groups(request, flag_mask(kPlugAndPlayFlag), kRemovableFeatures);
}

Status open_group(GroupEnumeration& walk, std::vector<std::string> items) {
  std::string names;
  walk.item_size = 0;
  for (const std::string& item : items) {
    walk.item_size = std::max(walk.item_size, item.size());
    names.append(item).push_back('\0');
  }
  walk.update_mark(names.c_str(), &walk.mark);
  walk.state = new GroupWalk(std::move_iterator{items.begin()}, std::move_iterator{items.end()});
  return {};
}

Status next_in_group(GroupEnumeration& walk) {
  auto* items = static_cast<GroupWalk*>(walk.state);
  if (items == nullptr || items->empty()) {
    return ERROR_FILE_NOT_FOUND;
  }
  TextBuffer buffer{walk.item_size, walk.item};
  if (walk.item == nullptr || answer_text(buffer, items->front()).failed()) {
    return ERROR_INVALID_PARAMETER;
  }
  items->pop_front();
  return {};
}

Status close_group(GroupEnumeration& walk) {
  delete static_cast<GroupWalk*>(std::exchange(walk.state, nullptr));
  return {};
}

}  // namespace krsdk::csp
