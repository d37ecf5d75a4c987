// The permission list of the page's calls: which framework operations a page may call, from
// which kind of page and from which window.
//
// Operation names: the framework's operations are named "area.operation", the area and the
// operation in lower case with underscores ("window.set_title", "event.listen",
// "menu.set_as_window_menu"). The shell's own commands keep their plain names without a dot
// ("read_pdf_file"). A name with a dot is an area operation; every other name is a plain name.
// The page's interface (apps/web/src/ardel/) and the framework's table use these names.
#pragma once

#include <glib.h>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardel::desktop {

// A shell-style wildcard pattern ('*' any run, '?' any one character), compiled once.
class WindowPattern {
  public:
    // Fails when the pattern is empty or not valid UTF-8.
    static std::expected<WindowPattern, std::string> parse(std::string_view text);

    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

  private:
    struct Free {
        void operator()(GPatternSpec* spec) const { g_pattern_spec_free(spec); }
    };
    std::string text_;
    std::shared_ptr<GPatternSpec> spec_;  // shared: immutable once compiled
};

// One grant of one operation.
struct PermissionEntry {
    // Local pages only, or remote pages whose address fits `remote_urls` (shell-style patterns).
    bool local = true;
    std::vector<WindowPattern> remote_urls;
    std::vector<WindowPattern> windows;   // matched against the caller's window label
    std::vector<WindowPattern> webviews;  // matched against the caller's webview label
    std::optional<unsigned> scope;        // index into PermissionList::entry_scopes
};

// Values an entry or a whole area allows and denies.
struct ScopeValues {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// The resolved permission list, one for the whole program. Built once, read only afterwards.
struct PermissionList {
    std::map<std::string, std::vector<PermissionEntry>, std::less<>> allowed;
    std::map<std::string, std::vector<PermissionEntry>, std::less<>> denied;
    std::map<unsigned, ScopeValues> entry_scopes;
    std::map<std::string, ScopeValues, std::less<>> area_scopes;
    // Whether the shell's plain-named commands need an entry when called from local pages.
    bool app_commands_under_list = false;
};

// The full names of every operation granted to the front end, grouped by area.
std::span<const std::string_view> granted_operations();

// The program's list: every granted operation with the one grant (local pages, the window
// "main", no webview pattern, no scope); nothing denied, no scopes. Fails when a window pattern
// does not parse.
std::expected<PermissionList, std::string> build_permission_list();

}  // namespace ardel::desktop
