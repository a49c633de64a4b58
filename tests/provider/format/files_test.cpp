#include "platform/base/files.h"

#include <set>

#include <gmock/gmock.h>

#include "provider/carriers/container/container.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/containers/format/file_set.h"
#include "provider/containers/format/header_file.h"
#include "provider/containers/format/key_files.h"
#include "provider/containers/format/small_files.h"
#include "provider/containers/load/header.h"
#include "provider/containers/load/key_access.h"
#include "provider/containers/write/store_key.h"
#include "provider/support/paths.h"
#include "tests/support/bytes.h"
#include "tests/support/file_faults.h"
#include "tests/support/provider_test.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

using namespace csp;
namespace fs = std::filesystem;

struct Files : ProviderTest {
  Files() { EXPECT_OK(init_carrier_context(call)); }

  void open(std::string_view name, Flags<AcquireFlag> flags = {}) {
    context.carrier.reset();
    context.flags = flags | AcquireFlag::Silent;
    context.carrier = valueOf(kcar_open(call, context, name));
  }

  void create(std::string_view name, const NewKey& key, ByteView value) {
    open(name, AcquireFlag::NewKeyset);
    const algorithms::Curve* curve = key.params != nullptr ? key.params->curve() : nullptr;
    const auto material =
        CreateKeyMaterial(value, classic_mask_kind(key.algorithm), curve ? curve->order() : ByteView{});
    ASSERT_OK(kcar_set_material(call, context, carrier(), valueOf(material), key));
  }

  void createSdkContainer(std::string_view label = "label") {
    create(label,
           {.algorithm = CALG_GR3410_12_256,
            .key_spec = KeySpec::Signature,
            .params = FindeOIDPointer(id_tc26_gost_3410_2012_256_paramSetA)},
           countingBytes(32));
  }

  current_params& carrier() const { return *context.carrier; }
  fs::path file(std::string_view name) const { return root / carrier().names().folder / name; }

  CRYPT_CONTAINER context{*provider, AcquireFlag::Silent};
  const fs::path root = valueOf(support_path2dir(R"(\protected_local)"));
};

TEST_F(Files, KeysThatNeedASignedHeaderComeBack) {
  const struct {
    ALG_ID algorithm;
    std::string_view set;
    std::size_t size;
    std::string_view identifier;
    std::string_view signedWith;
  } keys[] = {
      {CALG_G28147, id_Gost28147_89_RaredeRur_A_ParamSet, 32, "1.2.643.2.2.31.1", id_tc26_gost3411_2012_256},
      {CALG_GR3412_2015_M, id_tc26_cipher_gost_3412_2015_M, 32, "1.2.643.7.1.1.5.1", id_tc26_gost3411_2012_256},
      {CALG_GOST_GENERIC_SECRET, "", 100, "1.2.643.2.2.31.113", id_tc26_gost3411_2012_256},
      {CALG_3DES_112, "", 16, "1.2.643.2.2.31.112", id_sha256},
      {CALG_GENERIC_SECRET, "", 600, "1.2.643.2.2.31.111", id_sha256},
      {CALG_HYBRID_SECRET, "", 64, "1.2.643.2.2.31.114", id_sha256},
      {CALG_ECDH, id_prime256v1, 32, "", id_ecPublicKey},
      {CALG_ED25519, id_Curve25519, 32, id_Ed25519, id_Ed25519},
  };
  for (const auto& key : keys) {
    const std::string name = fmt::format("{:x}", key.algorithm);
    SCOPED_TRACE(name);
    const KeySpec spec = key.algorithm == CALG_ED25519 ? KeySpec::Signature : KeySpec::Exchange;
    create(name, {.algorithm = key.algorithm, .key_spec = spec, .params = FindeOIDPointer(key.set)},
           countingBytes(key.size, 1));
    const ParsedHeader parsed = valueOf(parse_header_universal(readFileIfPresent(file("header.key")).value()));
    const auto& header = std::get<CspKeyHeader>(parsed.header);
    EXPECT_EQ(header.signature_algorithm.value().algorithm, key.signedWith);
    if (!key.identifier.empty()) {
      EXPECT_EQ(header.tbs_header.primary_key_info.value().private_key_parameters.algorithm.value().algorithm,
                key.identifier);
    }

    open(name);
    const StoredKey stored = valueOf(kcar_get_material_with_public(call, context, carrier(), spec));
    EXPECT_EQ(toBytes(valueOf(DemaskKeyMaterial(stored.private_key)).view()), countingBytes(key.size, 1));
  }
}

