#include "provider/containers/write/file_writes.h"

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/reader/files.h"
#include "provider/carriers/windows/questions.h"
#include "provider/containers/format/extensions_file.h"
#include "provider/containers/format/header_encoding.h"
#include "provider/containers/format/replaced_file.h"
#include "provider/containers/format/small_files.h"
#include "provider/containers/load/carrier_slots.h"
#include "provider/containers/load/header_analysis.h"
#include "provider/containers/load/keys.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

struct FileImage {
  ContainerFile file;
  SecretBytes content;
};

using FileImages = std::vector<FileImage>;

/// Written beside the image that it replaces, on a carrier that may take a write in many commands.
bool is_replaced(ContainerFile file) {
  return file == ContainerFile::Header || file == ContainerFile::ExchangeCertificate ||
         file == ContainerFile::SignatureCertificate;
}

/// Everything that one rewrite puts onto the carrier, in its order. Any part may be empty.
struct Rewrite {
  FileImages spare_copy = {};
  Bytes header = {};
  FileImages good_copy = {};
  Bytes name = {};
};

class FileWriter {
 public:
  FileWriter(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier)
      : call_{call}, container_{container}, carrier_{carrier} {}

  Status run(const Rewrite& rewrite) const {
    // A full disk shows here, before anything is overwritten.
    RETURN_IF_FAILED(reserve(rewrite.spare_copy));
    RETURN_IF_FAILED(reserve(ContainerFile::Header, rewrite.header));
    RETURN_IF_FAILED(reserve(rewrite.good_copy));

    RETURN_IF_FAILED(write(rewrite.spare_copy));
    if (rewrite.header.empty()) {
      return write(rewrite.good_copy);
    }
    if (carrier_.is_new()) {
      RETURN_IF_FAILED(write(ContainerFile::Header, rewrite.header));
      RETURN_IF_FAILED(write(rewrite.good_copy));
      return write(ContainerFile::Name, rewrite.name);
    }
    return commit(rewrite);
  }

  /// Writes a file, and puts `previous` back if that fails.
  Status replace(ContainerFile file, ByteView content, ByteView previous) const {
    RETURN_IF_FAILED(reserve(file, content));
    const Status written = write(file, content);
    if (written.failed()) {
      static_cast<void>(write(file, previous));
    }
    return written;
  }

 private:
  Status commit(const Rewrite& rewrite) const {
    if (const Status written = write(ContainerFile::Header, rewrite.header); written.failed()) {
      const bool restored = write(ContainerFile::Header, carrier_.stored.header_image).ok();
      // A header that could be neither synced nor taken back is what every reader now sees, so the change stands. The
      // good copy is spared in case the old header returns after a power loss.
      return !restored && header_is(rewrite.header) ? Status{} : written;
    }
    if (const Status written = write(rewrite.good_copy); written.failed()) {
      trace_warning("One copy of the key files is left for the next load to repair: {:#x}", written.code());
    }
    return {};
  }

  bool header_is(ByteView image) const {
    const auto stored = read_replaced_file(call_, container_, carrier_, ContainerFile::Header);
    return stored.ok() && std::ranges::equal(stored->view(), image);
  }

  /// Lengths seen earlier are no guide: the two copies may differ, and another process may have written since.
  Status reserve(ContainerFile file, ByteView content) const {
    if (content.empty()) {
      return {};
    }
    return is_replaced(file) ? reserve_replaced_file(call_, container_, carrier_, file, content)
                             : create_file(call_, container_, carrier_, file, std::nullopt, content.size());
  }

  Status write(ContainerFile file, ByteView content) const {
    if (content.empty()) {
      return {};
    }
    return is_replaced(file) ? replace_file(call_, container_, carrier_, file, content)
                             : car_file_write(call_, container_, carrier_, file, content);
  }

  Status reserve(const FileImages& images) const {
    for (const FileImage& image : images) {
      RETURN_IF_FAILED(reserve(image.file, image.content.view()));
    }
    return {};
  }

  Status write(const FileImages& images) const {
    for (const FileImage& image : images) {
      RETURN_IF_FAILED(write(image.file, image.content.view()));
    }
    return {};
  }

  CSP_CALL_CTX& call_;
  CRYPT_CONTAINER& container_;
  current_params& carrier_;
};

Expected<Bytes> format_name_if_new(const current_params& carrier) {
  return carrier.is_new() ? format_name(carrier.names().container) : Bytes{};
}

