#include "provider/keys/material/key_material.h"

#include <set>

#include "platform/base/random.h"
#include "provider/algorithms/modular.h"
#include "provider/keys/material/public_key.h"
#include "provider/keys/material/random_numbers.h"
#include "tests/support/bytes.h"
#include "tests/support/provider_test.h"

namespace krsdk::test {
namespace {

using namespace csp;

constexpr std::array kKinds{MaskKind::ADD32, MaskKind::ADD2, MaskKind::ADD8, MaskKind::MULGFQ};

const algorithms::Curve& curve(std::string_view oid = id_tc26_gost_3410_2012_256_paramSetA) {
  return *algorithms::Curve::find(oid);
}

Bytes keyOf(const CRYPT_KEY_MATERIAL& material) { return toBytes(valueOf(DemaskKeyMaterial(material)).view()); }

Bytes number(std::uint8_t value, std::size_t size = 32) {
  Bytes bytes(size);
  bytes[0] = value;
  return bytes;
}

struct KeyMaterial : ProviderTest {
  CRYPT_PRSG& generator = container.generator();

  CRYPT_KEY_MATERIAL masked(ByteView key, MaskKind kind, ByteView order = {}) {
    return valueOf(CreateKeyMaterial(call, generator, key, kind, order));
  }

  void expectEveryConversionKeeps(const Bytes& key, std::span<const MaskKind> kinds, ByteView order) {
    for (const MaskKind from : kinds) {
      for (const MaskKind to : kinds) {
        SCOPED_TRACE(fmt::format("{} from {:#x} to {:#x}", hexString(key), int(from), int(to)));
        const auto converted =
            valueOf(DuplicateKeyMaterialAndRemask(call, generator, masked(key, from, order), to, order));
        ASSERT_EQ(converted.kind(), to);
        ASSERT_EQ(keyOf(converted), key);
      }
    }
  }
};

// Container files store value and mask, so these relations are a file format.
TEST_F(KeyMaterial, ValueFollowsFromKeyAndMask) {
  const Bytes key = hex("ffffffff01020304");
  const Bytes mask = hex("01000000ff000080");
  const Bytes order = hex("c5ffffffffffffff");  // 2^64 - 59
  const std::pair<MaskKind, std::string_view> values[] = {
      {MaskKind::ADD32, "0000000000030384"},
      {MaskKind::ADD2, "fefffffffe020384"},
      {MaskKind::ADD8, "00ffffff00020384"},
      {MaskKind::MULGFQ, "4effc4c429bd5bfa"},
  };
  for (const auto& [kind, value] : values) {
    CRYPT_KEY_MATERIAL material = masked(key, kind, order);
    EXPECT_NE(toBytes(material.value()), key);
    ASSERT_OK(RemaskKeyMaterial_Fix(material, mask));
    EXPECT_EQ(hexString(material.value()), value);
    EXPECT_EQ(keyOf({kind, SecretBytes{hex(value)}, SecretBytes{ByteView{mask}}, order}), key);
  }
}

TEST_F(KeyMaterial, EveryConversionKeepsTheKey) {
  // The first order is far below a power of two, the others just below one: sums overflow in different ways.
  for (const auto oid : {id_tc26_gost_3410_2012_256_paramSetA, id_GostR3410_2001_RaredeRur_A_ParamSet,
                         id_tc26_gost_3410_2012_512_paramSetA, id_secp224r1}) {
    const ByteView order = curve(oid).order();
    const Bytes one = number(1, order.size());
    expectEveryConversionKeeps(one, kKinds, order);
    expectEveryConversionKeeps(toBytes(algorithms::subtract_mod(order, one, order).view()), kKinds, order);
    for (int i = 0; i < 10; ++i) {
      expectEveryConversionKeeps(toBytes(algorithms::reduce_mod(randomBytes(80), order).view()), kKinds, order);
    }
  }
  for (const std::size_t size : {1, 5, 7, 600}) {
    expectEveryConversionKeeps(randomBytes(size), std::span{kKinds}.first(3), {});
  }
}

TEST_F(KeyMaterial, ScalarsAreReducedAndNeverZero) {
  const ByteView order = curve().order();
  Bytes orderPlusFive = toBytes(order);
  orderPlusFive[0] += 5;
  CRYPT_KEY_MATERIAL five = masked(orderPlusFive, MaskKind::MULGFQ, order);
  EXPECT_EQ(keyOf(five), number(5));
  EXPECT_STATUS(CreateKeyMaterial(call, generator, order, MaskKind::MULGFQ, order), NTE_BAD_KEY);

  EXPECT_STATUS(RemaskKeyMaterial_Fix(five, order), NTE_BAD_KEY);
  EXPECT_STATUS(RemaskKeyMaterial_Fix(five, number(7, 31)), NTE_BAD_LEN);
  EXPECT_EQ(keyOf(five), number(5));
}

TEST_F(KeyMaterial, TruncationKeepsAnySlice) {
  const Bytes key = randomBytes(64);
  for (const MaskKind kind : {MaskKind::ADD32, MaskKind::ADD8}) {
    CRYPT_KEY_MATERIAL material = masked(key, kind);
    EXPECT_STATUS(TruncateKeyMaterial(call, generator, material, 32, 33, MaskKind::ADD32), NTE_BAD_LEN);
    ASSERT_OK(TruncateKeyMaterial(call, generator, material, 32, 3, MaskKind::ADD32));
    EXPECT_TRUE(CmpKeyMaterial(material, masked(ByteView{key}.subspan(3, 32), MaskKind::ADD2)));
    EXPECT_FALSE(CmpKeyMaterial(material, masked(ByteView{key}.first(32), MaskKind::ADD2)));
  }
}

TEST_F(KeyMaterial, DamageIsNoticedBeforeUse) {
  for (const auto part : {&CRYPT_KEY_MATERIAL::value, &CRYPT_KEY_MATERIAL::mask}) {
    CRYPT_KEY_MATERIAL material{MaskKind::ADD32, SecretBytes{countingBytes(32)}, SecretBytes{countingBytes(32, 64)}};
    const_cast<std::uint8_t&>((material.*part)()[2]) ^= 1;
    EXPECT_STATUS(DemaskKeyMaterial(material), NTE_BAD_KEY);
    EXPECT_STATUS(RemaskKeyMaterial(call, generator, material), NTE_BAD_KEY);
  }
}

// The stored root seed carries a check word.
TEST(CheckWord, IsFrozen) {
  EXPECT_EQ(CheckMem32({}), 0xb1f59b31);
  EXPECT_EQ(CheckMem32(countingBytes(31)), 0xf111ba75);
  EXPECT_EQ(CheckMem32(countingBytes(44)), 0x9c09ca39);
}

TEST_F(KeyMaterial, PublicKeyIsTheKeyTimesTheBasePoint) {
  ASSERT_EQ(curve().cofactor(), 4);
  CRYPT_KEY_MATERIAL key = valueOf(CreateKeyMaterial(call, generator, 32, MaskKind::MULGFQ, curve().order()));
  const CRYPT_KEY_MATERIAL before = key;

  EXPECT_EQ(valueOf(CreatePublicKeyMaterial(call, generator, key, curve())), curve().multiply_base(keyOf(before)));
  EXPECT_EQ(keyOf(key), keyOf(before));
  EXPECT_NE(toBytes(key.mask()), toBytes(before.mask()));

  EXPECT_STATUS(EllipticTabMultiple_KeyMaterial(curve(id_prime256v1), key), NTE_BAD_KEYSET_PARAM);
  EXPECT_STATUS(EllipticTabMultiple_KeyMaterial(curve(id_secp384r1), key), NTE_BAD_LEN);
}

TEST_F(KeyMaterial, RandomNumbersCoverExactlyTheirRange) {
  const Bytes bound = number(7, 8);
  const auto valuesOf = [&](const auto& draw) {
    std::set<int> values;
    for (int i = 0; i < 300; ++i) {
      const SecretBytes drawn = valueOf(draw());
      EXPECT_EQ(toBytes(drawn.view()), number(drawn.view()[0], 8));
      values.insert(drawn.view()[0]);
    }
    return values;
  };
  EXPECT_EQ(valuesOf([&] { return CreateUserKeyData(call, generator, 8, bound, 0); }), (std::set{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(valuesOf([&] { return CreateUserKeyData(call, generator, 8, bound); }), (std::set{2, 3, 4, 5, 6}));
  EXPECT_EQ(valuesOf([&] { return create_signature_nonce(call, generator, bound); }), (std::set{2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace krsdk::test
