#pragma once

#include <krsdk/csp/module.h>

// The built-in random sources.

namespace krsdk::csp {

/// The operating system's generator.
const SUPSYS_FUNCTION_TABLE* system_rndm_get_table();

/// Two mirrored seed files with checksums.
const SUPSYS_FUNCTION_TABLE* zozu_rndm_get_table();

/// Seed files that serve as a second input: two mirrored ones, or eight shares.
const SUPSYS_FUNCTION_TABLE* dudu_rndm_get_table();
const SUPSYS_FUNCTION_TABLE* dudu_ex_rndm_get_table();

/// The user's touches.
const SUPSYS_FUNCTION_TABLE* zev_iri_rndm_get_table();

}  // namespace krsdk::csp
