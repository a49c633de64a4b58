#include <array>

#include "fuzz/harness.h"
#include "tests/support/bytes.h"
#include "tests/support/crypto_api.h"

namespace krsdk::test {
namespace {

struct ImportKey {
  ALG_ID algorithm;
  ALG_ID wrap = 0;
};

constexpr ImportKey kImportKeys[] = {
    {0},
    {CALG_DH_GR3410_12_256_EPHEM},
    {CALG_G28147},
    {CALG_GR3412_2015_K},
    {CALG_G28147, CALG_SIMPLE_EXPORT},
    {CALG_G28147, CALG_RUR_EXPORT},
    {CALG_G28147, CALG_RUR12_EXPORT},
    {CALG_GR3412_2015_M, CALG_SIMPLE_EXPORT_M},
    {CALG_GR3412_2015_K, CALG_MGM_EXPORT_K},
};

constexpr std::uint32_t kFlags[] = {CRYPT_EXPORTABLE, CRYPT_NOKEYWLOCK, CRYPT_NO_PARAMETERS, CRYPT_NO_TAG};

Key make(HCRYPTPROV context, const ImportKey& kind) {
  if (kind.algorithm == 0 || kind.algorithm == CALG_DH_GR3410_12_256_EPHEM) {
    return kind.algorithm == 0 ? Key{} : generateKey(context, kind.algorithm);
  }
  Key key = keyOf(context, countingBytes(32), kind.algorithm);
  check(kind.wrap == 0 || CryptSetKeyParam(key, KP_ALGID, &kind.wrap, 0));
  return key;
}

void expectNoException(bool succeeded) {
  expect(errorOf(succeeded) != ERROR_UNHANDLED_EXCEPTION, "a failure has a proper code");
}

}  // namespace

// One byte picks the import key, one the flags; the rest is the blob.
void fuzzOne(ByteView input) {
  const Context context = acquire();
  const Key importKey = make(context, kImportKeys[takeChoice(input, std::size(kImportKeys))]);
  const std::uint32_t flags = kFlags[takeChoice(input, std::size(kFlags))];

  Key key;
  expectNoException(CryptImportKey(context, input.data(), input.size(), importKey, flags, key.out()));

  // Whatever was accepted must also be safe to use.
  std::array<std::uint8_t, 1024> buffer{};
  std::uint32_t length = 48;
  expectNoException(CryptEncrypt(key, 0, true, 0, buffer.data(), &length, buffer.size()));
  for (const std::uint32_t type : {SIMPLEBLOB, PUBLICKEYBLOB, PRIVATEKEYBLOB, OPAQUEKEYBLOB}) {
    length = buffer.size();
    expectNoException(
        CryptExportKey(key, type == PUBLICKEYBLOB ? 0 : HCRYPTKEY{importKey}, type, 0, buffer.data(), &length));
  }
}

}  // namespace krsdk::test
