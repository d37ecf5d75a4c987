// OS error text: the system's description followed by the error number.
#include "ardel/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(OsErrorText, NamesDescriptionAndNumber) {
    EXPECT_EQ(ardel::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(ardel::os_error_text(ENOSPC), "No space left on device (os error 28)");
    errno = EACCES;
    EXPECT_EQ(ardel::last_os_error_text(), "Permission denied (os error 13)");
}

}  // namespace
