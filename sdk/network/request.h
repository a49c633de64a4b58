#pragma once

#include <filesystem>
#include <optional>

#include <krsdk/extra_parameters.h>
#include <krsdk/json.h>
#include <krsdk/transaction.h>
#include <krsdk/url_session.h>
#include <krsdk/user.h>

#include "sdk/network/endpoint.h"
#include "sdk/network/interaction_context.h"

namespace krsdk {

/// The level at which an exchange is logged. Secrets are withheld at both.
enum class Logging { debug, sensitive };

/// Where a redirect may take a request with a body.
enum class Redirects {
  /// Only to the scheme, host and port that the request was sent to: its body holds a secret or the device's data.
  withinOrigin,
  /// Anywhere: its body is no more the user's than its server's, as the one is that a login code's server gets.
  anywhere,
};

/// A photo or video for a KYC connector.
struct Upload {
  ByteView data;
  /// Without the dot.
  std::string fileExtension;
  /// The raw value of the media type.
  std::string sourceType;
  /// Names the KYC session's key pair, which signs the data.
  std::string sessionKeypairLabel;
};

/// One request to a server.
///
/// Each way of sending it blocks, tries once, and succeeds only with status 200. A refusal throws `KRServerError`, or
/// `KRError::invalidJSON` if it gives no reason; no complete answer throws `URLError` or `CancellationError`. A request
/// with a body, or with a header that vouches for its sender, follows a redirect only within its origin: one elsewhere
/// throws `URLError::Code::redirectToAnotherOrigin`, and nothing goes there.
struct Request {
  /// Adds the extra parameters, and what the user's options and the API version call for; signs those bytes with the
  /// user's authentication key, and sends them. A GET goes without body and signature. Returns the answer's body.
  Bytes send(Logging logging = Logging::debug) const;

  /// Sends `body` as it is: nothing is added and nothing is signed. `redirects` says where the body may go.
  Bytes perform(Logging logging = Logging::debug, Redirects redirects = Redirects::withinOrigin) const;

  /// Like `send`, but streams the answer into the transaction's file in the caches folder, and returns its path. Every
  /// refusal is `KRServerError::undefined`. No failure leaves a file.
  std::filesystem::path download(const KRTransaction& transaction) const;

  /// Sends `file` as a multipart form. Of the request, only the endpoint and the headers count.
  void upload(const Upload& file) const;

  Endpoint endpoint;
  /// The server's API version.
  std::int64_t version;
  /// Without a user, nothing but the extra parameters is added, and nothing is signed.
  std::optional<KRUser> user;
  /// Anything but an object is sent as an empty one.
  Json body;
  /// They join the members of `body`, and never replace one.
  std::optional<ExtraParameters> extraParameters;
  /// They add to the request's own, and never replace one.
  HTTPHeaders headers;
  /// Set only for the report of the user's removal, the one request that still goes out for a removed user: it is
  /// signed with the key that the removal read from the entry. Any other request for such a user throws
  /// `userNotFound` and sends nothing.
  std::optional<SecretBytes> removedUserAuthKey;
};

/// A POST by `user` to "<system>/users/<user>/" and `path`: the form of most requests from API version 3 on.
Request userRequest(const InteractionContext& context, const KRUser& user, const PathComponents& path, Json body = {});

}  // namespace krsdk
