// Path operations for the page on "/"-separated paths, and the system's base folders.
#include "framework/page_paths.h"

#include <glib.h>

namespace ardel::framework {
namespace {

// Splits on "/" and drops empty parts, so leading, trailing and repeated separators vanish:
// "/a//b/" gives {"a","b"}. The views point into `path`, which must outlive the vector.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Strips trailing slashes but keeps a lone root: "a/b//" becomes "a/b", "///" becomes "/", and an
// empty path stays empty.
std::string_view trim_trailing(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

// Trace: "/x/file.txt/" with suffix ".txt" is trimmed to "/x/file.txt", takes base "file.txt",
// then drops the suffix to give "file". The suffix is removed only when the base is longer, so a
// base of exactly ".txt" is kept.
std::string path_basename(std::string_view path, std::string_view suffix) {
    path = trim_trailing(path);
    if (path == "/") return "";
    std::size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!suffix.empty() && base.size() > suffix.size() && base.ends_with(suffix))
        base.remove_suffix(suffix.size());
    return std::string(base);
}

// Examples: "a/b/" trims to "a/b" and gives "a"; "/a" leaves an empty folder, which becomes "/";
// "a//b" gives "a/", trimmed to "a"; "file" and "" have no slash and give ".".
std::string path_dirname(std::string_view path) {
    path = trim_trailing(path);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::string_view folder = trim_trailing(path.substr(0, slash));
    return folder.empty() ? "/" : std::string(folder);
}

// "archive.tar.gz" gives "gz". A dot at index 0 marks a hidden name with no extension, and "file."
// gives an empty extension.
std::string path_extname(std::string_view path) {
    std::string base = path_basename(path);
    std::size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot + 1);
}

// Only a leading "/" counts, so an empty path is relative.
bool path_is_absolute(std::string_view path) { return path.starts_with('/'); }

// Purely textual: no link is followed and no file is read. Trace: "a/../../b" keeps "a", pops it
// for the first "..", keeps the second ".." because the path is relative, then adds "b", giving
// "../b". "/../x" gives "/x", and "" or "./." gives ".".
std::string path_normalize(std::string_view path) {
    bool absolute = path_is_absolute(path);
    std::vector<std::string_view> kept;
    for (std::string_view part : split(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // The `back() != ".."` test makes leading ".." parts of a relative path stack ("../.."
            // stays "../..") instead of cancelling each other.
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
                continue;
            }
            if (absolute) continue;  // nothing is above the root
        }
        kept.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    return out.empty() ? "." : out;
}

// Empty parts are skipped, so {"a","","b"} gives "a/b". A later absolute part does not restart the
// path: {"a","/b"} becomes "a//b", normalised to "a/b". An empty list gives ".".
std::string path_join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return path_normalize(joined);
}

// Walks from the right, prepending each part, and stops at the first absolute one:
// {"/x","y","/z","w"} gives "/z/w". Otherwise `cwd` is prefixed: cwd "/home/u" with {"a",".."}
// gives "/home/u". An empty list gives the normalised `cwd`.
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    std::string resolved;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        if (path_is_absolute(*it)) return path_normalize(resolved);
    }
    return path_normalize(std::string(cwd) + "/" + resolved);
}

std::expected<std::string, std::string> resolve_directory(std::string_view name,
                                                          std::optional<std::string> relative,
                                                          std::string_view identifier,
                                                          std::string_view resource_folder) {
    struct Special {
        std::string_view name;
        GUserDirectory directory;
    };
    static constexpr Special kSpecial[] = {
        {"desktop", G_USER_DIRECTORY_DESKTOP},     {"document", G_USER_DIRECTORY_DOCUMENTS},
        {"download", G_USER_DIRECTORY_DOWNLOAD},   {"audio", G_USER_DIRECTORY_MUSIC},
        {"picture", G_USER_DIRECTORY_PICTURES},    {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"template", G_USER_DIRECTORY_TEMPLATES},  {"video", G_USER_DIRECTORY_VIDEOS},
    };
    std::string id(identifier);
    const char* base = nullptr;
    // `owned` keeps each built string alive so that `base` can point into it until the function
    // returns.
    std::string owned;
    if (name == "home") base = g_get_home_dir();
    else if (name == "temp") base = g_get_tmp_dir();
    else if (name == "cache") base = g_get_user_cache_dir();
    else if (name == "config") base = g_get_user_config_dir();
    else if (name == "data") base = g_get_user_data_dir();
    else if (name == "runtime") base = g_get_user_runtime_dir();
    else if (name == "resource") base = (owned = std::string(resource_folder)).c_str();
    else if (name == "app_data" || name == "app_local_data")
        base = (owned = std::string(g_get_user_data_dir()) + "/" + id).c_str();
    else if (name == "app_config")
        base = (owned = std::string(g_get_user_config_dir()) + "/" + id).c_str();
    else if (name == "app_cache")
        base = (owned = std::string(g_get_user_cache_dir()) + "/" + id).c_str();
    else if (name == "app_log")
        base = (owned = std::string(g_get_user_cache_dir()) + "/" + id + "/logs").c_str();
    else {
        // `known` separates a name missing from this table, which is an error, from a listed
        // folder that glib reports as null.
        bool known = false;
        for (const Special& special : kSpecial) {
            if (special.name != name) continue;
            known = true;
            base = g_get_user_special_dir(special.directory);
        }
        if (!known) return std::unexpected("unknown base folder: " + std::string(name));
    }
    // A null or empty base becomes an error instead of being joined as "" + "/" + inner, which
    // would silently produce a path under the root. An empty `resource_folder` ends up here too.
    if (!base || !*base)
        return std::unexpected("this system has no " + std::string(name) + " folder");
    if (!relative || relative->empty()) return path_normalize(base);
    // Normalising first lets a single prefix test catch every climb: "logs/../../etc" becomes
    // "../etc" and is rejected, while "logs/./today" becomes "logs/today" and is accepted.
    std::string inner = path_normalize(*relative);
    if (path_is_absolute(inner) || inner == ".." || inner.starts_with("../"))
        return std::unexpected("the path must stay inside the " + std::string(name) +
                               " folder: " + *relative);
    return path_normalize(std::string(base) + "/" + inner);
}

}  // namespace ardel::framework
