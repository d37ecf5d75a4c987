// The one table of the framework's operations: every name a page can call and its handler.
// Granted operations that this build does not carry out answer that they are not supported.
#include "framework/operations.h"

#include <array>
#include <cstdio>
#include <exception>

#include "framework/host.h"
#include "framework/operation_handlers.h"

namespace ardel::framework {
namespace {

using namespace ops;

// A call is matched to an entry by exact name with a linear scan, so the order here only aids
// reading. Every name bound to `unsupported` still counts as known: it answers "not supported",
// not "not found".
constexpr auto kOperations = std::to_array<Operation>({
    // app
    {"app.bundle_type", unsupported},
    {"app.identifier", app_identifier},
    {"app.name", app_name},
    {"app.register_listener", unsupported},
    {"app.remove_listener", unsupported},
    {"app.supports_multiple_windows", app_supports_multiple_windows},
    {"app.framework_version", app_framework_version},
    {"app.version", app_version},
    // channel: exempt from the list, see permission_check.h
    {kChannelFetch, channel_fetch},
    // event
    {"event.emit", event_emit},
    {"event.emit_to", event_emit_to},
    {"event.listen", event_listen},
    {"event.unlisten", event_unlisten},
    // image
    {"image.from_bytes", unsupported},
    {"image.from_path", unsupported},
    {"image.new", unsupported},
    {"image.rgba", unsupported},
    {"image.size", unsupported},
    // menu
    {"menu.append", menu_append},
    {"menu.create_default", unsupported},
    {"menu.get", menu_get},
    {"menu.insert", menu_insert},
    {"menu.is_checked", menu_is_checked},
    {"menu.is_enabled", menu_is_enabled},
    {"menu.items", menu_items},
    {"menu.new", menu_new},
    {"menu.popup", menu_popup},
    {"menu.prepend", menu_prepend},
    {"menu.remove", menu_remove},
    {"menu.remove_at", menu_remove_at},
    {"menu.set_accelerator", menu_set_accelerator},
    {"menu.set_as_app_menu", unsupported},
    {"menu.set_as_help_menu_for_macos", unsupported},
    {"menu.set_as_window_menu", menu_set_as_window_menu},
    {"menu.set_as_windows_menu_for_macos", unsupported},
    {"menu.set_checked", menu_set_checked},
    {"menu.set_enabled", menu_set_enabled},
    {"menu.set_icon", unsupported},
    {"menu.set_text", menu_set_text},
    {"menu.text", menu_text},
    // path
    {"path.basename", path_basename},
    {"path.dirname", path_dirname},
    {"path.extname", path_extname},
    {"path.is_absolute", path_is_absolute},
    {"path.join", path_join},
    {"path.normalize", path_normalize},
    {"path.resolve", path_resolve},
    {"path.resolve_directory", path_resolve_directory},
    // process
    {"process.exit", process_exit},
    {"process.restart", process_restart},
    // resource
    {"resource.close", resource_close},
    // tray: this build puts no icon in a system tray
    {"tray.get_by_id", unsupported},
    {"tray.new", unsupported},
    {"tray.remove_by_id", unsupported},
    {"tray.set_icon", unsupported},
    {"tray.set_icon_as_template", unsupported},
    {"tray.set_icon_with_as_template", unsupported},
    {"tray.set_menu", unsupported},
    {"tray.set_show_menu_on_left_click", unsupported},
    {"tray.set_temp_dir_path", unsupported},
    {"tray.set_title", unsupported},
    {"tray.set_tooltip", unsupported},
    {"tray.set_visible", unsupported},
    // updater
    {"updater.check", updater_check},
    {"updater.download", updater_download},
    {"updater.download_and_install", updater_download_and_install},
    {"updater.install", updater_install},
    // webview
    {"webview.list", webview_list},
    {"webview.toggle_devtools", unsupported},
    {"webview.position", webview_position},
    {"webview.size", webview_size},
    // window
    {"window.activity_name", unsupported},
    {"window.available_monitors", window_available_monitors},
    {"window.close", window_close},
    {"window.current_monitor", window_current_monitor},
    {"window.cursor_position", window_cursor_position},
    {"window.destroy", window_destroy},
    {"window.list", window_list},
    {"window.inner_position", window_inner_position},
    {"window.inner_size", window_inner_size},
    {"window.toggle_maximize_on_drag", window_toggle_maximize},
    {"window.is_always_on_top", window_is_always_on_top},
    {"window.is_closable", window_is_closable},
    {"window.is_decorated", window_is_decorated},
    {"window.is_enabled", window_is_enabled},
    {"window.is_focused", window_is_focused},
    {"window.is_fullscreen", window_is_fullscreen},
    {"window.is_maximizable", window_is_maximizable},
    {"window.is_maximized", window_is_maximized},
    {"window.is_minimizable", window_is_minimizable},
    {"window.is_minimized", window_is_minimized},
    {"window.is_resizable", window_is_resizable},
    {"window.is_visible", window_is_visible},
    {"window.minimize", window_minimize},
    {"window.monitor_from_point", window_monitor_from_point},
    {"window.outer_position", window_outer_position},
    {"window.outer_size", window_outer_size},
    {"window.primary_monitor", window_primary_monitor},
    {"window.scale_factor", window_scale_factor},
    {"window.scene_identifier", unsupported},
    {"window.set_title", window_set_title},
    {"window.start_dragging", window_start_dragging},
    {"window.theme", window_theme},
    {"window.title", window_title},
    {"window.toggle_maximize", window_toggle_maximize},
});

}  // namespace

// Looks up the window by the caller's label on every call. A handler therefore gets nullptr once
// the host no longer holds that window.
WindowEntry* OperationCall::window() const { return host.window_entry(origin.window_label); }

// Returns a view of the namespace-scope constant table, which lives for the whole program, so the
// span stays valid.
std::span<const Operation> operations() { return kOperations; }

// Uses the called name, so this one handler serves every tray, image and other name without an
// implementation and still names the right operation in its error.
CommandReply ops::unsupported(OperationCall& call) {
    return std::unexpected(unsupported_message(call.name));
}

// Looks up, runs and answers in one step. The reply starts as the not-found error, so an unknown
// name still receives an answer.
void run_operation(OperationCall& call) {
    const Operation* found = nullptr;
    // The loop has no break, so if two entries shared a name the last one would win. With unique
    // names the match is the only one.
    for (const Operation& operation : kOperations)
        if (operation.name == call.name) found = &operation;
    CommandReply reply = std::unexpected(not_found_message(call.name));
    if (found) {
        // Only throws derived from `std::exception` become "command <name> failed: <what>". Any
        // other thrown type leaves `run_operation` without a reply being sent.
        try {
            reply = found->handler(call);
        } catch (const std::exception& error) {
            reply = std::unexpected("command " + call.name + " failed: " + error.what());
        }
    }
    // A handler that answers later has moved `call.reply` out, leaving it null. This send is then
    // skipped and the returned reply is dropped; otherwise the reply, success or error, is sent
    // here once.
    if (call.reply) call.reply->send(std::move(reply));
}

}  // namespace ardel::framework
