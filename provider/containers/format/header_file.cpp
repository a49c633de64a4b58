#include "provider/containers/format/header_file.h"

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/reader/files.h"
#include "provider/containers/format/replaced_file.h"
#include "provider/containers/format/schema/ber.h"

namespace krsdk::csp {
namespace {

/// The SEQUENCE with which the outer SEQUENCE begins.
Expected<Bytes> signed_part_of(ByteView image) {
  auto outer = ber::take_element(image);
  const auto inner = outer && outer->tag == ber::Tag::Sequence ? ber::take_element(outer->content) : std::nullopt;
  if (!inner || inner->tag != ber::Tag::Sequence) {
    return NTE_BAD_KEYSET;
  }
  return toBytes(inner->whole);
}

template <typename Result, typename Header>
Expected<Result> parse_as(ByteView image) {
  ASSIGN_OR_RETURN(Bytes signed_part, signed_part_of(image));
  auto header = der_decode<Header>(image);
  if (!header) {
    return NTE_BAD_KEYSET;
  }
  return Result{*std::move(header), toBytes(image), std::move(signed_part)};
}

}  // namespace

Expected<ParsedHeader> parse_header_universal(ByteView image, HeaderGenerations accepted) {
  if (accepted == HeaderGenerations::All) {
    if (auto classic = parse_as<ParsedHeader, GostKeyContainer>(image); classic.ok()) {
      return classic;
    }
  }
  return parse_as<ParsedHeader, CspKeyHeader>(image);
}

Expected<Parsed<CspVirtualKeyHeader>> parse_virtual_key_header(ByteView image) {
  return parse_as<Parsed<CspVirtualKeyHeader>, CspVirtualKeyHeader>(image);
}

Status check_header_correctness(ByteView image, HeaderGenerations accepted) {
  return parse_header_universal(image, accepted).status();
}

Expected<ParsedHeader> read_header_universal(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const auto image = read_replaced_file(call, container, carrier, ContainerFile::Header);
  // The carrier layer reports a file that is no SEQUENCE as missing, but a damaged header is not an absent one.
  if (image.status() == ERROR_FILE_NOT_FOUND &&
      car_read_linear_file(call, container, carrier, ContainerFile::Header).ok()) {
    return NTE_BAD_KEYSET;
  }
  RETURN_IF_FAILED(image);
  return parse_header_universal(image->view(),
                                carrier.is_functional() ? HeaderGenerations::OnlyFourth : HeaderGenerations::All);
}

}  // namespace krsdk::csp
