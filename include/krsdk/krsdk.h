#pragma once

// The host API of the Korvane SDK.

#include <krsdk/auto_signer.h>
#include <krsdk/bytes.h>
#include <krsdk/certificate_info.h>
#include <krsdk/crypto_errors.h>
#include <krsdk/error.h>
#include <krsdk/extended_auth.h>
#include <krsdk/extra_parameters.h>
#include <krsdk/facade.h>
#include <krsdk/file_error.h>
#include <krsdk/json.h>
#include <krsdk/kyc_manager.h>
#include <krsdk/login.h>
#include <krsdk/operations_manager.h>
#include <krsdk/platform.h>
#include <krsdk/push_address.h>
#include <krsdk/task.h>
#include <krsdk/touch_entropy.h>
#include <krsdk/transaction.h>
#include <krsdk/transactions_manager.h>
#include <krsdk/user.h>
#include <krsdk/user_options.h>
#include <krsdk/user_restore.h>
#include <krsdk/users_manager.h>
