// Text of an operating-system error: the system's description and its number.
#include "ardel/os_error.h"

#include <cerrno>
#include <system_error>

namespace ardel {

std::string os_error_text(int error_number) {
    return std::generic_category().message(error_number) + " (os error " +
           std::to_string(error_number) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace ardel
