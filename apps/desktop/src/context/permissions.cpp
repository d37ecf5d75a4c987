// The program's permission list: the granted operations and their one grant.
#include "context/permissions.h"

#include <array>

namespace ardel::desktop {
namespace {

// The default sets of the core areas, the updater, the process area and six window operations
// beyond the window's default set (close, destroy, minimize, set_title, start_dragging,
// toggle_maximize). Nothing of the file-dialog or deep-link areas is granted: the page picks
// files and takes links through the shell's own commands.
constexpr std::array<std::string_view, 104> kGranted = {
    // app (8)
    "app.bundle_type", "app.identifier", "app.name", "app.register_listener",
    "app.remove_listener", "app.supports_multiple_windows", "app.framework_version",
    "app.version",
    // event (4)
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    // image (5)
    "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
    // menu (22)
    "menu.append", "menu.create_default", "menu.get", "menu.insert", "menu.is_checked",
    "menu.is_enabled", "menu.items", "menu.new", "menu.popup", "menu.prepend", "menu.remove",
    "menu.remove_at", "menu.set_accelerator", "menu.set_as_app_menu",
    "menu.set_as_help_menu_for_macos", "menu.set_as_window_menu",
    "menu.set_as_windows_menu_for_macos", "menu.set_checked", "menu.set_enabled",
    "menu.set_icon", "menu.set_text", "menu.text",
    // path (8)
    "path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join",
    "path.normalize", "path.resolve", "path.resolve_directory",
    // process (2)
    "process.exit", "process.restart",
    // resource (1)
    "resource.close",
    // tray (12)
    "tray.get_by_id", "tray.new", "tray.remove_by_id", "tray.set_icon",
    "tray.set_icon_as_template", "tray.set_icon_with_as_template", "tray.set_menu",
    "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path", "tray.set_title",
    "tray.set_tooltip", "tray.set_visible",
    // updater (4)
    "updater.check", "updater.download", "updater.download_and_install", "updater.install",
    // webview (4)
    "webview.list", "webview.toggle_devtools", "webview.position", "webview.size",
    // window (34)
    "window.activity_name", "window.available_monitors", "window.close",
    "window.current_monitor", "window.cursor_position", "window.destroy", "window.list",
    "window.inner_position", "window.inner_size", "window.toggle_maximize_on_drag",
    "window.is_always_on_top", "window.is_closable", "window.is_decorated", "window.is_enabled",
    "window.is_focused", "window.is_fullscreen", "window.is_maximizable", "window.is_maximized",
    "window.is_minimizable", "window.is_minimized", "window.is_resizable", "window.is_visible",
    "window.minimize", "window.monitor_from_point", "window.outer_position", "window.outer_size",
    "window.primary_monitor", "window.scale_factor", "window.scene_identifier",
    "window.set_title", "window.start_dragging", "window.theme", "window.title",
    "window.toggle_maximize",
};

// Has no wildcard, so the pattern matches only the label "main".
constexpr std::string_view kMainWindow = "main";

}  // namespace

// The text is copied because GLib needs a NUL-terminated string.
std::expected<WindowPattern, std::string> WindowPattern::parse(std::string_view text) {
    std::string owned(text);
    // An empty pattern is rejected before any GLib call.
    if (owned.empty()) return std::unexpected(std::string("empty window pattern"));
    // An embedded zero byte is rejected because the NUL-terminated copy would silently cut the
    // pattern short at it. Non-UTF-8 text is rejected because GLib pattern matching works on
    // UTF-8.
    if (!g_utf8_validate(owned.data(), static_cast<gssize>(owned.size()), nullptr) ||
        owned.find('\0') != std::string::npos)
        return std::unexpected("window pattern is not valid UTF-8: \"" + owned + "\"");
    WindowPattern pattern;
    // The compiled spec sits in a shared_ptr with Free as its deleter. Copies of a WindowPattern,
    // such as the one in each grant, therefore share one compiled spec, which is freed when the
    // last copy goes.
    pattern.spec_.reset(g_pattern_spec_new(owned.c_str()), Free{});
    pattern.text_ = std::move(owned);
    return pattern;
}

// The label is copied to get the NUL-terminated string GLib reads; its length is passed alongside
// it.
bool WindowPattern::matches(std::string_view label) const {
    std::string owned(label);
    return g_pattern_spec_match(spec_.get(), owned.size(), owned.c_str(), nullptr);
}

// The span views the static array, so it stays valid for the whole program.
std::span<const std::string_view> granted_operations() { return kGranted; }

// A parse failure of the "main" pattern is passed on as the list's error.
std::expected<PermissionList, std::string> build_permission_list() {
    auto main = WindowPattern::parse(kMainWindow);
    if (!main) return std::unexpected(main.error());
    // The one grant: local pages only, windows labelled "main", with remote_urls, webviews and
    // scope left empty.
    PermissionEntry grant;
    grant.local = true;
    grant.windows.push_back(std::move(*main));
    PermissionList list;
    // Each operation gets its own one-element vector holding a copy of the grant. emplace keeps
    // the first entry for a name, so a repeated name would still leave one entry, and every entry
    // is the same. denied, entry_scopes and area_scopes stay empty, and app_commands_under_list
    // stays false.
    for (std::string_view name : kGranted) list.allowed.emplace(std::string(name), std::vector{grant});
    return list;
}

}  // namespace ardel::desktop
