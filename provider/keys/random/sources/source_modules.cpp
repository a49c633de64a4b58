#include "provider/keys/random/sources/source_modules.h"

#include <mutex>

#include <krsdk/csp/catalogue.h>
#include <krsdk/csp/random_module.h>
#include <krsdk/flags.h>

#include "platform/base/fork_safe_mutex.h"
#include "provider/carriers/modules/module_kit.h"
#include "provider/keys/random/entropy.h"
#include "provider/keys/random/sources/seed_files.h"
#include "provider/keys/random/sources/touch_collector.h"

namespace krsdk::csp {
namespace {

/// What a source keeps for each of its connections.
enum class Instance {
  None,
  Touches,  ///< A `TouchInstance`, and one more for every copy.
};

/// All that tells one built-in source from another.
struct Source {
  std::string_view nickname;
  std::string_view name;
  Flags<SourceTrait> traits;
  Status (*read)(MutableByteView output);
  const SeedFileSet* files = nullptr;
  bool names_its_texts = false;  ///< Tells the framework which texts of its catalogue are its own.
  Instance instance = Instance::None;
};

/// What the touch screen keeps for a connection: it serves one reading of it at a time.
struct TouchInstance {
  Status read(RandomRequest& request) {
    if (request.buffer == nullptr && request.length != 0) {
      return ERROR_INVALID_PARAMETER;
    }
    const std::scoped_lock lock{mutex};
    return bio_rndm({request.buffer, request.length});
  }

  /// Held while a person taps, which a fork cannot wait for. A forked child needs nothing set up again: what a thread
  /// of the parent had collected stays on that thread, and the child's reading collects its own touches.
  RenewedInChild<std::mutex> mutex;
};

Status new_touch_instance(RegisterRequest& request) {
  request.instance = new TouchInstance;
  return {};
}

Status new_touch_copy(void*& copy) {
  copy = new TouchInstance;
  return {};
}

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

  static std::uint32_t nothing(void* /*instance*/, void* /*argument*/) { return ERROR_SUCCESS; }

  static constexpr std::array kCommonEntries{
      ModuleFunctionEntry{SUPSYS_FUN_NICKNAME, module_function<nickname>},
      ModuleFunctionEntry{SUPSYS_FUN_INSTANCE, module_function<catalogue>},
      ModuleFunctionEntry{SUPSYS_FUN_FLAGS, module_function<answer_connection_flags>},
      ModuleFunctionEntry{SUPSYS_FUN_VERSIONSUPPORT, module_function<answer_version>},
      ModuleFunctionEntry{RNDM_FUN_TYPE, module_function<type>},
  };

  static constexpr auto entries() {
    if constexpr (source.instance == Instance::Touches) {
      return with_common(std::array{
          ModuleFunctionEntry{SUPSYS_FUN_CONTEXT_DUP, module_function<new_touch_copy>},
          ModuleFunctionEntry{SUPSYS_FUN_CONTEXT_FREE, delete_instance<TouchInstance>},
          ModuleFunctionEntry{SUPSYS_FUN_REGISTER, module_function<new_touch_instance>},
          ModuleFunctionEntry{SUPSYS_FUN_UNREGISTER, delete_instance<TouchInstance>},
          ModuleFunctionEntry{RNDM_FUN_RANDOM, module_function<&TouchInstance::read>},
      });
    } else if constexpr (source.names_its_texts) {
      return with_common(std::array{
          ModuleFunctionEntry{SUPSYS_FUN_IDS, module_function<answer_text_ids>},
          ModuleFunctionEntry{SUPSYS_FUN_REGISTER, module_function<check_files>},
          ModuleFunctionEntry{SUPSYS_FUN_UNREGISTER, nothing},
          ModuleFunctionEntry{RNDM_FUN_RANDOM, module_function<random>},
      });
    } else {
      return with_common(std::array{
          ModuleFunctionEntry{SUPSYS_FUN_REGISTER, module_function<check_files>},
          ModuleFunctionEntry{SUPSYS_FUN_UNREGISTER, nothing},
          ModuleFunctionEntry{RNDM_FUN_RANDOM, module_function<random>},
      });
    }
  }

  template <std::size_t count>
  static constexpr auto with_common(std::array<ModuleFunctionEntry, count> own) {
    std::array<ModuleFunctionEntry, count + kCommonEntries.size()> all{};
    std::ranges::copy(kCommonEntries, std::ranges::copy(own, all.begin()).out);
    return sorted_by_code(all);
  }

  static const SUPSYS_FUNCTION_TABLE* table() {
    static constexpr auto kEntries = entries();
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
constexpr Source seed_file_source(std::string_view name, Flags<SourceTrait> traits, bool names_its_texts = false) {
  return {files.nickname, name,           traits, [](MutableByteView output) { return uni_rndm(files, output); },
          &files,         names_its_texts};
}

constexpr Flags<SourceTrait> kUnattended{SourceTrait::NeedsNoUser, SourceTrait::Physical};
constexpr Flags<SourceTrait> kSecondInput = kUnattended | SourceTrait::SecondInput;

constexpr SeedFileSet kZozuFiles{"ZOZU", SeedFileMode::MirroredWithCrc, 2, "/db"};
constexpr SeedFileSet kDuduFiles{"DUDU", SeedFileMode::Mirrored, 2, "/db"};
constexpr SeedFileSet kDuduExFiles{"DUDU_EX", SeedFileMode::Shares, 8, "/hdb"};

constexpr Source kSystem{"SYSTEM", "Operating system generator", kUnattended, read_system};
constexpr Source kZozu = seed_file_source<kZozuFiles>("Seed files", kUnattended, true);
constexpr Source kDudu = seed_file_source<kDuduFiles>("Additional seed files", kSecondInput);
constexpr Source kDuduEx = seed_file_source<kDuduExFiles>("Additional seed shares", kSecondInput);
constexpr Source kTouches{"ZEV_IRI", "Touch screen", SourceTrait::Physical, bio_rndm,
                          nullptr,   false,          Instance::Touches};

}  // namespace

const SUPSYS_FUNCTION_TABLE* system_rndm_get_table() { return SourceModule<kSystem>::table(); }
const SUPSYS_FUNCTION_TABLE* zozu_rndm_get_table() { return SourceModule<kZozu>::table(); }
const SUPSYS_FUNCTION_TABLE* dudu_rndm_get_table() { return SourceModule<kDudu>::table(); }
const SUPSYS_FUNCTION_TABLE* dudu_ex_rndm_get_table() { return SourceModule<kDuduEx>::table(); }
const SUPSYS_FUNCTION_TABLE* zev_iri_rndm_get_table() { return SourceModule<kTouches>::table(); }

}  // namespace krsdk::csp
