#pragma once

#include "sdk/network/interaction.h"
#include "sdk/transactions/operations/operation_json.h"

namespace krsdk {

/// Yields the IDs of the operations that wait for an answer.
struct GetOperationsListInteraction {
  static constexpr Version compatibleVersion{.min = 4};
  KRUser user;

  std::vector<std::string> perform(const InteractionContext& context) const;
};

struct GetOperationInteraction {
  static constexpr Version compatibleVersion = kAnyVersion;
  std::string operationID;
  KRUser user;

  KROperation perform(const InteractionContext& context) const;

 private:
  KRTransaction makeTransaction(const PartialTransaction& partial) const;
};

}  // namespace krsdk
