// Plays the bank for examples/confirm, which runs as a process of its own. No SDK code is linked here, so the verdicts
// come from an independent check of every code and signature.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "tests/support/sandbox.h"
#include "tests/support/server/key_documents.h"

namespace krsdk::test::server {
namespace {

constexpr std::string_view kPassword = "Correct horse 1";
constexpr std::size_t kContractSize = 300'000;

/// The paths go through the environment, so the shell never reads them as syntax.
bool runExample(const std::filesystem::path& keyDocument) {
  setenv("CONFIRM", CONFIRM_PROGRAM, /*overwrite=*/1);
  setenv("KEY_DOCUMENT", keyDocument.c_str(), /*overwrite=*/1);
  std::cout << "$ confirm " << keyDocument.filename().string() << std::endl;
  std::FILE* input = popen(R"(exec "$CONFIRM" "$KEY_DOCUMENT")", "w");
  if (!input) {
    return false;
  }
  const std::string lines = std::string{kActivationCode} + '\n' + std::string{kPassword} + '\n';
  std::fputs(lines.c_str(), input);
  return pclose(input) == EXIT_SUCCESS;
}

bool demonstrate(StandInServer& bank, const std::string& userID, Family family) {
  std::cout << "\n== " << userID << " signs with " << (family == Family::Gost ? "GOST R 34.10-2012" : "ECDSA") << "\n";
  const std::filesystem::path keyDocument = sandboxDirectory() / (userID + ".json");
  std::ofstream{keyDocument} << enrol(bank, {.userID = userID, .family = family, .keyFlags = kWithFingerprint}) << '\n';

  const TransactionRecord transactions[] = {
      {.id = userID + "-1", .userID = userID, .text = "Pay 120.00 EUR to the water works", .snippet = "120.00 EUR"},
      {.id = userID + "-2",
       .userID = userID,
       .type = "SIGN_DOCUMENT",
       .text = "Sign the loan contract",
       .binaryData = randomBytes(kContractSize)},
  };
  for (const TransactionRecord& transaction : transactions) {
    bank.addTransaction(transaction);
  }
  std::cout << "Server: issued a key document and " << std::size(transactions) << " transactions\n";

  bool succeeded = runExample(keyDocument);
  for (const TransactionRecord& transaction : transactions) {
    const bool confirmed = bank.verdict(transaction.id) == Verdict::Confirmed;
    std::cout << "Server: " << transaction.id
              << (confirmed ? " is confirmed: its code and signature verify\n" : " is NOT confirmed\n");
    succeeded = succeeded && confirmed;
  }
  return succeeded;
}

}  // namespace
}  // namespace krsdk::test::server

int main() {
  using namespace krsdk::test::server;
  const krsdk::test::Sandbox sandbox;
  StandInServer bank;
  std::cout << "A stand-in server listens at " << bank.url() << '\n';
  const bool gost = demonstrate(bank, "alice", Family::Gost);
  const bool ecdsa = demonstrate(bank, "bob", Family::Ecdsa);
  return gost && ecdsa ? EXIT_SUCCESS : EXIT_FAILURE;
}
