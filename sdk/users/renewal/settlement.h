#pragma once

#include <krsdk/user.h>

namespace krsdk {

/// Settles a renewal of the user's person that was cut short, here or in another process, and left two entries listed,
/// of which the server knows one. The server is asked for the person's transactions under each entry's key in turn,
/// newest first; the first entry that it answers stays, and the others go without a word to the server. While the
/// server cannot be reached, or refuses them all, every entry stays, and the next call asks again.
///
/// Waits for a renewal under way, in this process or another (`UserWorkLock`). Called as a call for the user begins,
/// before the work is counted (`ActingFor`). Throws the error of the store or the lock.
void settleCutShortRenewal(const KRUser& user);

}  // namespace krsdk
