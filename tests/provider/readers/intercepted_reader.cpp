#include "tests/provider/readers/intercepted_reader.h"

#include <algorithm>

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/fs/readers.h"
#include "provider/carriers/modules/description.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/folders.h"
#include "provider/support/config.h"
#include "provider/support/paths.h"

namespace krsdk::test {
namespace {

using namespace csp;

InterceptedReader* current = nullptr;

std::uint32_t passOn(void* instance, const DispatchRequest& request) {
  for (const ModuleFunctionEntry& entry : duzurev_reader_get_table()->entries) {
    if (entry.code == request.code) {
      return entry.function(instance, request.argument);
    }
  }
  return ERROR_NOT_SUPPORTED;
}

std::uint32_t receiveCall(void* instance, void* argument) {
  const auto& request = *static_cast<DispatchRequest*>(argument);
  return current != nullptr ? current->dispatch(instance, request) : passOn(instance, request);
}

}  // namespace

extern "C" KRSDK_API const SUPSYS_FUNCTION_TABLE* intercepted_reader_get_table() {
  static constexpr std::array kFunctions{ModuleFunctionEntry{SUPSYS_FUN_CALL, receiveCall}};
  static constexpr SUPSYS_FUNCTION_TABLE kTable{kFunctions};
  return &kTable;
}

InterceptedReader::InterceptedReader() {
  current = this;
  EXPECT_OK(support_registry_delete_section(R"(\config\KeyDevices\DUZUREV)"));
  configureReader("INTERCEPTED");
}

InterceptedReader::~InterceptedReader() { current = nullptr; }

void InterceptedReader::always(std::uint32_t code, std::uint32_t answer) {
  handlers_[code] = [answer](void*) { return answer; };
}

void InterceptedReader::once(std::uint32_t code, std::uint32_t answer) {
  handlers_[code] = [left = Answer{answer}](void*) mutable { return std::exchange(left, std::nullopt); };
}

std::vector<std::uint32_t> InterceptedReader::takeCalls(std::initializer_list<std::uint32_t> codes) {
  std::vector<std::uint32_t> calls;
  {
    const std::scoped_lock lock{mutex_};
    calls = std::exchange(calls_, {});
  }
  std::erase_if(calls, [&](std::uint32_t code) { return std::count(codes.begin(), codes.end(), code) == 0; });
  return calls;
}

std::uint32_t InterceptedReader::dispatch(void* instance, const DispatchRequest& request) {
  std::function<Answer(void*)>* handler = nullptr;
  {
    const std::scoped_lock lock{mutex_};
    calls_.push_back(request.code);
    const auto found = handlers_.find(request.code);
    handler = found != handlers_.end() ? &found->second : nullptr;
  }
  const Answer answer = handler != nullptr ? (*handler)(request.argument) : std::nullopt;
  return answer ? *answer : passOn(instance, request);
}

void configureReader(const std::string& module, const std::string& connection) {
  const std::string section = R"(\config\KeyDevices\)" + module;
  EXPECT_OK(support_registry_put_string(section + R"(\DLL)", "librdrfat12.so"));
  EXPECT_OK(support_registry_put_section(section + "\\" + connection));
}

ModuleList registeredReaders(Flags<RegistrationFlag> flags) {
  ModuleList readers = rdr_register_start();
  EXPECT_OK(rdr_register_all_ext(*readers, flags));
  return readers;
}

std::vector<std::string> namesIn(const SUPSYS_LIST& readers) {
  std::vector<std::string> names;
  SUPSYS_FIND find = supsys_find_open(readers);
  for (auto reader = supsys_find_next(find); reader.ok(); reader = supsys_find_next(find)) {
    names.push_back(valueOf(supsys_register_name(**reader)));
  }
  return names;
}

std::filesystem::path ownKeysDirectory() { return valueOf(support_path2dir(R"(\protected_local)")); }

CallLayerTest::CallLayerTest() : object{createCarrier()}, carrier{*object} {
  module.on<CallbacksRequest>(READER_FUN_SET_CALLBACKS, [this](CallbacksRequest& request) {
    callbacks = request.callbacks;
    return ERROR_SUCCESS;
  });
  carrier.applet_count = valueOf(car_connect_carrier(call, container, carrier));
  EXPECT_OK(car_select_applet(call, container, carrier, 0));
  EXPECT_OK(car_folder_open(call, container, carrier, FolderAccess::Create, "box.000"));
  module.takeCalls({});
}

std::shared_ptr<current_params> CallLayerTest::createCarrier() {
  EXPECT_OK(init_carrier_context(call));
  const ModuleContext reader = valueOf(rdr_context_default_get(*registeredReaders()));
  const AuthPositions positions = get_start_auth_positions(carrier_layer(call), {});
  return valueOf(create_new_current_params(call, {}, {}, *reader, nullptr, positions));
}

std::filesystem::path CallLayerTest::pathOf(ContainerFile file) const {
  return ownKeysDirectory() / carrier.names().folder / container_file_name(file);
}

}  // namespace krsdk::test
