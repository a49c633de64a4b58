#include <numeric>

#include <gmock/gmock.h>

#include "platform/base/byte_order.h"
#include "provider/carriers/fs/parameter_sets.h"
#include "provider/carriers/reader/functional.h"
#include "tests/provider/readers/intercepted_reader.h"

namespace krsdk::test {
namespace {

using namespace csp;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr CarrierKeyName kKey{AT_SIGNATURE, CALG_GR3410_12_256};

Bytes ascending(std::uint8_t first, std::size_t size = 32) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

CarrierNumber numberOf(const Bytes& littleEndian) {
  CarrierNumber number{littleEndian.size(), {}};
  std::reverse_copy(littleEndian.begin(), littleEndian.end(), number.bytes.begin());
  return number;
}

using FunctionalCalls = CallLayerTest;

TEST_F(FunctionalCalls, ASignatureCrossesInTheCarriersByteOrder) {
  std::size_t claimedLength = 32;
  module.on<SignatureRequest>(READER_FUN_SIGNATURE, [&](SignatureRequest& request) {
    EXPECT_EQ(reversed(request.input.hash), ascending(0));
    request.r = numberOf(ascending(100));
    request.s = numberOf(ascending(200));
    request.r.length = request.s.length = claimedLength;
    return ERROR_SUCCESS;
  });
  const auto sign = [&](const Bytes& hash, std::size_t size) {
    return car_signature_simple(call, container, carrier, kKey, nullptr, hash, size);
  };

  EXPECT_EQ(valueOf(sign(ascending(0), 64)), concat(ascending(100), ascending(200)));
  EXPECT_STATUS(sign(ascending(0), 128), ERROR_INVALID_PARAMETER);
  EXPECT_STATUS(sign(ascending(0, 65), 64), ERROR_INVALID_PARAMETER);
  claimedLength = 100;
  EXPECT_STATUS(sign(ascending(0), 200), ERROR_INVALID_PARAMETER);
}

TEST_F(FunctionalCalls, ATwoStepSignatureCarriesOneTransactionAndTheProvidersShare) {
  std::uint32_t transaction = 0;
  Bytes share;
  module.on<WeakSignatureStart>(READER_FUN_WEAK_SIGNATURE_1, [&](WeakSignatureStart& start) {
    transaction = start.transaction;
    start = {0, {}, numberOf(ascending(1)), numberOf(ascending(2)), numberOf(ascending(3))};
    return ERROR_SUCCESS;
  });
  module.on<WeakSignatureFinish>(READER_FUN_WEAK_SIGNATURE_2, [&](WeakSignatureFinish& finish) {
    share = reversed(finish.share);
    finish.response = numberOf(ascending(4));
    return finish.transaction == transaction ? ERROR_SUCCESS : NTE_BAD_DATA;
  });

  const WeakSignature weak =
      valueOf(car_weak_signature_simple(call, container, carrier, kKey, Bytes(32, 0x7F), nullptr, ascending(0), 64));
  EXPECT_EQ(weak.signature, concat(ascending(1), ascending(2)));
  EXPECT_EQ(toBytes(weak.share.view()), share);
  EXPECT_EQ(weak.response, ascending(4));
}

TEST_F(FunctionalCalls, AKeyOf512BitsArrivesWholeInTwoParts) {
  std::vector<Bytes> parts;
  module.on<KeySetRequest>(READER_FUN_KEY_SET, [&](KeySetRequest& request) {
    parts.push_back(reversed(request.part));
    EXPECT_EQ(request.step, parts.size());
    EXPECT_EQ(request.kind, CarrierKeyKind::Gost2012_512);
    EXPECT_EQ(concat(reversed(request.public_key.x), reversed(request.public_key.y)), ascending(0, 128));
    request.key.able_dh = 0;
    return ERROR_SUCCESS;
  });
  const CRYPT_KEY_MATERIAL material{MaskKind::MULGFQ, SecretBytes{ascending(1, 64)}, SecretBytes{ascending(2, 64)}};
  NewCarrierKey key{AT_SIGNATURE, CALG_GR3410_12_512, 0, 1, CarrierCurve::Gost512A, nullptr};

  ASSERT_OK(car_simple_key_set(call, container, carrier, key, material, ascending(0, 128)));
  EXPECT_THAT(parts, ElementsAre(ascending(1, 64), ascending(2, 64)));
  EXPECT_EQ(key.able_dh, 0);

  key.algorithm = CALG_AES_256;
  EXPECT_STATUS(car_simple_key_gen(call, container, carrier, key, {}), NTE_BAD_ALGID);
  EXPECT_THAT(module.takeCalls({READER_FUN_KEY_GEN}), IsEmpty());
}

TEST_F(FunctionalCalls, AHashTakesEveryByteOnceAndGivesItsValueOnce) {
  Bytes taken;
  bool interrupted = false;
  module.always(READER_FUN_HASH_INIT, ERROR_SUCCESS);
  module.on<HashDataRequest>(READER_FUN_HASH_DATA, [&](HashDataRequest& request) {
    if (!taken.empty() && !std::exchange(interrupted, true)) {
      return READER_REOPEN_FOLDER;
    }
    request.taken = std::min<std::size_t>(request.data.size(), 10);
    append(taken, request.data.first(request.taken));
    return READER_TRANSFER_ENDED;
  });
  module.once(READER_FUN_HASH_GETVAL, ERROR_SUCCESS);

  EXPECT_STATUS(car_hash_init(call, container, carrier, CALG_MD5), ERROR_INVALID_PARAMETER);
  CarrierHash hash = valueOf(car_hash_init(call, container, carrier, CALG_SHA_384));
  ASSERT_OK(car_hash_data(call, container, carrier, hash, ascending(0)));
  EXPECT_EQ(taken, ascending(0));
  EXPECT_EQ(valueOf(car_hash_getval(call, container, carrier, hash)).size(), 48);
  EXPECT_OK(car_hash_getval(call, container, carrier, hash));
  EXPECT_STATUS(car_hash_data(call, container, carrier, hash, ascending(0)), ERROR_INVALID_PARAMETER);
}

TEST_F(FunctionalCalls, ContainerParametersAreRenumberedAndChecked) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> received;
  module.on<ContainerParameter>(READER_FUN_SET_PARAM, [&](ContainerParameter& parameter) {
    received.emplace_back(parameter.number, parameter.word);
    return ERROR_SUCCESS;
  });
  const auto set = [&](std::uint32_t index, const Bytes& value) {
    return car_set_container_param(call, container, carrier, index, value);
  };

