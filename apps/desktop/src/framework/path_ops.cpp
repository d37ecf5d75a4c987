// Operations of the path area, on this system's paths.
#include <unistd.h>

#include <climits>

#include "framework/host.h"
#include "framework/operation_handlers.h"
#include "framework/page_paths.h"
#include "framework/paths.h"

namespace ardel::framework::ops {
namespace {

// Accepts only an array whose elements are all strings. The loop stops at the first non-string,
// and the size comparison catches it: ["a", 1] reads one part of two and fails. An empty array
// passes as an empty list.
std::expected<std::vector<std::string>, std::string> string_list(OperationCall& call,
                                                                 std::string_view key) {
    auto value = json_arg(call, key);
    if (!value) return std::unexpected(value.error());
    std::vector<std::string> parts;
    if (value->is_array()) {
        for (const auto& part : *value) {
            if (!part.is_string()) break;
            parts.push_back(part.get<std::string>());
        }
        if (parts.size() == value->size()) return parts;
    }
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.name +
                           "`: expected a list of strings");
}

// Reads the required "path" string and wraps the result of `f`, a string or a bool, as the JSON
// reply.
template <class F>
CommandReply on_path(OperationCall& call, F f) {
    auto path = string_arg(call, "path");
    if (!path) return std::unexpected(path.error());
    return nlohmann::json(f(*path));
}


}  // namespace

CommandReply path_basename(OperationCall& call) {
    // A non-string "ext" is ignored. "txt" gets a leading dot, so "txt" and ".txt" strip the same
    // suffix.
    auto suffix = optional_arg(call, "ext");
    std::string ext = suffix && suffix->is_string() ? suffix->get<std::string>() : "";
    if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
    return on_path(call, [&](const std::string& p) { return framework::path_basename(p, ext); });
}

CommandReply path_dirname(OperationCall& call) {
    return on_path(call, [](const std::string& p) { return framework::path_dirname(p); });
}

CommandReply path_extname(OperationCall& call) {
    return on_path(call, [](const std::string& p) { return framework::path_extname(p); });
}

CommandReply path_is_absolute(OperationCall& call) {
    return on_path(call, [](const std::string& p) { return framework::path_is_absolute(p); });
}

CommandReply path_normalize(OperationCall& call) {
    return on_path(call, [](const std::string& p) { return framework::path_normalize(p); });
}

CommandReply path_join(OperationCall& call) {
    auto parts = string_list(call, "paths");
    if (!parts) return std::unexpected(parts.error());
    return nlohmann::json(framework::path_join(*parts));
}

CommandReply path_resolve(OperationCall& call) {
    auto parts = string_list(call, "paths");
    if (!parts) return std::unexpected(parts.error());
    // Fixed `PATH_MAX` buffer. When `getcwd` fails, for example because the working folder has
    // been removed, the caller gets an error.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return std::unexpected(std::string("cannot read the working folder"));
    return nlohmann::json(framework::path_resolve(*parts, cwd));
}

CommandReply path_resolve_directory(OperationCall& call) {
    auto directory = string_arg(call, "directory");
    if (!directory) return std::unexpected(directory.error());
    std::optional<std::string> relative;
    if (auto path = optional_arg(call, "path"); path && path->is_string())
        relative = path->get<std::string>();
    // When the program folder cannot be read, an empty string is passed. Only the "resource" name
    // then fails, as "this system has no resource folder".
    auto resources = framework::resource_folder();
    auto resolved = resolve_directory(*directory, relative, call.host.context().config.identifier,
                                      resources ? resources->string() : "");
    if (!resolved) return std::unexpected(resolved.error());
    return nlohmann::json(*resolved);
}

}  // namespace ardel::framework::ops
