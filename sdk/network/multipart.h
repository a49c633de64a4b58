#pragma once

#include <string>
#include <vector>

#include <krsdk/url_session.h>

namespace krsdk {

struct MultipartForm {
  std::string contentType;
  std::vector<URLRequest::BodyPart> body;
};

/// A form whose one field, "file", holds `data` under a random file name.
MultipartForm makeMultipartForm(ByteView data, std::string_view fileExtension);

}  // namespace krsdk
