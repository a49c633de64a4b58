#include "provider/support/output_buffer.h"

#include <algorithm>
#include <limits>

namespace krsdk::csp {

Status OutputBuffer::reserve(std::size_t size) const {
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    return NTE_BAD_LEN;
  }
  *length_ = static_cast<std::uint32_t>(size);
  return is_size_query() || size <= capacity_ ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

Status OutputBuffer::write(ByteView value) const {
  RETURN_IF_FAILED(reserve(value.size()));
  if (!is_size_query()) {
    std::copy(value.begin(), value.end(), data_);
  }
  return {};
}

Status OutputBuffer::write_text(std::string_view text) const {
  RETURN_IF_FAILED(reserve(text.size() + 1));
  if (!is_size_query()) {
    *std::copy(text.begin(), text.end(), data_) = '\0';
  }
  return {};
}

}  // namespace krsdk::csp
