#pragma once

#include <cstdint>

// The numbers of the provider's own texts in its catalogue: the questions, messages and the words of its windows.

namespace krsdk::csp {

enum WindowText : std::uint32_t {
  // Questions, and the title of each.
  kReadQuestion = 2000,
  kWriteQuestion = 2001,
  kTitleSuffix = 2010,
  kFormatQuestion = 2022,
  kDeletePartsQuestion = 2026,
  kDowngradeQuestion = 2031,
  kUnknownFormatQuestion = 2139,
  kExpiringPasswordQuestion = 2155,
  kMessageTitle = 2162,
  kAutoFormatWarningText = 2165,
  kKeyExpiresText = 2166,

  // Why a reader's applet cannot be chosen.
  kWrongCarrierText = 2032,
  kDeniedText = 2034,
  kNotFormattedText = 2035,

  // What a credential is called: as it is presented, once it has proved itself, and on a software carrier.
  kContainerTerm = 2080,
  kCarrierPinTerm = 2081,
  kPukTerm = 2082,
  kProvedContainerTerm = 2148,
  kProvedCarrierPinTerm = 2149,
  kProvedPukTerm = 2150,
  kSoftwareContainerTerm = 2151,
  kSoftwareCarrierPinTerm = 2152,
  kSoftwarePukTerm = 2153,

  // The PIN window.
  kTriesLabel = 2079,
  kReaderLabel = 2090,
  kContainerLabel = 2092,
  kPinTitle = 2100,
  kPinPrompt = 2101,
  kContainerPasswordPrompt = 2102,
  kPinLabel = 2103,
  kSoftwarePasswordLabel = 2104,
  kContainerPinLabel = 2105,
  kUnblockingText = 2106,
  kUnblockAndChangeText = 2107,
  kUnblockContainerText = 2108,
  kSoftwareCodeText = 2109,
  kCodeText = 2110,
  kMediaLabel = 2112,
  kNoMediaName = 2114,
  kKeepLabel = 2117,
  kPinField = 2119,
  kNewPinField = 2120,
  kConfirmPinField = 2121,
  kPasswordField = 2122,
  kConfirmPasswordField = 2123,
  kFieldLabels = kPinField,  ///< The fields' labels follow one another in this order.
  kSignTitle = 2140,
  kChangeAfterUnblockingText = 2163,
  kPinAndSignTitle = 2268,

  // The reader window.
  kClassicAppletText = 2127,
  kFunctionalAppletText = 2128,
  kSecureAppletText = 2129,
  kClassicAppletTitle = 2130,
  kFunctionalAppletTitle = 2131,
  kSecureAppletTitle = 2132,
  kCreateText = 2133,
  kDeleteText = 2134,
  kInsertText = 2135,
  kCreateMediumText = 2136,
  kDeleteMediumText = 2137,
  kInsertMediumText = 2138,
  kAppletTerm = 2154,
  kSelectionTitle = 2161,
};

}  // namespace krsdk::csp
