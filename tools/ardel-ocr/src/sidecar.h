// One run of the sidecar: options, resources, models, the recognition loop and the report.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace ardel::ocr {

// Exit codes of the process.
inline constexpr int kExitReport = 0;     // report written, some image read
inline constexpr int kExitFatal = 1;      // error line written, no report
inline constexpr int kExitAllFailed = 2;  // report written, every image in `errors`
inline constexpr int kExitUsage = 64;     // usage text written

// Where the run looks for its defaults.
struct SidecarEnvironment {
    std::filesystem::path program_folder;  // the defaults "next to the executable"
    std::string home_folder;               // base of the home model path; may be empty
};

// The environment of this process: the folder of /proc/self/exe and the home folder.
SidecarEnvironment current_environment();

// "Error: ", the message as a quoted literal, and a line feed.
std::string error_line(std::string_view message);

// Writes the usage text to `err` and returns the exit code the process ends with (64).
int print_usage_and_exit(std::ostream& err);

// Runs the sidecar on the arguments after the program name and returns the exit code. The
// report goes to `out` (and nothing else does), the usage text or one error line to `err`.
int run_sidecar(std::span<const std::string> args, const SidecarEnvironment& environment,
                std::ostream& out, std::ostream& err);

}  // namespace ardel::ocr
