#include "provider/keys/pairs/public_key_info.h"

#include <cstring>

#include "platform/base/byte_order.h"
#include "provider/capi/entry.h"
#include "provider/support/parameter_value.h"

using namespace krsdk;
using namespace krsdk::csp;

namespace {

Status require_x509(std::uint32_t encoding, std::uint32_t type = X509_PUBLIC_KEY_INFO) {
  return require_argument((encoding & ~PKCS_7_ASN_ENCODING) == X509_ASN_ENCODING && type == X509_PUBLIC_KEY_INFO);
}

Expected<PublicKeyInfo> read_record(const CERT_PUBLIC_KEY_INFO* record) {
  RETURN_IF_FAILED(require_argument(record != nullptr && record->algorithm.oid != nullptr));
  ASSIGN_OR_RETURN(const ByteView parameters, view_of(record->algorithm.parameters));
  ASSIGN_OR_RETURN(const ByteView key, view_of(record->publicKey));
  return PublicKeyInfo{{record->algorithm.oid, toBytes(parameters)}, toBytes(key)};
}

/// Writes the record, and behind it what it points to.
Status write_record(const PublicKeyInfo& info, OutputBuffer output) {
  const std::string& oid = info.algorithm.algorithm;
  const ByteView terminated_oid = asBytes({oid.c_str(), oid.size() + 1});
  CERT_PUBLIC_KEY_INFO record{};
  RETURN_IF_FAILED(output.write(concat(object_bytes(record), terminated_oid, info.algorithm.parameters, info.key)));
  if (output.is_size_query()) {
    return {};
  }
  const std::uint8_t* oid_copy = output.room().data() + sizeof record;
  const std::uint8_t* parameters = oid_copy + terminated_oid.size();
  record.algorithm.oid = reinterpret_cast<const char*>(oid_copy);
  record.algorithm.parameters = {static_cast<std::uint32_t>(info.algorithm.parameters.size()), parameters};
  record.publicKey = {static_cast<std::uint32_t>(info.key.size()), parameters + info.algorithm.parameters.size()};
  std::memcpy(output.room().data(), &record, sizeof record);
  return {};
}

}  // namespace

bool CryptExportPublicKeyInfo(HCRYPTPROV context, std::uint32_t keySpec, std::uint32_t encoding,
                              CERT_PUBLIC_KEY_INFO* output, std::uint32_t* length) {
  return enter_with<CRYPT_CONTAINER>(context, [&](Operation& operation, CRYPT_CONTAINER& container) -> Status {
    RETURN_IF_FAILED(require_x509(encoding));
    ASSIGN_OR_RETURN(const OutputBuffer buffer, output_of(output, length));
    ASSIGN_OR_RETURN(const auto info, export_public_key_info(operation.call, container, KeySpec{keySpec}));
    return write_record(info, buffer);
  });
}

bool CryptImportPublicKeyInfo(HCRYPTPROV context, std::uint32_t encoding, const CERT_PUBLIC_KEY_INFO* info,
                              HCRYPTKEY* key) {
  return enter_with<CRYPT_CONTAINER>(context, [&](Operation& operation, CRYPT_CONTAINER&) -> Status {
    RETURN_IF_FAILED(require_argument(key != nullptr));
    RETURN_IF_FAILED(require_x509(encoding));
    ASSIGN_OR_RETURN(const PublicKeyInfo value, read_record(info));
    return operation.hand_out(import_public_key_info(value), *key);
  });
}

bool CryptEncodeObject(std::uint32_t encoding, std::uint32_t type, const void* object, std::uint8_t* output,
                       std::uint32_t* length) {
  return enter([&]() -> Status {
    RETURN_IF_FAILED(require_x509(encoding, type));
    ASSIGN_OR_RETURN(const OutputBuffer buffer, output_of(output, length));
    ASSIGN_OR_RETURN(const PublicKeyInfo info, read_record(static_cast<const CERT_PUBLIC_KEY_INFO*>(object)));
    ASSIGN_OR_RETURN(const Bytes der, encode_public_key_info(info));
    return buffer.write(der);
  });
}

bool CryptDecodeObject(std::uint32_t encoding, std::uint32_t type, const std::uint8_t* der, std::uint32_t derLength,
                       std::uint32_t flags, void* output, std::uint32_t* length) {
  return enter([&]() -> Status {
    RETURN_IF_FAILED(require_x509(encoding, type));
    RETURN_IF_FAILED(require_no_flags(flags));
    ASSIGN_OR_RETURN(const ByteView input, input_of(der, derLength));
    ASSIGN_OR_RETURN(const OutputBuffer buffer, output_of(output, length));
    ASSIGN_OR_RETURN(const PublicKeyInfo info, decode_public_key_info(input));
    return write_record(info, buffer);
  });
}
