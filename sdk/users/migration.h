#pragma once

#include <krsdk/user.h>

namespace krsdk {

/// Stores the user of a record that an earlier version of the host app kept, with the record's private key, and adopts
/// its fingerprint. Gives the user as stored.
KRUser migrateUser(const SecretBytes& record, const std::string& name, const SecretBytes& password);

}  // namespace krsdk
