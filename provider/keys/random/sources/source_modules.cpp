#include "provider/keys/random/sources/source_modules.h"

#include <krsdk/csp/catalogue.h>
#include <krsdk/csp/random_module.h>
#include <krsdk/flags.h>

#include "provider/carriers/modules/module_kit.h"
#include "provider/keys/random/entropy.h"
#include "provider/keys/random/sources/seed_files.h"
#include "provider/keys/random/sources/touch_collector.h"

namespace krsdk::csp {
namespace {

/// All that tells one built-in source from another. None keeps any state, so none has an instance.
struct Source {
  std::string_view nickname;
  std::string_view name;
  Flags<SourceTrait> traits;
  Status (*read)(MutableByteView output);
  const SeedFileSet* files = nullptr;
};

constexpr std::size_t kConnectionFlagCount = 6;
constexpr std::uint32_t kNameTextId = 8192;
constexpr std::array kTextIds{TextIdRow{TextTable::Names, kNameTextId, 6}};

Status answer_text_ids(std::span<const TextIdRow>& rows) {
  rows = kTextIds;
  return {};
}

Status answer_connection_flags(FlagsRequest& request) {
  return request.group == FlagGroup::Connection ? answer_flags(request, kConnectionFlagCount, 0) : ERROR_NOT_SUPPORTED;
}

template <const Source& source>
struct SourceModule {
  static Status nickname(ModuleName& name) { return answer_name(name, source.nickname); }

  static Status catalogue(const Catalogue*& answer) {
    static constexpr std::array kTexts{CatalogueText{kNameTextId, source.name}};
    static constexpr Catalogue kCatalogue{kTexts};
    answer = &kCatalogue;
    return {};
  }

  static Status type(std::uint64_t& word) {
    word = source.traits.rawValue();
    return {};
  }

  static Status check_files(RegisterRequest& /*request*/) {
    const SeedFileSet* files = source.files;
    return files != nullptr ? uni_register(*files) : Status{};
  }

  static Status random(RandomRequest& request) {
    if (request.buffer == nullptr && request.length != 0) {
      return ERROR_INVALID_PARAMETER;
    }
    return source.read({request.buffer, request.length});
  }

  static const SUPSYS_FUNCTION_TABLE* table() {
    static constexpr auto kEntries = sorted_by_code(std::to_array<ModuleFunctionEntry>({
        {SUPSYS_FUN_NICKNAME, module_function<nickname>},
        {SUPSYS_FUN_INSTANCE, module_function<catalogue>},
        {SUPSYS_FUN_IDS, module_function<answer_text_ids>},
        {SUPSYS_FUN_FLAGS, module_function<answer_connection_flags>},
        {SUPSYS_FUN_VERSIONSUPPORT, module_function<answer_version>},
        {SUPSYS_FUN_REGISTER, module_function<check_files>},
        {RNDM_FUN_TYPE, module_function<type>},
        {RNDM_FUN_RANDOM, module_function<random>},
    }));
    static constexpr SUPSYS_FUNCTION_TABLE kTable{kEntries};
    return &kTable;
  }
};

Status read_system(MutableByteView output) {
  ASSIGN_OR_RETURN(const SecretBytes bytes, system_entropy(output.size()));
  std::ranges::copy(bytes.view(), output.begin());
  return {};
}

template <const SeedFileSet& files>
constexpr Source seed_file_source(std::string_view name, Flags<SourceTrait> traits) {
  return {files.nickname, name, traits, [](MutableByteView output) { return uni_rndm(files, output); }, &files};
}

constexpr Flags<SourceTrait> kUnattended{SourceTrait::NeedsNoUser, SourceTrait::Physical};
constexpr Flags<SourceTrait> kSecondInput = kUnattended | SourceTrait::SecondInput;

constexpr SeedFileSet kZozuFiles{"ZOZU", SeedFileMode::MirroredWithCrc, 2, "/db"};
constexpr SeedFileSet kDuduFiles{"DUDU", SeedFileMode::Mirrored, 2, "/db"};
constexpr SeedFileSet kDuduExFiles{"DUDU_EX", SeedFileMode::Shares, 8, "/hdb"};

constexpr Source kSystem{"SYSTEM", "Operating system generator", kUnattended, read_system};
constexpr Source kZozu = seed_file_source<kZozuFiles>("Seed files", kUnattended);
constexpr Source kDudu = seed_file_source<kDuduFiles>("Additional seed files", kSecondInput);
constexpr Source kDuduEx = seed_file_source<kDuduExFiles>("Additional seed shares", kSecondInput);
constexpr Source kTouches{"ZEV_IRI", "Touch screen", SourceTrait::Physical, bio_rndm};

}  // namespace

const SUPSYS_FUNCTION_TABLE* system_rndm_get_table() { return SourceModule<kSystem>::table(); }
const SUPSYS_FUNCTION_TABLE* zozu_rndm_get_table() { return SourceModule<kZozu>::table(); }
const SUPSYS_FUNCTION_TABLE* dudu_rndm_get_table() { return SourceModule<kDudu>::table(); }
const SUPSYS_FUNCTION_TABLE* dudu_ex_rndm_get_table() { return SourceModule<kDuduEx>::table(); }
const SUPSYS_FUNCTION_TABLE* zev_iri_rndm_get_table() { return SourceModule<kTouches>::table(); }

}  // namespace krsdk::csp
