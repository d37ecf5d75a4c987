// Launch inputs of the desktop program: the argument rules, the two values held for the front
// end, and the launch log.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardel/utf8.h"
#include "main/held_value.h"

namespace ardel::desktop {

// The drawings named on the command line at start; taken once by get_launch_files.
struct LaunchFiles : HeldValue<std::vector<std::string>> {
    using HeldValue::HeldValue;
};

// The latest deep link not yet taken by take_deep_link_url.
struct PendingDeepLink : HeldValue<std::string> {
    using HeldValue::HeldValue;
};

inline constexpr std::string_view kLaunchLogName = "ardel-launch.log";

// Whether `text`, lower-cased by the full Unicode case rules, ends with ".pdf". Only the text
// is looked at.
bool is_pdf_path(std::string_view text);

// The arguments after element 0 that do not begin with "-" and whose text, lower-cased by the
// Unicode case rules, ends with ".pdf"; unchanged, in order, duplicates kept.
std::vector<std::string> pdf_arguments(const std::vector<std::string>& arguments);

// The first argument after element 0 whose first 8 bytes are exactly "ardel://", whole.
std::optional<std::string> first_deep_link(const std::vector<std::string>& arguments);

// The launch log's text: "argv=" and the list of all arguments, then "cold_pdfs=" and the
// list of PDF arguments, each line ended by a line feed. A list is "[" and its elements as
// quoted literals separated by ", ", then "]".
std::string launch_log_text(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& pdfs);

// The folder of the launch log: the value of TEMP, else of TMP; a variable counts only when
// it is set to non-empty, valid UTF-8 text. `env` gives a variable's raw value.
template <class Env>
std::optional<std::string> launch_log_folder(const Env& env);

// Replaces the file `folder`/ardel-launch.log with `text`. The new content is written to a
// fresh file beside it and moved over the old one, so an existing link or file under that
// name in a shared folder is replaced, never written through. Fails with the reason.
std::expected<void, std::string> write_launch_log(const std::string& folder, std::string_view text);

template <class Env>
std::optional<std::string> launch_log_folder(const Env& env) {
    for (const char* name : {"TEMP", "TMP"}) {
        std::optional<std::string> value = env(name);
        if (value && !value->empty() && ardel::is_valid_utf8(*value)) return value;
    }
    return std::nullopt;
}

}  // namespace ardel::desktop
