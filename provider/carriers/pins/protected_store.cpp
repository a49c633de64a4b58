#include "provider/carriers/pins/protected_store.h"

#include "provider/algorithms/kdf.h"
#include "provider/algorithms/modes.h"
#include "provider/core/parameter_sets.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kSeedSize = 8;

/// Encrypts and decrypts alike.
Status apply_keystream(const CRYPT_KEY_MATERIAL& store_key, ByteView seed, ByteView iv, SecretBytes& value) {
  ASSIGN_OR_RETURN(const SecretBytes key, DemaskKeyMaterial(store_key));
  const SecretBytes entry_key = algorithms::kdf_256(key.view(), algorithms::kKeyWrapLabel, seed);
  algorithms::encrypt_message({FindeOIDPointer(id_tc26_gost_28147_paramSetISO)->cipher(), entry_key.view()},
                              algorithms::Mode::Gamma, iv, value.mutableView(), algorithms::kGost28147SectionBlocks);
  return {};
}

}  // namespace

Status ProtectedStore::put(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const std::string& name, ByteView value) {
  Entry entry{.seed = {}, .iv = {}, .encrypted = SecretBytes{value}};
  ASSIGN_OR_RETURN(entry.seed, random_bytes(call, generator, kSeedSize));
  ASSIGN_OR_RETURN(entry.iv, random_bytes(call, generator, algorithms::kGost28147BlockSize));

  const std::scoped_lock lock{mutex_};
  if (key_.empty()) {
    ASSIGN_OR_RETURN(key_, CreateKeyMaterial(call, generator, algorithms::kGostKeySize, MaskKind::ADD32));
  }
  RETURN_IF_FAILED(apply_keystream(key_, entry.seed, entry.iv, entry.encrypted));
  entries_[name] = std::move(entry);
  return {};
}

std::optional<SecretBytes> ProtectedStore::get(const std::string& name) const {
  const std::scoped_lock lock{mutex_};
  const auto found = entries_.find(name);
  if (found == entries_.end()) {
    return std::nullopt;
  }
  const Entry& entry = found->second;
  SecretBytes value = entry.encrypted;
  if (apply_keystream(key_, entry.seed, entry.iv, value).failed()) {
    return std::nullopt;
  }
  return value;
}

void ProtectedStore::remove(const std::string& name) {
  const std::scoped_lock lock{mutex_};
  entries_.erase(name);
}

void ProtectedStore::clear() {
  const std::scoped_lock lock{mutex_};
  entries_.clear();
}

}  // namespace krsdk::csp
