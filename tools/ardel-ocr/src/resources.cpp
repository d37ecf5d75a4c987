// Locating, reading and loading the sidecar's resource files.
#include "resources.h"

#include <cstdlib>

#include "ardel/file.h"
#include "ardel/utf8.h"
#include "options.h"

namespace ardel::ocr {
namespace {

// An unset variable and one whose bytes are not valid UTF-8 are treated alike, so the caller falls
// through to its next choice.
std::optional<std::string> utf8_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !ardel::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::filesystem::path program_folder() {
    std::error_code error;
    // /proc/self/exe is the Linux procfs link to the running executable; on any error, or a target
    // with no parent folder, the current folder "." is used.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.has_parent_path()) return ".";
    return program.parent_path();
}

std::string home_folder() {
    // USERPROFILE is checked before HOME; when neither is usable the result is empty, and
    // home_model_path then falls back to a relative path.
    if (auto profile = utf8_variable("USERPROFILE")) return *profile;
    if (auto home = utf8_variable("HOME")) return *home;
    return {};
}

std::string home_model_path(const std::string& home) {
    // With no home folder, the relative path is resolved against the working directory when it is
    // later opened.
    if (home.empty()) return home_model_relative_path();
    return (std::filesystem::path(home) / home_model_relative_path()).string();
}

bool is_existing_file(const std::filesystem::path& path) {
    std::error_code error;
    // status follows symbolic links, so a broken link reports an error or a missing file and
    // counts as not existing.
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return false;
    return !std::filesystem::is_directory(status);
}

std::expected<std::string, std::string> read_utf8_file(const std::string& path) {
    auto content = ardel::read_whole_file(path);
    if (!content) return content;
    if (!ardel::is_valid_utf8(*content))
        return std::unexpected(std::string("file is not valid UTF-8"));
    return content;
}

std::expected<std::string, std::string> read_alphabet(const std::string& path) {
    auto text = read_utf8_file(path);
    if (!text) return std::unexpected("cannot read alphabet " + path + ": " + text.error());
    while (!text->empty() && (text->back() == '\r' || text->back() == '\n')) text->pop_back();
    return text;
}

std::expected<TermDictionary, std::string> read_dictionary(const std::string& path) {
    const auto text = read_utf8_file(path);
    if (!text) return std::unexpected("cannot read dictionary " + path + ": " + text.error());
    auto dictionary = load_dictionary(*text);
    // A load error is prefixed with the path only, without "cannot read dictionary".
    if (!dictionary) return std::unexpected(path + ": " + dictionary.error());
    return dictionary;
}

std::expected<engine::Model, std::string> load_model(const std::string& path, int threads) {
    // threads is passed to load_network unchanged; callers that omit it pass 0.
    auto model = engine::load_network(path, threads);
    if (!model) return std::unexpected("cannot load model " + path + ": " + model.error());
    return model;
}

}  // namespace ardel::ocr