TEST_F(Files, MalformedFilesAreToldFromMissingOnes) {
  createSdkContainer();
  const CarrierLock lock{carrier()};
  const auto readMasks = [&](std::size_t maskSize, std::size_t macSize) {
    const GostPrivateMasks masks{SecretBytes{maskSize}, SecretBytes{kRandomStatusSize}, Bytes(macSize)};
    replaceFile(file("masks2.key"), der_encode(masks).value());
    return read_gost_mask(call, context, carrier(), KeyFileCopy::Mirror);
  };
  EXPECT_OK(readMasks(32, 4));
  EXPECT_STATUS(readMasks(31, 4), SCARD_W_UNSUPPORTED_CARD);
  EXPECT_STATUS(readMasks(32, 3), SCARD_W_UNSUPPORTED_CARD);

  carrier().stored.keys.secondary.emplace();
  EXPECT_STATUS(read_master(call, context, carrier(), KeyFileCopy::First), SCARD_E_UNEXPECTED);

  replaceFile(file("header.key"), Bytes(64, 0x04));
  EXPECT_STATUS(read_header_universal(call, context, carrier()), NTE_BAD_KEYSET);
  fs::remove(file("header.key"));
  EXPECT_STATUS(read_header_universal(call, context, carrier()), ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, DefaultNameIsAsciiAndReplacesALongerOne) {
  createSdkContainer();
  const CarrierLock lock{carrier()};
  EXPECT_STATUS(read_default(call, context, carrier()), ERROR_FILE_NOT_FOUND);
  ASSERT_OK(write_default(call, context, carrier(), std::string(64, 'x')));
  ASSERT_OK(write_default(call, context, carrier(), "a"));
  EXPECT_STATUS(write_default(call, context, carrier(), std::string(65, 'x')), NTE_BAD_KEY_STATE);
  EXPECT_EQ(valueOf(read_default(call, context, carrier())), "a");

  ASSERT_OK(write_default(call, context, carrier(), "ж"));
  EXPECT_STATUS(read_default(call, context, carrier()), NTE_BAD_KEY_STATE);
}

TEST_F(Files, AHeaderReadUnderAStricterCachingOfPinsDropsTheCachedPin) {
  createSdkContainer();
  const CarrierLock lock{carrier()};
  const struct {
    std::uint32_t cached, required;
    bool kept;
    std::uint32_t after;
  } cases[] = {{0, 0, true, 0}, {1, 2, false, 2}, {2, 1, true, 2}, {0, 4, true, 0}, {5, 2, false, 2}};
  for (const auto& levels : cases) {
    SCOPED_TRACE(fmt::format("{} under {}", levels.cached, levels.required));
    ASSERT_OK(SetMyPassword(call, context, carrier(), {kSoftwarePassword, SecretBytes{asBytes("1234")}}));
    carrier().pin_cache_level = levels.cached;
    carrier().required_pin_cache_level = levels.required;
    carrier().state.clear(CarrierState::HeaderCurrent);
    ASSERT_OK(synchronize_container_info(call, context, carrier()));
    EXPECT_EQ(GetMyPassword(carrier(), AuthKind::Container).has_value(), levels.kept);
    EXPECT_EQ(carrier().pin_cache_level, levels.after);
  }
}

TEST_F(Files, DeletionOverwritesBeforeItRemoves) {
  const std::array names{"masks.key", "primary.key", "header.key", "masks2.key", "primary2.key", "name.key"};
  const std::set<std::string> keyFiles{"masks.key", "primary.key", "masks2.key", "primary2.key"};
  constexpr std::array<std::uint8_t, 3> kPasses{0x00, 0xFF, 0x00};
  // What the files hold when the deletion ends stays visible through a second name.
  const auto deleteContainer = [&](const std::string& label, Fault fault, std::size_t at) {
    createSdkContainer(label);
    const CarrierLock lock{carrier()};
    for (const char* name : names) {
      fs::remove(sandboxDirectory() / name);
      fs::create_hard_link(file(name), sandboxDirectory() / name);
    }
    const FileFaults faults{fault, at, FileCalls::All, file("")};
    const Status deleted = delete_kcar_context_file(call, context, carrier());
    return std::pair{deleted, faults.calls()};
  };
  const auto remains = [](const std::string& name) { return readFileIfPresent(sandboxDirectory() / name).value(); };

  const auto [deleted, calls] = deleteContainer("label", Fault::None, 0);
  ASSERT_OK(deleted);
  for (const char* name : names) {
    EXPECT_FALSE(exists(file(name)));
    EXPECT_TRUE(!remains(name).empty() && remains(name) == Bytes(remains(name).size())) << name;
  }
  for (const std::string& name : keyFiles) {
    std::vector<std::string> own;
    for (const std::string& made : calls) {
      if (made.ends_with(" " + name)) {
        own.push_back(made.substr(0, made.find(' ')));
      }
    }
    EXPECT_THAT(own, testing::ElementsAre("write", "fsync", "write", "fsync", "write", "fsync", "unlink")) << name;
  }

  // Stopped at a later pass, a key file holds what the pass before it made durable. The last pass is what remains.
  std::map<std::string, std::size_t> passes;
  for (std::size_t at = 0; at < calls.size(); ++at) {
    const std::string name = calls[at].substr(calls[at].find(' ') + 1);
    if (!keyFiles.contains(name) || !calls[at].starts_with("write ")) {
      continue;
    }
    if (const std::size_t done = passes[name]++; done > 0) {
      SCOPED_TRACE(calls[at]);
      // The deletion goes on, and removes what it could not overwrite.
      deleteContainer(fmt::format("label{}", at), Fault::DiskFull, at);
      EXPECT_EQ(remains(name), Bytes(remains(name).size(), kPasses.at(done - 1)));
    }
  }
}

TEST_F(Files, DeletionForgetsOnlyItsOwnDefault) {
  for (const bool own : {false, true}) {
    createSdkContainer();
    const CarrierLock lock{carrier()};
    ASSERT_OK(write_default(call, context, carrier(), own ? carrier().names().folder : "another.000"));
    ASSERT_OK(delete_kcar_context_file(call, context, carrier()));
    EXPECT_EQ(exists(root / "def.key"), !own);
  }
}

}  // namespace
}  // namespace krsdk::test
