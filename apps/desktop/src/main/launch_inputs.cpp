// Argument rules, launch-log text and the launch-log write.
#include "main/launch_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>

#include "ardel/os_error.h"
#include "ardel/quoted.h"

namespace ardel::desktop {
namespace {

constexpr std::string_view kLinkPrefix = "ardel://";

// For {"a", "b"} this gives "[" + quote_literal("a") + ", " + quote_literal("b") + "]"; an empty
// list gives "[]".
std::string list_literal(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += ardel::quote_literal(items[i]);
    }
    return out + "]";
}

}  // namespace

bool is_pdf_path(std::string_view text) {
    if (text.empty()) return false;
    std::string lowered;
    // The root locale makes the lower-casing independent of the user's locale: "Scan.PDF" becomes
    // "scan.pdf".
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered.ends_with(".pdf");
}

std::vector<std::string> pdf_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> pdfs;
    // Starts at 1 to skip element 0, the program's own path.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.starts_with('-') && is_pdf_path(argument)) pdfs.push_back(argument);
    }
    return pdfs;
}

std::optional<std::string> first_deep_link(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i].starts_with(kLinkPrefix)) return arguments[i];
    return std::nullopt;
}

std::string launch_log_text(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& pdfs) {
    return "argv=" + list_literal(arguments) + "\ncold_pdfs=" + list_literal(pdfs) + "\n";
}

std::expected<void, std::string> write_launch_log(const std::string& folder,
                                                  std::string_view text) {
    std::string path = folder;
    if (!path.ends_with('/')) path += '/';
    // The side file sits in the same folder, so the rename below stays within one file system.
    std::string side = path + "." + std::string(kLaunchLogName) + ".XXXXXX";
    path += kLaunchLogName;

    // mkostemp replaces the six X's inside `side` itself, so later messages and unlink name the
    // real file.
    int fd = mkostemp(side.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected("cannot create " + side + ": " + ardel::last_os_error_text());
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        // An interrupted write wrote nothing and is simply retried.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // Taken before close and unlink, which may overwrite errno.
            std::string reason = ardel::last_os_error_text();
            ::close(fd);
            ::unlink(side.c_str());
            return std::unexpected("cannot write " + side + ": " + reason);
        }
        // A short write only advances the offset; the loop writes the rest.
        written += static_cast<std::size_t>(count);
    }
    // A failed close skips the rename, and either failure removes the side file, leaving the old
    // log untouched.
    if (::close(fd) != 0 || ::rename(side.c_str(), path.c_str()) != 0) {
        std::string reason = ardel::last_os_error_text();
        ::unlink(side.c_str());
        return std::unexpected("cannot replace " + path + ": " + reason);
    }
    return {};
}

}  // namespace ardel::desktop
