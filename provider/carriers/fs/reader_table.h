#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "provider/carriers/fs/file_carrier.h"
#include "provider/carriers/modules/module_kit.h"

// What the tables of the file-system readers and of their groups have in common.

namespace krsdk::csp {

/// The numbers of the texts that the readers look up themselves, or from which their rows of texts begin.
enum class FileReaderText : std::uint32_t {
  Drive = 4096,
  Duzurev = 8192,
  DuzurevCarrier = 8960,
  Hsm = 12288,
  HsmCarrier = 13056,
  Flash = 16384,
  FlashCarrier = 17152,
  Directory = 20480,
  DirectoryGroup = 20481,
  DirectoryGroupNickname = 20484,
  DirectoryGroupName = 20485,
};

/// The readers build their names from these, so they are the compiled-in texts whatever a catalogue says.
std::string_view file_reader_text(FileReaderText text);

constexpr std::uint8_t feature_mask(ReaderFeature feature) { return flag_mask(static_cast<unsigned>(feature)); }

Status answer_catalogue(const Catalogue*& catalogue);
Status answer_password_type(AuthCode& code);
Status answer_applet_text(TextBuffer& text);
Status answer_unlimited_space(std::uint64_t& space);
Status answer_reader_flags(FlagsRequest& request, std::uint8_t features);
Status answer_removable_flags(FlagsRequest& request);
Status answer_group_flags(FlagsRequest& request);

template <FileReaderText names, FileReaderText carrier>
Status answer_text_ids(std::span<const TextIdRow>& rows) {
  static constexpr std::array kRows{TextIdRow{TextTable::Names, static_cast<std::uint32_t>(names), 6},
                                    TextIdRow{TextTable::Title, static_cast<std::uint32_t>(names), 1},
                                    TextIdRow{TextTable::Carrier, static_cast<std::uint32_t>(carrier), 3}};
  rows = kRows;
  return {};
}

/// Begins a group's enumeration of the items that it has found.
Status open_group(GroupEnumeration& walk, std::vector<std::string> items);
Status next_in_group(GroupEnumeration& walk);
Status close_group(GroupEnumeration& walk);

inline std::uint32_t do_nothing(void* /*instance*/, void* /*argument*/) { return ERROR_SUCCESS; }

template <typename Instance>
std::uint32_t copy_instance(void* instance, void* argument) {
  if (instance == nullptr || argument == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  *static_cast<void**>(argument) = new Instance{*static_cast<const Instance*>(instance)};
  return ERROR_SUCCESS;
}

/// Calls a method that `Reader` inherits from `Base`.
template <typename Reader, auto method, typename Base = FileCarrier>
std::uint32_t inherited(void* instance, void* argument) {
  return module_function<method>(static_cast<Base*>(static_cast<Reader*>(instance)), argument);
}

template <std::size_t first_count, std::size_t second_count>
constexpr auto merged(const std::array<ModuleFunctionEntry, first_count>& first,
                      const std::array<ModuleFunctionEntry, second_count>& second) {
  std::array<ModuleFunctionEntry, first_count + second_count> all{};
  std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), all.begin()));
  return sorted_by_code(all);
}

/// The table of a reader whose instance is a `Reader`, which is a `FileCarrier`: its own functions and the common ones.
template <typename Reader, std::size_t count>
constexpr auto file_reader_functions(const ModuleFunctionEntry (&own)[count]) {
  constexpr auto kCommon = std::to_array<ModuleFunctionEntry>({
      {SUPSYS_FUN_INSTANCE, module_function<answer_catalogue>},
      {SUPSYS_FUN_CONTEXT_DUP, copy_instance<Reader>},
      {SUPSYS_FUN_CONTEXT_FREE, delete_instance<Reader>},
      {SUPSYS_FUN_VERSIONSUPPORT, module_function<answer_version>},
      {SUPSYS_FUN_UNREGISTER, delete_instance<Reader>},
      {READER_FUN_GET_PARAM, inherited<Reader, &FileCarrier::get_param>},
      {READER_FUN_PASSWORD_TYPE, module_function<answer_password_type>},
      {READER_FUN_FOLDER_ENUM_OPEN, inherited<Reader, &FileCarrier::folder_enum_open>},
      {READER_FUN_FOLDER_ENUM_NEXT, inherited<Reader, &FileCarrier::folder_enum_next>},
      {READER_FUN_FOLDER_ENUM_CLOSE, module_function<&FileCarrier::folder_enum_close>},
      {READER_FUN_FOLDER_OPEN, inherited<Reader, &FileCarrier::folder_open>},
      {READER_FUN_FOLDER_CLOSE, inherited<Reader, &FileCarrier::folder_close>},
      {READER_FUN_FOLDER_CLEAR, inherited<Reader, &FileCarrier::folder_clear>},
      {READER_FUN_FILE_OPEN, inherited<Reader, &FileCarrier::file_open>},
      {READER_FUN_FILE_CLOSE, inherited<Reader, &FileCarrier::file_close>},
      {READER_FUN_FILE_UNLINK, inherited<Reader, &FileCarrier::file_unlink>},
      {READER_FUN_FILE_READ, inherited<Reader, &FileCarrier::file_read>},
      {READER_FUN_FILE_WRITE, inherited<Reader, &FileCarrier::file_write>},
      {READER_FUN_FILE_CHSIZE, inherited<Reader, &FileCarrier::file_chsize>},
      {READER_FUN_FILE_LENGTH, inherited<Reader, &FileCarrier::file_length>},
  });
  return merged(kCommon, std::to_array(own));
}

/// The table of a plug-and-play group, whose own functions include the opening of its enumeration.
template <std::size_t count>
constexpr auto group_functions(const ModuleFunctionEntry (&own)[count]) {
  constexpr auto kCommon = std::to_array<ModuleFunctionEntry>({
      {SUPSYS_FUN_FLAGS, module_function<answer_group_flags>},
      {SUPSYS_FUN_GROUP_ENUM_NEXT, module_function<next_in_group>},
      {SUPSYS_FUN_GROUP_ENUM_CLOSE, module_function<close_group>},
      {SUPSYS_FUN_VERSIONSUPPORT, module_function<answer_version>},
  });
  return merged(kCommon, std::to_array(own));
}

}  // namespace krsdk::csp
