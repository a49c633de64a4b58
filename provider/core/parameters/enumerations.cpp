// The parameters that give one entry a call. A walk begins with `CRYPT_FIRST`; neither a size query nor a step without
// room for its entry moves it on.

#include <algorithm>
#include <array>
#include <deque>
#include <map>

#include "platform/base/byte_order.h"
#include "provider/carriers/container/enumeration.h"
#include "provider/carriers/container/extensions.h"
#include "provider/carriers/parameters/container_parameters.h"
#include "provider/core/parameters/tables.h"
#include "provider/keys/random/source_enumeration.h"

namespace krsdk::csp {

struct Enumerations {
  std::shared_ptr<ContainerEnumeration> containers;
  std::shared_ptr<ReaderEnumeration> readers;
  std::shared_ptr<RandomEnumeration> random_sources;
  /// By parameter, what is left of the walks whose entries are all known at the start.
  std::map<std::uint32_t, std::deque<Bytes>> lists;
};

namespace {

using Need = ParameterNeed;

Enumerations& walks_of(CRYPT_CONTAINER& container) {
  if (container.enumerations == nullptr) {
    container.enumerations = std::make_shared<Enumerations>();
  }
  return *container.enumerations;
}

bool starts_over(const GetRequest& request) { return (request.flags & CRYPT_FIRST) != 0; }

Status next_container_entry(const GetRequest& request) {
  const Flags<ContainerEnumFlag> flags{request.flags & ~(CRYPT_FIRST | CRYPT_NEXT)};
  if (request.output.is_size_query()) {
    return request.output.reserve(kcar_enum_containers_get_maxlen(flags));
  }
  auto& walk = walks_of(request.container).containers;
  if (walk == nullptr || starts_over(request)) {
    walk.reset();  // The old walk may hold a reader that the new one needs.
    ASSIGN_OR_RETURN(walk, kcar_enum_containers_open(request.call, request.container, flags));
  }
  return kcar_enum_containers_next(request.call, request.container, *walk, request.output);
}

Status next_reader_entry(const GetRequest& request) {
  if (request.output.is_size_query()) {
    return request.output.reserve(kMaxReaderEntryLength);
  }
  auto& walk = walks_of(request.container).readers;
  if (walk == nullptr || starts_over(request)) {
    ASSIGN_OR_RETURN(walk,
                     kcar_enum_readers_open(request.call, request.container, Flags<ReaderEnumFlag>{request.flags}));
  }
  return kcar_enum_readers_next(request.call, request.container, *walk, request.output);
}

Status next_random_source(const GetRequest& request) {
  CRYPT_RANDOM_SOURCE record{};
  RETURN_IF_FAILED(request.output.reserve(sizeof record));
  if (request.output.is_size_query()) {
    return {};
  }
  auto& walk = walks_of(request.container).random_sources;
  if (walk == nullptr || starts_over(request)) {
    ASSIGN_OR_RETURN(walk, RandomEnumOpen({.allow_tests = true, .silent = request.container.is_silent()}));
  }
  ASSIGN_OR_RETURN(const RandomSourceInfo source, RandomEnumNext(*walk, (request.flags & CRYPT_TEST_SOURCES) != 0));
  source.nickname.copy(record.nickname, sizeof record.nickname - 1);
  source.registered_name.copy(record.name, sizeof record.name - 1);
  record.level = source.level;
  record.testPassed = source.test_passed ? 1 : 0;
  return request.output.write_object(record);
}

using Entries = Expected<std::deque<Bytes>>;

/// A size query is told the length of the longest entry that is left.
template <std::uint32_t parameter, Entries (*list_entries)(const GetRequest&)>
Status next_listed_entry(const GetRequest& request) {
  auto& lists = walks_of(request.container).lists;
  if (!lists.contains(parameter) || starts_over(request)) {
    ASSIGN_OR_RETURN(lists[parameter], list_entries(request));
  }
  std::deque<Bytes>& left = lists[parameter];
  if (left.empty()) {
    return ERROR_NO_MORE_ITEMS;
  }
  if (request.output.is_size_query()) {
    const auto is_shorter = [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); };
    return request.output.reserve(std::max_element(left.begin(), left.end(), is_shorter)->size());
  }
  RETURN_IF_FAILED(request.output.write(left.front()));
  left.pop_front();
  return {};
}

Bytes terminated(std::string_view text) { return concat(asBytes(text), Bytes{0}); }

Entries list_extensions(const GetRequest& request) {
  ASSIGN_OR_RETURN(const auto walk, kcar_enum_extensions_open(request.call, request.container));
  std::deque<Bytes> entries;
  for (const Extension& extension : walk.extensions) {
    entries.push_back(concat(terminated(extension.oid), extension.value));
  }
  return entries;
}

template <bool (CRYPT_PARAMS::*is_of_kind)() const>
Entries list_sets(const GetRequest& request) {
  std::optional<std::vector<LPCRYPT_PARAMS>> offered;
  if ((request.flags & CRYPT_CARRIER_SETS) != 0) {
    ASSIGN_OR_RETURN(offered, kcar_get_key_oids(request.call, request.container));
  }
  std::deque<Bytes> entries;
  for (const CRYPT_PARAMS& set : parameter_sets()) {
    if ((set.*is_of_kind)() && (!offered || std::count(offered->begin(), offered->end(), &set) > 0)) {
      entries.push_back(terminated(set.oid));
    }
  }
  return entries;
}

template <std::uint32_t parameter, bool (CRYPT_PARAMS::*is_of_kind)() const>
constexpr Getter kSetEnumeration{parameter, Need::OwnFlags, next_listed_entry<parameter, list_sets<is_of_kind>>};

constexpr auto kGetters = std::to_array<Getter>({
    {PP_ENUMCONTAINERS, {Need::OwnFlags, Need::CarrierLayer}, next_container_entry},
    {PP_ENUM_READERS, {Need::OwnFlags, Need::CarrierLayer}, next_reader_entry},
    {PP_ENUM_RANDOM_SOURCES, Need::OwnFlags, next_random_source},
    {PP_ENUM_EXTENSIONS, {Need::OwnFlags, Need::Container}, next_listed_entry<PP_ENUM_EXTENSIONS, list_extensions>},
    kSetEnumeration<PP_ENUM_HASH_SETS, &CRYPT_PARAMS::is_hash>,
    kSetEnumeration<PP_ENUM_CIPHER_SETS, &CRYPT_PARAMS::is_cipher>,
    kSetEnumeration<PP_ENUM_SIGNATURE_CURVES, &CRYPT_PARAMS::is_curve>,
    kSetEnumeration<PP_ENUM_EXCHANGE_CURVES, &CRYPT_PARAMS::is_curve>,
});

}  // namespace

ParameterTable enumeration_parameters() { return {kGetters, {}}; }

}  // namespace krsdk::csp
