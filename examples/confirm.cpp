// A host app in one file: it enrols a user, then confirms whatever waits for that user.

#include <cstdlib>
#include <fstream>
#include <iostream>

#include <krsdk/krsdk.h>

using namespace krsdk;

namespace {

constexpr std::string_view kUsage = R"(Usage: confirm KEY_DOCUMENT_FILE

Reads an activation code and a password, a line each, from standard input, and enrols the
document's user. Then it confirms EVERYTHING that is pending, without asking: it is for
test servers only.
)";

std::string readKeyDocument(const std::string& path) {
  std::string document;
  if (std::ifstream file{path}; !std::getline(file, document, '\0')) {
    throw std::runtime_error{"Cannot read " + path};
  }
  // A document is recognised by its first and last character, and editors add a line break.
  return document.substr(0, document.find_last_not_of("\r\n") + 1);
}

std::string readLine(const std::string& what) {
  std::string line;
  if (!std::getline(std::cin, line)) {
    throw std::runtime_error{"Standard input has no " + what};
  }
  return line;
}

KRUser enrol(const std::string& document, const std::string& activationCode, const std::string& password) {
  const KRUser imported = KRUsersManager::importUser(document);
  std::cout << "Imported " << imported.userID << " of " << imported.interactionURL << '\n';
  if (!imported.isActivated()) {
    KRUsersManager::activate(imported, activationCode).get();
    std::cout << "Activated the keys\n";
  }
  KRUsersManager::registerUser(imported, /*deviceToken=*/std::nullopt, PushNotificationsService::apns()).get();
  std::cout << "Registered a new signing key\n";
  KRUsersManager::store(imported, imported.userID, password).get();
  std::cout << "Stored the user under the password\n";

  // Only the stored copy is complete.
  KRUser user = KRUsersManager::users().back();
  KRUsersManager::submit(password, user).get();
  return user;
}

void confirm(const std::string& transactionID, const KRUser& user) {
  const KRTransaction transaction = KRTransactionsManager::getTransaction(transactionID, user).get();
  std::cout << "Transaction " << transactionID << " (" << rawValue(transaction.type)
            << "): " << transaction.text.value_or("") << '\n';
  if (transaction.snippet) {
    std::cout << "  In short: " << transaction.snippet->text << '\n';
  }
  if (transaction.hasBinaryData()) {
    KRTransactionsManager::getTransactionBinaryData(transaction, user).get();
    std::cout << "  Fetched " << file_size(transaction.storedBinaryDataURL().value()) << " bytes of binary data\n";
  }

  // A real app stops here until the person has seen all of that and agrees.
  KRTransactionsManager::sign(transaction, user, /*parameters=*/std::nullopt, /*extendedAuthTemplate=*/std::nullopt)
      .get();
  std::cout << "  Signed, and accepted\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << kUsage;
    return EXIT_FAILURE;
  }
  try {
    const std::string document = readKeyDocument(argv[1]);
    const std::string activationCode = readLine("activation code");
    const std::string password = readLine("password");

    KRSDK::setTimeServer("");  // Go by this machine's clock, and talk to nobody but the user's server.
    KRSDK::initialize();
    const KRUser user = enrol(document, activationCode, password);
    for (const std::string& transactionID : KRTransactionsManager::getTransactionsList(user).get()) {
      confirm(transactionID, user);
    }
    waitForBackgroundWork();
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::cerr << "confirm: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}
