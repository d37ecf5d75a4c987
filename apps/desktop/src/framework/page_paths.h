// Path operations for the page, on this system's paths ("/" separated).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::framework {

// The last part of `path`, trailing separators ignored; without `suffix` when it ends so.
std::string path_basename(std::string_view path, std::string_view suffix = {});
// The folder part of `path`: "." when it has none, "/" for the root.
std::string path_dirname(std::string_view path);
// The extension of the last part without its dot; empty when it has none (".profile" has none).
std::string path_extname(std::string_view path);
bool path_is_absolute(std::string_view path);
// `path` with "." parts, repeated separators and ".." after a part removed; "." when empty.
std::string path_normalize(std::string_view path);
// The parts joined with "/" and normalised.
std::string path_join(const std::vector<std::string>& parts);
// The parts resolved from right to left until one is absolute, from `cwd` otherwise; normalised.
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd);

// The system's base folders by name (home, temp, cache, config, data, desktop, document,
// download, picture, audio, video, public, template, runtime, resource (the program's
// resource folder, given), and app_data,
// app_config, app_cache, app_local_data, app_log below the application identifier), with
// `relative` below it when given. Fails for an unknown name, a folder the system does not
// have, and a relative path that is absolute or climbs out of the folder.
std::expected<std::string, std::string> resolve_directory(std::string_view name,
                                                          std::optional<std::string> relative,
                                                          std::string_view identifier,
                                                          std::string_view resource_folder);

}  // namespace ardel::framework
