#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "provider/carriers/container/enumeration.h"
#include "provider/core/parameter_sets.h"
#include "provider/support/config.h"
#include "provider/support/paths.h"
#include "tests/support/crypto_api.h"
#include "tests/support/provider_test.h"
#include "tests/support/sandbox.h"
#include "tests/support/server/crypto.h"

// Key containers for tests, made and used through the CryptoAPI as the bridge does it. It needs `USES test_server`.
// The provider reads its settings and its readers once: configure them before the first context is acquired.

namespace krsdk::test {

inline std::uint32_t setParameter(HCRYPTPROV context, std::uint32_t parameter, const void* value = nullptr,
                                  std::uint32_t flags = 0) {
  return errorOf(CryptSetProvParam(context, parameter, static_cast<const std::uint8_t*>(value), flags));
}

inline Bytes getParameter(HCRYPTPROV context, std::uint32_t parameter, std::uint32_t flags = 0) {
  return fetch([&](auto output, auto length) { return CryptGetProvParam(context, parameter, output, length, flags); });
}

inline std::string getText(HCRYPTPROV context, std::uint32_t parameter) {
  const Bytes text = getParameter(context, parameter);
  return {text.begin(), text.end() - 1};
}

/// The entries of an enumeration, with "|" for each zero. Each step is tried first with too little room for any entry,
/// which tells the length and must not move the walk on.
template <typename Flag = csp::ContainerEnumFlag>
inline std::vector<std::string> entriesOf(HCRYPTPROV context, std::uint32_t parameter, Flags<Flag> flags = {}) {
  std::vector<std::string> entries;
  for (std::uint32_t step = CRYPT_FIRST;; step = CRYPT_NEXT) {
    std::uint8_t tooLittle = 0;
    std::uint32_t length = sizeof tooLittle;
    if (CryptGetProvParam(context, parameter, &tooLittle, &length, step | flags.rawValue())) {
      ADD_FAILURE() << "An entry of " << length << " bytes";
      return entries;
    }
    if (CSP_GetLastError() != ERROR_MORE_DATA) {
      EXPECT_EQ(CSP_GetLastError(), ERROR_NO_MORE_ITEMS);
      return entries;
    }
    std::string entry(length, '?');
    if (!CryptGetProvParam(context, parameter, reinterpret_cast<std::uint8_t*>(entry.data()), &length,
                           CRYPT_NEXT | flags.rawValue())) {
      ADD_FAILURE() << "The entry is gone: " << std::hex << CSP_GetLastError();
      return entries;
    }
    entry.resize(length);
    std::ranges::replace(entry, '\0', '|');
    entries.push_back(entry);
  }
}

/// What acquiring comes to; the context is released again.
inline std::uint32_t acquireError(const std::string& name, std::uint32_t flags = CRYPT_SILENT) {
  Context context;
  return errorOf(CryptAcquireContextA(context.out(), name.c_str(), nullptr, PROV_GOST_2012_256, flags));
}

inline std::uint32_t presentPin(HCRYPTPROV context, const char* pin, std::uint32_t flags = 0) {
  return setParameter(context, PP_SIGNATURE_PIN, pin, flags);
}

inline std::uint32_t changePin(HCRYPTPROV context, const char* pin) {
  const CRYPT_PIN_DESCRIPTOR descriptor{CRYPT_PIN_TEXT, {pin}};
  return setParameter(context, PP_CHANGE_PIN, &descriptor);
}

inline Context openContainer(const std::string& name, const char* pin = nullptr, std::uint32_t flags = CRYPT_SILENT) {
  Context context = acquire(name.c_str(), flags);
  check(pin == nullptr || presentPin(context, pin) == ERROR_SUCCESS);
  return context;
}

/// A container that is not on its carrier until it is given a key.
inline Context newContainer(const std::string& name, const char* pin = nullptr) {
  return openContainer(name, pin, CRYPT_NEWKEYSET | CRYPT_SILENT);
}

/// Gives the public key.
inline Bytes generateSignatureKey(HCRYPTPROV context) {
  check(setParameter(context, PP_SIGNATURE_CURVE, csp::id_tc26_gost_3410_2012_256_paramSetA.data()) == ERROR_SUCCESS);
  generateKey(context, AT_SIGNATURE);
  return publicKeyInfo(context);
}

inline Bytes createContainer(const std::string& name, const char* pin = nullptr) {
  return generateSignatureKey(newContainer(name, pin));
}

/// Why the hash of `message` cannot be signed with its context's key: `NTE_BAD_SIGNATURE` if it is, and the independent
/// verifier refuses the signature.
inline std::uint32_t signatureError(HCRYPTHASH hash, ByteView publicKey, std::string_view message) {
  Bytes signature(64);
  auto length = static_cast<std::uint32_t>(signature.size());
  if (!CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &length)) {
    return CSP_GetLastError();
  }
  const bool valid =
      server::verifyMessage(server::Family::Gost, asText(publicKey), message, asText(reversed(signature)));
  return valid ? ERROR_SUCCESS : NTE_BAD_SIGNATURE;
}

/// Why the context cannot sign: `NTE_BAD_SIGNATURE` if it does, and the independent verifier refuses the signature.
inline std::uint32_t signingError(HCRYPTPROV context, ByteView publicKey) {
  constexpr std::string_view kMessage = "a payment";
  return signatureError(hashOf(context, asBytes(kMessage)), publicKey, kMessage);
}

inline bool signsUnder(HCRYPTPROV context, ByteView publicKey) {
  return signingError(context, publicKey) == ERROR_SUCCESS;
}

/// Where the user's containers lie.
inline std::filesystem::path keysDirectory() { return valueOf(csp::support_path2dir(R"(\protected_local)")); }

/// Every file beneath `directory`, with its content.
inline std::map<std::filesystem::path, Bytes> filesIn(const std::filesystem::path& directory = keysDirectory()) {
  std::map<std::filesystem::path, Bytes> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator{directory}) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(directory)] = readFileIfPresent(entry.path()).value();
    }
  }
  return files;
}

/// Sets a value under "\config\".
inline void configure(const std::string& key, std::int64_t value) {
  ASSERT_OK(csp::support_registry_put_long(R"(\config\)" + key, value));
}

/// Adds a reader whose module is built in, or exported by the test.
inline void addReader(const std::string& module, const std::string& connection = "Default") {
  const std::string section = R"(\config\KeyDevices\)" + module + '\\';
  ASSERT_OK(csp::support_registry_put_string(section + "DLL", "librdrfat12.so"));
  ASSERT_OK(csp::support_registry_put_section(section + connection));
}

/// For each name N, adds the removable reader "Directory N". Its medium, the sandbox's folder N, is "id-N" unless
/// `media` names it otherwise.
inline void addDirectoryReaders(const std::vector<std::string>& names, const std::vector<std::string>& media = {}) {
  std::vector<std::string> items;
  for (std::size_t index = 0; index < names.size(); ++index) {
    const std::string& name = names[index];
    createPrivateDirectories(sandboxDirectory() / name);
    const std::string medium = index < media.size() ? media[index] : "id-" + name;
    items.push_back(fmt::format("{}({})={}", name, medium, (sandboxDirectory() / name).string()));
  }
  addReader("DIR", R"(PNP DIR\Default)");
  configure(R"(KeyDevices\DIR\Group)", 1);
  ASSERT_OK(csp::support_registry_put_multi_string(R"(\config\KeyDevices\DIR\PNP DIR\Default\Items)", items));
}

}  // namespace krsdk::test
