// The handlers of the framework's operations, by area. Each file named after its area holds
// that area's handlers; the table in operations.cpp names them all.
#pragma once

#include "framework/operations.h"

namespace ardel::framework::ops {

// app_ops.cpp: the application, the native objects the page holds, channels.
CommandReply app_name(OperationCall&);
// Each handler receives the call after the permission check and returns its reply. `run_operation`
// turns a thrown `std::exception` into a "command <name> failed" error, so a handler may throw
// instead of returning an error.
CommandReply app_version(OperationCall&);
CommandReply app_identifier(OperationCall&);
CommandReply app_framework_version(OperationCall&);
CommandReply app_supports_multiple_windows(OperationCall&);
// Reached through the table name "resource.close".
CommandReply resource_close(OperationCall&);
// Registered under `kChannelFetch` rather than a literal name. The table marks it as exempt from
// the permission list.
CommandReply channel_fetch(OperationCall&);

// event_ops.cpp
CommandReply event_listen(OperationCall&);
CommandReply event_unlisten(OperationCall&);
CommandReply event_emit(OperationCall&);
CommandReply event_emit_to(OperationCall&);

// window_ops.cpp: the caller's window, its webview and the monitors.
CommandReply window_set_title(OperationCall&);
CommandReply window_close(OperationCall&);
CommandReply window_destroy(OperationCall&);
CommandReply window_title(OperationCall&);
CommandReply window_list(OperationCall&);
CommandReply window_inner_size(OperationCall&);
CommandReply window_outer_size(OperationCall&);
CommandReply window_inner_position(OperationCall&);
CommandReply window_outer_position(OperationCall&);
CommandReply window_scale_factor(OperationCall&);
CommandReply window_is_always_on_top(OperationCall&);
CommandReply window_is_closable(OperationCall&);
CommandReply window_is_decorated(OperationCall&);
CommandReply window_is_enabled(OperationCall&);
CommandReply window_is_focused(OperationCall&);
CommandReply window_is_fullscreen(OperationCall&);
CommandReply window_is_maximizable(OperationCall&);
CommandReply window_is_maximized(OperationCall&);
CommandReply window_is_minimizable(OperationCall&);
CommandReply window_is_minimized(OperationCall&);
CommandReply window_is_resizable(OperationCall&);
CommandReply window_is_visible(OperationCall&);
CommandReply window_minimize(OperationCall&);
// The table binds this handler to both "window.toggle_maximize" and
// "window.toggle_maximize_on_drag", so the two names behave alike.
CommandReply window_toggle_maximize(OperationCall&);
CommandReply window_start_dragging(OperationCall&);
CommandReply window_theme(OperationCall&);
CommandReply window_current_monitor(OperationCall&);
CommandReply window_primary_monitor(OperationCall&);
CommandReply window_available_monitors(OperationCall&);
CommandReply window_monitor_from_point(OperationCall&);
CommandReply window_cursor_position(OperationCall&);
// Reached through "webview.list". The table sends "webview.toggle_devtools" to `unsupported`
// instead of to a webview handler.
CommandReply webview_list(OperationCall&);
CommandReply webview_position(OperationCall&);
CommandReply webview_size(OperationCall&);

// menu_ops.cpp: native menus and the window's menu bar.
CommandReply menu_new(OperationCall&);
CommandReply menu_append(OperationCall&);
CommandReply menu_prepend(OperationCall&);
CommandReply menu_insert(OperationCall&);
CommandReply menu_remove(OperationCall&);
CommandReply menu_remove_at(OperationCall&);
CommandReply menu_items(OperationCall&);
CommandReply menu_get(OperationCall&);
CommandReply menu_text(OperationCall&);
CommandReply menu_set_text(OperationCall&);
CommandReply menu_is_enabled(OperationCall&);
CommandReply menu_set_enabled(OperationCall&);
CommandReply menu_is_checked(OperationCall&);
CommandReply menu_set_checked(OperationCall&);
CommandReply menu_set_accelerator(OperationCall&);
// Backs "menu.set_as_window_menu". This is the only "set_as" menu name with a real handler.
CommandReply menu_set_as_window_menu(OperationCall&);
CommandReply menu_popup(OperationCall&);

// updater_ops.cpp
CommandReply updater_check(OperationCall&);
// Download, install and download_and_install are separate table entries, each bound to its own
// handler.
CommandReply updater_download(OperationCall&);
CommandReply updater_install(OperationCall&);
CommandReply updater_download_and_install(OperationCall&);

// process_ops.cpp
CommandReply process_exit(OperationCall&);
CommandReply process_restart(OperationCall&);

// path_ops.cpp
CommandReply path_basename(OperationCall&);
CommandReply path_dirname(OperationCall&);
CommandReply path_extname(OperationCall&);
CommandReply path_is_absolute(OperationCall&);
CommandReply path_join(OperationCall&);
CommandReply path_normalize(OperationCall&);
CommandReply path_resolve(OperationCall&);
// Needs a "directory" string and takes an optional "path". It answers through `resolve_directory`,
// using the configured identifier and the program's resource folder.
CommandReply path_resolve_directory(OperationCall&);

// The answer of a granted operation that this build does not carry out.
CommandReply unsupported(OperationCall&);

}  // namespace ardel::framework::ops
