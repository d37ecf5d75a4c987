// Lookup of the sidecar and the recognition files in the program, resource and source folders.
#include "commands/ocr_locate.h"

#include <system_error>
#include <vector>

#include "ardel/utf8.h"
#include "framework/paths.h"

namespace ardel::desktop {
namespace {

namespace fs = std::filesystem;

// The first entry of `folder`, in the order the file system lists them, whose name starts with
// the development prefix and which is found. An entry or a listing that cannot be read only
// removes candidates.
std::optional<fs::path> first_development_build(const fs::path& folder) {
    // The error_code overloads keep failures from throwing: a folder that cannot be listed, or
    // does not exist, simply yields no candidate.
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    // Stepping with increment(error) reports a failed step through error, and the search then
    // stops, so entries after an unreadable point are never considered.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return std::nullopt;
        const std::string name = entries->path().filename().string();
        // The prefix includes the trailing dash: "ardel-ocr-dev" passes, while a plain "ardel-ocr"
        // is skipped here. Names that are not valid UTF-8 are skipped before the test.
        if (!is_valid_utf8(name) || !name.starts_with(kSidecarDevelopmentPrefix)) continue;
        // Because is_found_file follows links, a link to a file is returned, while a subfolder
        // with a matching name is passed over.
        if (is_found_file(entries->path())) return entries->path();
    }
    return std::nullopt;
}

// The vector's order is the lookup's priority: the first candidate that is found wins, and later
// ones are never checked.
std::optional<fs::path> first_found(const std::vector<fs::path>& candidates) {
    for (const fs::path& candidate : candidates)
        if (is_found_file(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace

OcrFolders ocr_folders() {
    return {framework::program_folder(), framework::resource_folder(),
            fs::path(ARDEL_DESKTOP_SOURCE_DIR)};
}

bool is_found_file(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A path whose status cannot be read, such as a dangling link or a folder without permission,
    // counts as not found rather than as an error.
    if (error || !fs::exists(status)) return false;
    return !fs::is_directory(status);
}

std::expected<fs::path, std::string> locate_ocr_engine(const OcrFolders& folders) {
    std::vector<fs::path> candidates;
    if (folders.program) candidates.push_back(*folders.program / kSidecarFileName);
    if (folders.resource) {
        candidates.push_back(*folders.resource / "ocr" / kSidecarFileName);
        candidates.push_back(*folders.resource / kSidecarFileName);
    }
    if (auto found = first_found(candidates)) return *found;
    // The source tree's binaries folder is listed only after every installed place has come up
    // empty.
    if (auto found = first_development_build(folders.source / "binaries")) return *found;
    return std::unexpected(std::string(
        "OCR is not available: the OCR engine (ardel-ocr) is missing from this installation. "
        "Reinstall the desktop app, or run: tools/ardel-ocr/scripts/build-sidecar"));
}

std::expected<fs::path, std::string> locate_model_file(const OcrFolders& folders,
                                                       std::string_view name) {
    std::vector<fs::path> candidates;
    if (folders.resource) {
        candidates.push_back(*folders.resource / "ocr" / name);
        candidates.push_back(*folders.resource / name);
    }
    // The source folder is always set, so this candidate is always present, ranked after both
    // resource places and before both program places.
    candidates.push_back(folders.source / "ocr" / name);
    if (folders.program) {
        candidates.push_back(*folders.program / "ocr" / name);
        candidates.push_back(*folders.program / name);
    }
    if (auto found = first_found(candidates)) return *found;
    return std::unexpected("OCR is not available: the model file \"" + std::string(name) +
                           "\" is missing from this installation. Reinstall the desktop app.");
}

}  // namespace ardel::desktop
