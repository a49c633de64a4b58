#include <fstream>

#include "fuzz/harness.h"
#include "tests/support/key_container.h"

namespace krsdk::test {
namespace {

constexpr const char* kLabel = "fuzz";
constexpr const char* kFiles[] = {"header.key", "primary.key", "masks.key", "primary2.key", "masks2.key", "name.key"};

std::filesystem::path makeFolder() {
  createContainer(kLabel);
  return keysDirectory() / filesIn().begin()->first.parent_path();
}

}  // namespace

// The six files of a container, with a separator between them.
void fuzzOne(ByteView input) {
  static const std::filesystem::path folder = makeFolder();
  std::string_view rest = asText(input);
  for (const char* name : kFiles) {
    const std::string_view content = rest.substr(0, rest.find(kSeparator));
    std::ofstream{folder / name, std::ios::binary} << content;
    rest.remove_prefix(std::min(rest.size(), content.size() + kSeparator.size()));
  }
  const auto before = filesIn();

  Context context;
  Bytes signature(128);
  auto length = static_cast<std::uint32_t>(signature.size());
  const std::uint32_t error =
      errorOf(CryptAcquireContextA(context.out(), kLabel, nullptr, PROV_GOST_2012_256, CRYPT_SILENT) &&
              CryptSignHashA(hashOf(context, {}), AT_SIGNATURE, nullptr, 0, signature.data(), &length));
  expect(error != ERROR_UNHANDLED_EXCEPTION, "a failure has a proper code");
  expect(error == ERROR_SUCCESS || filesIn() == before, "a container that does not load is not rewritten");
}

}  // namespace krsdk::test
