// Tests of the permission list and of the check that every page call passes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "context/permissions.h"
#include "framework/permission_check.h"
#include "main/dispatcher.h"

namespace ardel::framework {
namespace {

using desktop::PermissionEntry;
using desktop::PermissionList;
using desktop::WindowPattern;

// The granted operations, written out here by area apart from the program's own table.
const std::map<std::string, std::vector<std::string>> kExpected = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "framework_version", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_macos", "set_as_window_menu", "set_as_windows_menu_for_macos",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resource", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"list", "toggle_devtools", "position", "size"}},
    {"window",
     {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
      "destroy", "list", "inner_position", "inner_size", "toggle_maximize_on_drag",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "minimize", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_title",
      "start_dragging", "theme", "title", "toggle_maximize"}},
};

// Builds the program's permission list on the first call and hands every later caller the same
// instance. The build's error text is attached to the expectation, so a failed build says why.
const PermissionList& program_list() {
    static const PermissionList list = [] {
        auto built = desktop::build_permission_list();
        EXPECT_TRUE(built.has_value()) << built.error();
        return std::move(*built);
    }();
    return list;
}

// The exact text that check_permission returns on a refusal, so each refused case compares the
// whole message, e.g. "Command window.title not allowed by ACL".
std::string refusal(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

// Baseline origin with window "main", webview "main", a local page and the app's own address.
// Tests copy it and change one field, so any refusal comes from that field alone.
const CallOrigin kMainLocal{"main", "main", true, "ardel-app://localhost/index.html"};

// Expands kExpected into "area.operation" names. Each program entry must be a single local grant
// for window "main", with no remote URLs, no webview patterns and no scope. Nothing may be denied
// or scoped.
TEST(PermissionList, HoldsExactlyTheGrantedOperationsWithOneGrant) {
    std::set<std::string> expected;
    for (const auto& [area, operations] : kExpected)
        for (const auto& operation : operations) expected.insert(area + "." + operation);
    // Checks the hand-written table itself: 8 app + 4 event + 5 image + 22 menu + 8 path + 2
    // process + 1 resource + 12 tray + 4 updater + 4 webview + 34 window = 104. A name lost, added
    // or duplicated in kExpected changes this count before the comparison with the program runs.
    ASSERT_EQ(expected.size(), 104u);

    const PermissionList& list = program_list();
    std::set<std::string> granted;
    for (const auto& [name, entries] : list.allowed) {
        granted.insert(name);
        ASSERT_EQ(entries.size(), 1u) << name;
        const PermissionEntry& entry = entries.front();
        EXPECT_TRUE(entry.local) << name;
        EXPECT_TRUE(entry.remote_urls.empty()) << name;
        ASSERT_EQ(entry.windows.size(), 1u) << name;
        EXPECT_EQ(entry.windows.front().text(), "main") << name;
        EXPECT_TRUE(entry.webviews.empty()) << name;
        EXPECT_FALSE(entry.scope.has_value()) << name;
    }
    EXPECT_EQ(granted, expected);
    // granted_operations must agree in count with the list, so the two program-side sources cannot
    // drift apart.
    EXPECT_EQ(desktop::granted_operations().size(), 104u);
    EXPECT_TRUE(list.denied.empty());
    EXPECT_TRUE(list.entry_scopes.empty());
    EXPECT_TRUE(list.area_scopes.empty());
    // With app_commands_under_list false, plain command names stay outside this list, which the
    // shell-command test below relies on.
    EXPECT_FALSE(list.app_commands_under_list);
}

// Each granted operation must pass from window "main" whatever the webview label, empty included.
// It must be refused from any other window label, so "Main", "main2" and "" show the window label
// is compared exactly.
TEST(PermissionCheck, GrantedOperationsPassOnlyFromTheMainWindow) {
    for (std::string_view name : desktop::granted_operations()) {
        // The main window passes, whatever its webview is called.
        for (const char* webview : {"main", "viewer", ""}) {
            CallOrigin origin = kMainLocal;
            origin.webview_label = webview;
            EXPECT_TRUE(check_permission(program_list(), name, origin).has_value())
                << name << " from webview " << webview;
        }
        // Any other window is refused, even for a query such as window.title; also when its
        // webview is labelled "main".
        for (const char* window : {"other", "Main", "main2", ""}) {
            CallOrigin origin = kMainLocal;
            origin.window_label = window;
            auto result = check_permission(program_list(), name, origin);
            // ASSERT stops at the first origin that wrongly passes, so error() below is only read
            // when the result holds an error.
            ASSERT_FALSE(result.has_value()) << name << " from window " << window;
            EXPECT_EQ(result.error(), refusal(name));
        }
    }
}

// A remote page at a loopback http address is refused every granted operation and every shell
// command. kChannelFetch alone still passes, by a rule outside the list's entries, since no entry
// in the program list admits remote pages.
TEST(PermissionCheck, RemotePagesReachNothingButTheChannelFetch) {
    const CallOrigin remote{"main", "main", false, "http://127.0.0.1:8080/page.html"};
    std::vector<std::string_view> names(desktop::granted_operations().begin(),
                                        desktop::granted_operations().end());
    // Shell command names join the granted ones, so the remote refusal is shown for plain names as
    // well as area.operation names.
    for (std::string_view command : desktop::command_names()) names.push_back(command);
    for (std::string_view name : names) {
        auto result = check_permission(program_list(), name, remote);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error(), refusal(name));
    }
    EXPECT_TRUE(check_permission(program_list(), kChannelFetch, remote).has_value());
}

