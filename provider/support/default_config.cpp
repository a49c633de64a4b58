#include "provider/support/config_file.h"

namespace krsdk::csp {

std::string_view default_configuration() {
  return R"([cryptography\Defaults\Provider Types\Type 080]
Name = "Korvane GOST R 34.10-2012 Provider"

[cryptography\Defaults\Provider\Korvane GOST R 34.10-2012 Provider]
Type = 80

[config\apppath]
# "dummy.so" stands for a module that is built into the library.
librdrfat12.so = "dummy.so"
librdrrndm.so = "dummy.so"

[config\debug]
# The levels that go to the system log: 1 errors, 2 warnings, 4 calls, 8 events, 16 details.
cspi = 1
support = 1
capi20 = 1

[config\Parameters]
DisableFindReaderWindow = true

[config\KeyDevices\DUZUREV]
DLL = "librdrfat12.so"

[config\KeyDevices\DUZUREV\Default]

[config\Random\ZOZU]
DLL = "librdrrndm.so"

[config\Random\ZOZU\Default]
Level = 1

[config\Random\SYSTEM]
DLL = "librdrrndm.so"

[config\Random\SYSTEM\Default]
Level = 2

[config\Random\ZEV_IRI]
DLL = "librdrrndm.so"

[config\Random\ZEV_IRI\Default]
Level = 3
)";
}

}  // namespace krsdk::csp