  EXPECT_OK(set(0, {1, 2, 3}));
  EXPECT_OK(set(3, {'a', 'b', 0}));
  EXPECT_OK(set(10, {7, 0, 0, 0}));
  EXPECT_STATUS(set(10, {7}), ERROR_INVALID_PARAMETER);
  EXPECT_STATUS(set(11, {7}), ERROR_INVALID_PARAMETER);
  EXPECT_THAT(received, ElementsAre(testing::Pair(8, 3), testing::Pair(13, 2), testing::Pair(22, 7)));

  EXPECT_EQ(valueOf(car_get_container_level(call, container, carrier)), 1);
  module.always(READER_FUN_KEY_INFO, READER_REOPEN_FILE);
  EXPECT_STATUS(car_get_key_algid(call, container, carrier, AT_SIGNATURE), READER_REOPEN_FILE);
}

TEST_F(FunctionalCalls, AModuleCanUseTheProvidersServices) {
  const CallerRecord caller{&call, &carrier, &container, nullptr, 0, 0, 0};
  Bytes value(32);
  ByteBuffer output{value.size(), value.data()};

  // RFC 7836, appendix B.
  const Bytes message = decodeHex("0126bdb87800af214341456563780100").value();
  ASSERT_EQ(callbacks.compute_hmac(caller, CALG_GR3411_2012_256, ascending(0), message, output), ERROR_SUCCESS);
  EXPECT_EQ(hexString(value), "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9");
  EXPECT_EQ(callbacks.compute_hmac(caller, CALG_SHA1, ascending(0), message, output), NTE_BAD_ALGID);
  ASSERT_EQ(callbacks.compute_hash(caller, CALG_SHA_256, asBytes("abc"), output), ERROR_SUCCESS);
  EXPECT_THAT(hexString(value), testing::StartsWith("ba7816bf8f01cfea"));
  EXPECT_EQ(callbacks.compute_hash(caller, CALG_GR3411_2012_512, message, output), ERROR_MORE_DATA);
  EXPECT_EQ(output.length, 64);

  Bytes random(32);
  ASSERT_EQ(callbacks.gen_random(caller, random, 0), ERROR_SUCCESS);
  EXPECT_NE(random, Bytes(32));

  ProtectedStore* store = callbacks.store_create(caller);
  EXPECT_EQ(callbacks.store_put(caller, store, false, "token", random), ERROR_SUCCESS);
  output.length = 0;
  EXPECT_EQ(callbacks.store_get(store, false, "token", output), ERROR_MORE_DATA);
  EXPECT_EQ(callbacks.store_get(store, false, "token", output), ERROR_SUCCESS);
  EXPECT_EQ(value, random);
  EXPECT_EQ(callbacks.store_get(store, true, "token", output), ERROR_FILE_NOT_FOUND);
  callbacks.store_destroy(store);
}

TEST(CarrierCurves, StandForEveryParameterSetOnThem) {
  std::vector<std::string_view> oids;
  for (const auto* set :
       MakeListLPCRYPT_PARAMS_for_rdr_ID(std::array{CarrierCurve{1}, CarrierCurve{2}, CarrierCurve{5}})) {
    oids.push_back(set != nullptr ? set->oid : "none");
  }
  EXPECT_THAT(oids, ElementsAre("1.2.643.2.2.35.2", "1.2.643.7.1.2.1.1.3", "1.2.643.2.2.35.1", "1.2.643.2.2.36.0",
                                "1.2.643.7.1.2.1.1.2", "none"));
  EXPECT_EQ(valueOf(ec_oid_to_rdr_id("1.2.643.7.1.2.1.1.1")), CarrierCurve{4});
  EXPECT_STATUS(ec_oid_to_rdr_id("1.2.643.2.2.35.0"), NTE_BAD_DATA);
}

TEST(CarrierCurves, APointIsTakenFromTheEndOfABlobThatHoldsIt) {
  const auto blob = [](std::uint32_t bits, std::size_t keySize) {
    return concat(Bytes(12), littleEndianBytes(bits), ascending(0, keySize));
  };
  const BlobPoint found = valueOf(MakePointFromBlob(blob(512, 70)));
  EXPECT_EQ(found.coordinate_size, 32);
  EXPECT_EQ(toBytes(found.point.x), concat(reversed(ascending(6)), Bytes(32)));
  EXPECT_EQ(toBytes(found.point.y), concat(reversed(ascending(38)), Bytes(32)));

  for (const Bytes& malformed : {Bytes(15), blob(512, 63), blob(1040, 130)}) {
    EXPECT_STATUS(MakePointFromBlob(malformed), NTE_BAD_DATA);
  }
}

}  // namespace
}  // namespace krsdk::test