// Because the program list leaves plain names outside it, every shell command passes from both
// "main" and "other". So do plain names no command has, including a capitalised one; rejecting
// them is left to the dispatcher.
TEST(PermissionCheck, ShellCommandsAndUnknownPlainNamesPassFromEveryLocalWindow) {
    for (const char* window : {"main", "other"}) {
        CallOrigin origin = kMainLocal;
        origin.window_label = window;
        for (std::string_view command : desktop::command_names())
            EXPECT_TRUE(check_permission(program_list(), command, origin).has_value()) << command;
        // A plain name no command has passes here; the dispatcher then answers not found.
        for (const char* name : {"no_such_command", "READ_PDF_FILE", "read_pdf"})
            EXPECT_TRUE(check_permission(program_list(), name, origin).has_value()) << name;
    }
}

// Misspellings, changed case, padding spaces, a trailing dot, ungranted operations of listed
// areas, unlisted areas, and degenerate names such as "." or "window." are all refused. This holds
// even from the main local origin, so names match by exact text.
TEST(PermissionCheck, AreaNamesOutsideTheListAreNotAllowed) {
    for (const char* name : {
             "window.set_titl", "window.settitle", "Window.set_title", "window.SET_TITLE",
             "WINDOW.SET_TITLE", "window.set_title ", " window.set_title", "window.set_title.",
             "window.create", "window.set_size", "window.set_icon", "webview.create",
             "webview.clear_all_browsing_data", "app.show", "app.default_window_icon",
             "dialog.message", "dialog.ask", "dialog.confirm", "dialog.open", "dialog.save",
             "deep_link.get_current", "deep_link.is_registered", "deep_link.register",
             "deep_link.unregister", "channel.fetch2", ".", "window.", ".set_title"}) {
        auto result = check_permission(program_list(), name, kMainLocal);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error(), refusal(name));
    }
}

// A hand-made list exercises the matching rules: window and webview wildcards, the local flag
// against remote URL patterns, a denial against an allow for the same name, and
// app_commands_under_list.
TEST(PermissionCheck, EntriesMatchByPatternContextAndDenial) {
    // Parses a pattern literal and reports its text if parsing fails, so a bad literal is named in
    // the output.
    auto pattern = [](const char* text) {
        auto parsed = WindowPattern::parse(text);
        EXPECT_TRUE(parsed.has_value()) << text;
        return *parsed;
    };
    PermissionList list;
    PermissionEntry docs;
    docs.windows = {pattern("doc-*")};
    docs.webviews = {pattern("preview-?")};
    // docs admits window.title from a local page whose window matches "doc-*" or whose webview
    // matches "preview-?". "doc-" passing shows '*' also matches nothing, and "preview-12" failing
    // shows '?' matches exactly one character.
    list.allowed["window.title"] = {docs};
    PermissionEntry remote;
    remote.local = false;
    // This entry passes only non-local pages whose URL matches the pattern and whose window is
    // "main". The local app.version case fails, so a remote-only entry does not cover local pages.
    remote.remote_urls = {pattern("https://ardel.example/*")};
    remote.windows = {pattern("main")};
    list.allowed["app.version"] = {remote};
    list.allowed["window.minimize"] = {docs};
    // The same entry is both allowed and denied for window.minimize, and the case expects a
    // refusal, so the denial decides.
    list.denied["window.minimize"] = {docs};
    // Puts plain command names under the list. get_launch_files has no entry, so it is refused
    // here, unlike under the program list.
    list.app_commands_under_list = true;

    struct Case {
        const char* name;
        CallOrigin origin;
        bool passes;
    };
    const Case cases[] = {
        {"window.title", {"doc-12", "x", true, ""}, true},
        {"window.title", {"doc-", "x", true, ""}, true},
        {"window.title", {"main", "preview-1", true, ""}, true},  // the webview's pattern
        {"window.title", {"main", "preview-12", true, ""}, false},
        {"window.title", {"main", "main", true, ""}, false},
        {"window.title", {"doc-1", "x", false, "https://ardel.example/a"}, false},
        {"app.version", {"main", "main", false, "https://ardel.example/a"}, true},
        {"app.version", {"main", "main", false, "https://other.example/a"}, false},
        {"app.version", {"main", "main", true, "ardel-app://localhost/"}, false},
        {"window.minimize", {"doc-1", "x", true, ""}, false},  // denied wins
        {"get_launch_files", {"main", "main", true, ""}, false},  // the list covers commands
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_permission(list, c.name, c.origin).has_value(), c.passes)
            << c.name << " from " << c.origin.window_label << "/" << c.origin.webview_label;
    }
}

// Parsing refuses the empty text, text holding the \xff byte and text with an embedded NUL. An
// exact pattern matches only identical text, while "*" matches any label, the empty one too.
TEST(PermissionCheck, WindowPatternsParseWhenBuilt) {
    EXPECT_FALSE(WindowPattern::parse("").has_value());
    EXPECT_FALSE(WindowPattern::parse("ma\xffin").has_value());
    // The explicit length 5 keeps the embedded NUL in the view; a plain C string would stop at
    // "ma".
    EXPECT_FALSE(WindowPattern::parse(std::string_view("ma\0in", 5)).has_value());
    auto exact = WindowPattern::parse("main");
    ASSERT_TRUE(exact.has_value());
    EXPECT_TRUE(exact->matches("main"));
    // An exact pattern fails on a trailing space and on capitals.
    EXPECT_FALSE(exact->matches("main "));
    EXPECT_FALSE(exact->matches("MAIN"));
    auto any = WindowPattern::parse("*");
    ASSERT_TRUE(any.has_value());
    EXPECT_TRUE(any->matches(""));
    EXPECT_TRUE(any->matches("anything"));
}

}  // namespace
}  // namespace ardel::framework
