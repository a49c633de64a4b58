#pragma once

#include <krsdk/url_session.h>

#include "platform/base/files.h"

// The two ways to receive an answer. Both end when the calling task is cancelled.

namespace krsdk {

struct DataResponse {
  Bytes body;
  HTTPURLResponse response;
};

/// Keeps the body in memory. One of more than 256 MiB is refused.
DataResponse runDataTask(URLSession& session, const URLRequest& request);

/// Streams the body into `file`; the caller commits it if the status is the right one.
HTTPURLResponse runDownloadTask(URLSession& session, const URLRequest& request, PendingFile& file);

}  // namespace krsdk
