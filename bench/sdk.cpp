#include <fstream>
#include <thread>

#include <gcrypt.h>

#include <krsdk/krsdk.h>

#include "bench/measuring.h"
#include "platform/base/files.h"
#include "platform/base/ownership.h"
#include "sdk/transactions/concurrent_map.h"
#include "tests/support/stored_user.h"

namespace krsdk::test {
namespace {

using enum Ratio::Kind;
using enum KRUser::CryptingType;
using Transactions = KRTransactionsManager;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kDocumentMiB = 256;

/// A user who is ready to sign, of a server that serves one large document and accepts everything unseen: what a
/// server does is not the SDK's time.
struct Customer {
  explicit Customer(KRUser::CryptingType type) {
    startSDK();
    KRSDK::setFixedAPI(true);
    user = storedUser(type);
    user.interactionURL = bank.url();
    user.apiVersion = KRSDK::apiVersion;
    holdPassword(user);
  }

  ~Customer() {
    KRSDK::removeAllUsers();
    waitForBackgroundWork();
  }

  KRTransaction payment(int number) const {
    KRTransaction transaction;
    transaction.transactionID = std::to_string(number);
    transaction.systemID = user.systemID;
    transaction.userID = user.userID;
    transaction.text = "Pay 10";
    return transaction;
  }

  KRTransaction fetchDocument() const {
    KRSDK::clearCaches();
    KRTransaction transaction = payment(0);
    transaction.internal.binaryDataURLString = bank.url() + "/document";
    return Transactions::getTransactionBinaryData(transaction, user).get();
  }

  void confirm(std::size_t count) {
    std::vector<KRTransaction> payments;
    for (int i = 0; std::cmp_less(i, count); ++i) {
      payments.push_back(payment(i));
    }
    for (const KRResult& result : Transactions::sign(payments, user, {}, {}).get()) {
      result.result.get();
    }
    bank.forgetRequests();
  }

  /// Confirms as many at once as the SDK ever sends: the connections kept for reuse are then all open, and what
  /// grows after is a leak, not the pool filling.
  void openAllConnections() {
    bank.hold("/confirm");
    std::thread batch{[this] { confirm(kMaxConcurrentTasks); }};
    const ScopeExit join{[&] { batch.join(); }};
    const ScopeExit release{[&] { bank.release(); }};
    bank.awaitRequests("/confirm", kMaxConcurrentTasks);
  }

  server::HttpListener bank{[](const server::HttpRequest& request) {
    constexpr std::size_t kPiece = kMiB / 16;
    return request.target.starts_with("/document")
               ? server::HttpReply{200, std::string(kPiece, 'x'), kDocumentMiB * kMiB / kPiece}
               : server::HttpReply{};
  }};
  KRUser user;
};

void startUp(benchmark::State& state) {
  const Customer existing{gost};
  measure(state, startSDK);
}
BENCHMARK(startUp);
const Ratio startCost{"initialize on existing data: time over a PIN derivation", "startUp", "streebog/onePinDerivation",
                      TimeAtMost, 5};

void download(benchmark::State& state) {
  const Customer customer{ecdsa};
  measure(state, [&] { customer.fetchDocument(); });
}
BENCHMARK(download)->Iterations(1);
const Bound downloadMemory{"Downloading 256 MiB: MiB of memory gained", "download", kPeakGrowth, 8};

void confirmDocument(benchmark::State& state, KRUser::CryptingType type) {
  const Customer customer{type};
  const KRTransaction transaction = customer.fetchDocument();
  measure(state, [&] { Transactions::signOffline(transaction, customer.user).get(); });
}

/// One pass over the same file for its hash, and one for its HMAC.
void barePasses(benchmark::State& state, int algorithm) {
  const Customer customer{ecdsa};
  const std::filesystem::path document = customer.fetchDocument().storedBinaryDataURL().value();
  gcry_check_version(nullptr);
  measure(state, [&] {
    for (const unsigned flags : {0U, unsigned{GCRY_MD_FLAG_HMAC}}) {
      gcry_md_hd_t handle = nullptr;
      gcry_md_open(&handle, algorithm, flags);
      const Owned<gcry_md_handle, gcry_md_close> digest{handle};
      if (flags != 0) {
        gcry_md_setkey(handle, countingBytes(32).data(), 32);
      }
      std::ifstream file{document, std::ios::binary};
      for (std::string chunk(kMiB / 4, 0); file.read(chunk.data(), std::ssize(chunk));) {
        gcry_md_write(handle, chunk.data(), chunk.size());
      }
      benchmark::DoNotOptimize(gcry_md_read(handle, 0));
    }
  });
}
BENCHMARK_CAPTURE(confirmDocument, gost, gost)->Iterations(1);
BENCHMARK_CAPTURE(confirmDocument, ecdsa, ecdsa)->Iterations(1);
BENCHMARK_CAPTURE(barePasses, gost, GCRY_MD_STRIBOG256)->Iterations(1);
BENCHMARK_CAPTURE(barePasses, ecdsa, GCRY_MD_SHA256)->Iterations(1);
const Ratio gostDocument{"Confirming 256 MiB, GOST: time over a hash and an HMAC pass", "confirmDocument/gost",
                         "barePasses/gost", TimeAtMost, 0.6};
const Ratio ecdsaDocument{"Confirming 256 MiB, ECDSA: time over a hash and an HMAC pass", "confirmDocument/ecdsa",
                          "barePasses/ecdsa", TimeAtMost, 0.6};
const Bound documentMemory{"Confirming 256 MiB, GOST: MiB of memory gained", "confirmDocument/gost", kPeakGrowth, 8};

void confirmHundred(benchmark::State& state) {
  Customer customer{gost};
  measure(state, [&] { customer.confirm(100); });
}
BENCHMARK(confirmHundred)->Iterations(1);
const Ratio batchCost{"100 GOST confirmations: time over 100 signatures", "confirmHundred", "sign/hundredTimes",
                      TimeAtMost, 1.15};

void confirmThousand(benchmark::State& state) {
  Customer customer{gost};
  const auto usage = [] {
    waitForBackgroundWork();
    const std::filesystem::directory_iterator descriptors{"/proc/self/fd"};
    return std::map<std::string, double>{{"MiB", processStatus("VmRSS") / 1024},
                                         {"threads", processStatus("Threads")},
                                         {"descriptors", std::distance(begin(descriptors), end(descriptors))}};
  };
  customer.openAllConnections();
  customer.confirm(100);
  const auto before = usage();
  for ([[maybe_unused]] const auto iteration : state) {
    customer.confirm(100);
  }
  for (const auto& [name, after] : usage()) {
    state.counters[name] = after - before.at(name);
  }
}
BENCHMARK(confirmThousand)->Iterations(10)->Repetitions(1);
const Bound flatMemory{"1,000 GOST confirmations: MiB of memory gained", "confirmThousand", "MiB", 1};
const Bound flatThreads{"1,000 GOST confirmations: threads gained", "confirmThousand", "threads", 0};
const Bound flatDescriptors{"1,000 GOST confirmations: descriptors gained", "confirmThousand", "descriptors", 0};

}  // namespace
}  // namespace krsdk::test
