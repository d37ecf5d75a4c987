// The permission check of page calls against the compiled permission list.
#include "framework/permission_check.h"

#include <algorithm>

namespace ardel::framework {
namespace {

// True when at least one pattern matches `value`; an empty pattern list matches nothing.
bool any_matches(const std::vector<desktop::WindowPattern>& patterns, std::string_view value) {
    return std::ranges::any_of(patterns, [&](const auto& p) { return p.matches(value); });
}

// A local entry matches only local callers, and a remote entry matches only non-local callers
// whose address fits one of its remote_urls. After that, a matching webview or window label is
// enough. Example: a local entry with windows ["main"] matches a local call from window "main"
// whatever its webview.
bool entry_matches(const desktop::PermissionEntry& entry, const CallOrigin& origin) {
    bool context = entry.local ? origin.local
                               : !origin.local && any_matches(entry.remote_urls, origin.url);
    if (!context) return false;
    return any_matches(entry.webviews, origin.webview_label) ||
           any_matches(entry.windows, origin.window_label);
}

bool listed(const std::map<std::string, std::vector<desktop::PermissionEntry>, std::less<>>& map,
            std::string_view name, const CallOrigin& origin) {
    // The map's std::less<> comparator lets the string_view name be looked up without building a
    // string. A name with no entries counts as not listed.
    auto it = map.find(name);
    if (it == map.end()) return false;
    return std::ranges::any_of(it->second,
                               [&](const auto& entry) { return entry_matches(entry, origin); });
}

}  // namespace

bool is_area_operation(std::string_view name) { return name.find('.') != std::string_view::npos; }

std::expected<void, std::string> check_permission(const desktop::PermissionList& list,
                                                  std::string_view name,
                                                  const CallOrigin& origin) {
    if (name == kChannelFetch) return {};
    if (!is_area_operation(name) && origin.local && !list.app_commands_under_list) return {};
    // A denied entry wins over an allowed one, so a call that both lists match is refused.
    if (!listed(list.denied, name, origin) && listed(list.allowed, name, origin)) return {};
    return std::unexpected("Command " + std::string(name) + " not allowed by ACL");
}

std::string not_found_message(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace ardel::framework
