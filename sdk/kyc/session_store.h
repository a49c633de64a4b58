#pragma once

#include <krsdk/kyc_models.h>

// The open sessions, kept in the app's defaults. Nothing here fails: a value that is no list reads as empty, and one
// that cannot be written stays as it was. A stored entry that this version cannot read is skipped and kept as it is.

namespace krsdk {

std::vector<KYCSession> loadSessions();
void storeSessions(const std::vector<KYCSession>& sessions);

/// Appends the session.
void registerSession(const KYCSession& session);
/// Removes the first entry with the session's ID.
void unregisterSession(const KYCSession& session);

}  // namespace krsdk