/// A header that reads back as anything but the plan would lock its keys away for good.
Expected<Bytes> format_readable_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  ASSIGN_OR_RETURN(Bytes image, format_header(call, container, carrier));
  ASSIGN_OR_RETURN(const ParsedHeader parsed, parse_header_universal(image));
  const auto read = analyse_header(parsed, carrier);
  if (read.failed() || read->protection != carrier.plan->protection) {
    return traced(NTE_BAD_KEY_STATE, "The new header does not read back: {:#x}", read.status().code());
  }
  return image;
}

Expected<FileImages> format_key_files(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                      const PasswordRecord* password, KeyFileCopy copy) {
  ASSIGN_OR_RETURN(KeyFileImages images, format_master(call, container, carrier, password));
  return FileImages{{primary_file(copy), std::move(images.primary)}, {masks_file(copy), std::move(images.masks)}};
}

Expected<Bytes> store_header_fkc(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  ASSIGN_OR_RETURN(Bytes image, traced(format_header(call, container, carrier), "format_header_version_4"));
  const FileWriter writer{call, container, carrier};
  RETURN_IF_FAILED(
      traced(writer.replace(ContainerFile::Header, image, carrier.stored.header_image), "car_file_write(CF_HEADER)"));
  return image;
}

Status save_detached_certificate(const FileWriter& writer, const CARRIER_KEY& planned, CARRIER_KEY* stored) {
  const ByteView previous = stored != nullptr ? stored->certificate : ByteView{};
  if (planned.certificate.empty() || std::ranges::equal(planned.certificate, previous)) {
    return {};
  }
  RETURN_IF_FAILED(writer.replace(certificate_file(planned.key_spec), planned.certificate, previous));
  if (stored != nullptr) {
    stored->certificate = planned.certificate;
  }
  return {};
}

Status save_detached_files(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const CONTAINER_SET_INFO& plan = *carrier.plan;
  if (plan.encryption_carrier || (plan.keys.secondary && plan.keys.secondary->key_spec == plan.keys.primary.key_spec)) {
    return NTE_BAD_KEY_STATE;
  }
  const FileWriter writer{call, container, carrier};
  for (const CARRIER_KEY* key : plan.keys.present()) {
    RETURN_IF_FAILED(save_detached_certificate(writer, *key, carrier.stored.keys.find(key->key_spec)));
  }
  if (std::ranges::is_permutation(plan.extensions, carrier.stored.extensions)) {
    return {};
  }
  return write_extensions(call, container, carrier, plan.extensions);
}

}  // namespace

Expected<Bytes> save_exportable_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                          const PasswordRecord* password) {
  const CONTAINER_SET_INFO& plan = *carrier.plan;
  if (plan.write_flags.has(WriteFlag::AskUser)) {
    RETURN_IF_FAILED(ask_for_consent(call, container, carrier_wnd_write));
  }

  Rewrite rewrite;
  if (plan.write_flags.has(WriteFlag::Header)) {
    ASSIGN_OR_RETURN(rewrite.name, format_name_if_new(carrier));
    ASSIGN_OR_RETURN(rewrite.header, format_readable_header(call, container, carrier));
  }
  if (plan.keys.has_keys && plan.write_flags.hasAny({WriteFlag::Header, WriteFlag::Keys})) {
    const KeyFileCopy good = carrier.stored.good_copy;
    ASSIGN_OR_RETURN(rewrite.spare_copy, format_key_files(call, container, carrier, password, other_copy(good)));
    ASSIGN_OR_RETURN(rewrite.good_copy, format_key_files(call, container, carrier, password, good));
  }
  RETURN_IF_FAILED(FileWriter{call, container, carrier}.run(rewrite));
  return rewrite.header.empty() ? carrier.stored.header_image : rewrite.header;
}

Expected<Bytes> save_functional_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (!carrier.fkc_flags.has(FkcFlag::KeepsKeyInfo)) {
    return store_header_fkc(call, container, carrier);
  }
  RETURN_IF_FAILED(save_detached_files(call, container, carrier));
  return Bytes{};
}

Status save_header_only(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ByteView image) {
  ASSIGN_OR_RETURN(Bytes name, format_name_if_new(carrier));
  return FileWriter{call, container, carrier}.run({.header = toBytes(image), .name = std::move(name)});
}

}  // namespace krsdk::csp
