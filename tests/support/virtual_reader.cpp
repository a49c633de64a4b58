#include "tests/support/virtual_reader.h"

#include <krsdk/csp/reader_login.h>

#include "provider/carriers/fs/reader_table.h"
#include "tests/support/key_container.h"

namespace krsdk::test {
namespace {

using namespace csp;

constexpr std::string_view kName = "VIRTUAL";

Status answerNickname(ModuleName& name) { return answer_name(name, kName); }
Status answerName(TextBuffer& name) { return answer_text(name, kName); }
Status answerFlags(FlagsRequest& request) {
  return answer_reader_flags(request, feature_mask(ReaderFeature::VirtualSplitKey));
}

Status answerParameter(ParameterQuery& query) {
  switch (query.parameter) {
    case ReaderParameter::UniversalFlags:
      *static_cast<Flags<CarrierKind>*>(query.value) = {CarrierKind::Folders, CarrierKind::MakesFolders,
                                                        CarrierKind::FolderIsContainerName};
      return {};
    case ReaderParameter::PasswordFlags:
      *static_cast<Flags<ReaderPasswordFlag>*>(query.value) = ReaderPasswordFlag::HasContainerPassword;
      return {};
    default:
      return NTE_NOT_SUPPORTED;
  }
}

// It keeps nothing, so any use of a file fails the operation.
constexpr auto kFunctions = sorted_by_code(std::to_array<ModuleFunctionEntry>({
    {SUPSYS_FUN_NICKNAME, module_function<answerNickname>},
    {SUPSYS_FUN_NAME, module_function<answerName>},
    {SUPSYS_FUN_FLAGS, module_function<answerFlags>},
    {SUPSYS_FUN_VERSIONSUPPORT, module_function<answer_version>},
    {READER_FUN_CARRIER_TYPE, module_function<answerNickname>},
    {READER_FUN_GET_PARAM, module_function<answerParameter>},
    {READER_FUN_PASSWORD_TYPE, module_function<answer_password_type>},
    {READER_FUN_FOLDER_OPEN, do_nothing},
}));

}  // namespace

extern "C" KRSDK_API const SUPSYS_FUNCTION_TABLE* virtual_reader_get_table() {
  static constexpr SUPSYS_FUNCTION_TABLE kTable{kFunctions};
  return &kTable;
}

void addVirtualReader() { addReader(std::string{kName}); }

}  // namespace krsdk::test
