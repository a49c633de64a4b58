#pragma once

#include <string>

#include "provider/support/status.h"

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct CSP_CALL_CTX;
struct current_params;

struct DefaultContainer {
  std::string name;
  std::string folder;  ///< Empty where folders bear the names of their containers.
};

/// The container that the carrier names as its default, or else its first. `NTE_BAD_KEYSET` if there is none.
Expected<DefaultContainer> get_default_folder_on_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                         current_params& carrier);

/// Makes the open container its carrier's default.
Status set_default_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
