// Reading a whole file, with the operating system's error text on failure.
#pragma once

#include <expected>
#include <string>

namespace ardel {

// The file's bytes, read to its end (also when it has grown since it was opened). Fails with
// os_error_text of the failing open or read, e.g. "No such file or directory (os error 2)".
std::expected<std::string, std::string> read_whole_file(const std::string& path);

}  // namespace ardel
