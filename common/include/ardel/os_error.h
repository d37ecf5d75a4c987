// Text of an operating-system error as messages quote it.
#pragma once

#include <string>

namespace ardel {

// The system's description of `error_number`, then " (os error ", the number and ")",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// os_error_text of the current errno.
std::string last_os_error_text();

}  // namespace ardel
