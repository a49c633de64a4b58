#include "tests/sdk/users/other_app.h"

#include "tests/sdk/users/enrolled_user.h"

namespace krsdk::test {

const ChildRoutine deleteTheEntry{"deleteTheEntry", [](const ChildArguments& arguments) {
                                    startSDK();
                                    KRUser entry = Users::users().at(0);
                                    entry.internal.storageID = arguments.at(0);
                                    Users::deleteUser(entry);
                                    waitForBackgroundWork();
                                    EXPECT_THAT(Users::users(), testing::IsEmpty());
                                  }};

}  // namespace krsdk::test
