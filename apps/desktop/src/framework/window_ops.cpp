// Operations of the window and webview areas on the caller's window, and the monitors.
// Sizes and positions are in physical pixels: logical units times the scale factor.
#include "framework/host.h"
#include "framework/main_thread.h"
#include "framework/operation_handlers.h"

namespace ardel::framework::ops {
namespace {

using Json = nlohmann::json;

// Turns logical units into physical pixels: a width of 800 at scale 2 reports 1600.
Json size_json(int width, int height, int scale) {
    return {{"width", width * scale}, {"height", height * scale}};
}

// Same scaling for positions: x = 100 at scale 2 reports 200.
Json position_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// Runs `f` with the caller's window, or fails when it has gone.
template <class F>
CommandReply on_window(OperationCall& call, F f) {
    // The entry is null once the caller's window has gone, and then f never runs.
    WindowEntry* entry = call.window();
    if (!entry) return std::unexpected("window not found: " + call.origin.window_label);
    // f gets both the entry and its widget cast to GtkWindow, so handlers use whichever they need.
    return f(*entry, GTK_WINDOW(entry->window));
}

// A widget that is not yet realized has no GdkWindow; its state is then 0, so every state bit
// reads false.
GdkWindowState state_of(GtkWidget* widget) {
    GdkWindow* surface = gtk_widget_get_window(widget);
    return surface ? gdk_window_get_state(surface) : GdkWindowState(0);
}

// Wraps a window query whose result is turned into a JSON boolean.
template <class F>
CommandReply flag(OperationCall& call, F f) {
    return on_window(call, [&](WindowEntry& e, GtkWindow* w) -> CommandReply {
        // The cast matters for masked state bits: state & GDK_WINDOW_STATE_FULLSCREEN yields the
        // bit's value, not 1, and must still read as true.
        return Json(static_cast<bool>(f(e, w)));
    });
}

// Null for no monitor; the geometry and work area come back from GDK in logical units and are
// scaled by the monitor's own factor.
Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    // The model can be null, and the name is then JSON null rather than a string.
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? Json(model) : Json(nullptr)},
            {"size", size_json(area.width, area.height, scale)},
            {"position", position_json(area.x, area.y, scale)},
            {"scaleFactor", scale},
            {"workArea",
             {{"size", size_json(work.width, work.height, scale)},
              {"position", position_json(work.x, work.y, scale)}}}};
}

// Null when the window's label has no entry in the configuration; the callers below then treat
// every option as allowed.
const desktop::WindowConfig* config_of(OperationCall& call, const WindowEntry& entry) {
    return call.host.context().config.find_window(entry.label);
}

}  // namespace

// The title is set through the host by label rather than directly on the widget, and the host's
// error is passed through.
CommandReply window_set_title(OperationCall& call) {
    auto title = string_arg(call, "title");
    if (!title) return std::unexpected(title.error());
    if (auto set = call.host.set_title(call.origin.window_label, *title); !set)
        return std::unexpected(set.error());
    return Json(nullptr);
}

// Closing waits until the reply is on its way: the request belongs to the webview.
CommandReply window_close(OperationCall& call) {
    Host* host = &call.host;
    // The label is copied because the call is gone by the time the posted task runs.
    post_to_main_later([host, label = call.origin.window_label] { host->request_close(label); });
    return Json(nullptr);
}

CommandReply window_destroy(OperationCall& call) {
    Host* host = &call.host;
    // Destroying is deferred the same way, so this call can answer before its own window
    // disappears.
    post_to_main_later([host, label = call.origin.window_label] { host->destroy_window(label); });
    return Json(nullptr);
}

CommandReply window_title(OperationCall& call) {
    return on_window(call, [](WindowEntry&, GtkWindow* w) -> CommandReply {
        const char* title = gtk_window_get_title(w);
        // A window without a title answers the empty string.
        return Json(title ? title : "");
    });
}

CommandReply window_list(OperationCall& call) {
    Json labels = Json::array();
    // Labels come in the order the host's window_entries lists them.
    for (WindowEntry* entry : call.host.window_entries()) labels.push_back(entry->label);
    return labels;
}

CommandReply webview_list(OperationCall& call) {
    Json views = Json::array();
    for (WindowEntry* entry : call.host.window_entries())
        views.push_back({{"label", entry->label}, {"windowLabel", entry->label}});
    return views;
}

CommandReply window_inner_size(OperationCall& call) {
    return on_window(call, [](WindowEntry& e, GtkWindow* w) -> CommandReply {
        int width = 0, height = 0;
        // The client area without decorations, in logical units.
        gtk_window_get_size(w, &width, &height);
        return size_json(width, height, gtk_widget_get_scale_factor(e.window));
    });
}

CommandReply window_outer_size(OperationCall& call) {
    return on_window(call, [](WindowEntry& e, GtkWindow*) -> CommandReply {
        GdkWindow* surface = gtk_widget_get_window(e.window);
        // Frame extents need the GdkWindow, which exists only once the window is realized.
        if (!surface) return std::unexpected(std::string("the window is not on screen"));
        GdkRectangle frame;
        // Frame extents include the decorations, which is what makes this the outer size.
        gdk_window_get_frame_extents(surface, &frame);
        return size_json(frame.width, frame.height, gtk_widget_get_scale_factor(e.window));
    });
}

CommandReply window_inner_position(OperationCall& call) {
    return on_window(call, [](WindowEntry& e, GtkWindow*) -> CommandReply {
        GdkWindow* surface = gtk_widget_get_window(e.window);
        if (!surface) return std::unexpected(std::string("the window is not on screen"));
        int x = 0, y = 0;
        // Origin of the client area in root-window coordinates.
        gdk_window_get_origin(surface, &x, &y);
        return position_json(x, y, gtk_widget_get_scale_factor(e.window));
    });
}

CommandReply window_outer_position(OperationCall& call) {
    return on_window(call, [](WindowEntry& e, GtkWindow*) -> CommandReply {
        GdkWindow* surface = gtk_widget_get_window(e.window);
        if (!surface) return std::unexpected(std::string("the window is not on screen"));
        GdkRectangle frame;
        gdk_window_get_frame_extents(surface, &frame);
        // Position of the frame's top-left corner, which includes the title bar, unlike
        // gdk_window_get_origin above.
        return position_json(frame.x, frame.y, gtk_widget_get_scale_factor(e.window));
    });
}

CommandReply webview_position(OperationCall& call) {
    return on_window(call, [](WindowEntry& e, GtkWindow*) -> CommandReply {
        GtkAllocation area;
        // The webview's allocation within its window, not a screen position.
        gtk_widget_get_allocation(GTK_WIDGET(e.webview), &area);
        return position_json(area.x, area.y, gtk_widget_get_scale_factor(e.window));
    });
}

CommandReply webview_size(OperationCall& call) {
    return on_window(call, [](WindowEntry& e, GtkWindow*) -> CommandReply {
        GtkAllocation area;
        gtk_widget_get_allocation(GTK_WIDGET(e.webview), &area);
        return size_json(area.width, area.height, gtk_widget_get_scale_factor(e.window));
    });
}

CommandReply window_scale_factor(OperationCall& call) {
    return on_window(call, [](WindowEntry& e, GtkWindow*) -> CommandReply {
        // GTK scale factors are whole numbers, but the page receives a floating-point number.
        return Json(static_cast<double>(gtk_widget_get_scale_factor(e.window)));
    });
}

CommandReply window_is_always_on_top(OperationCall& call) {
    // True only while the window manager reports the window as kept above others.
    return flag(call, [](WindowEntry& e, GtkWindow*) { return state_of(e.window) & GDK_WINDOW_STATE_ABOVE; });
}
CommandReply window_is_closable(OperationCall& call) {
    return flag(call, [](WindowEntry&, GtkWindow* w) { return gtk_window_get_deletable(w); });
}
CommandReply window_is_decorated(OperationCall& call) {
    return flag(call, [](WindowEntry&, GtkWindow* w) { return gtk_window_get_decorated(w); });
}
CommandReply window_is_enabled(OperationCall& call) {
    // Reads the sensitive flag of the window widget itself, so insensitive ancestors do not count.
    return flag(call, [](WindowEntry& e, GtkWindow*) { return gtk_widget_get_sensitive(e.window); });
}
CommandReply window_is_focused(OperationCall& call) {
    return flag(call, [](WindowEntry&, GtkWindow* w) { return gtk_window_is_active(w); });
}
CommandReply window_is_fullscreen(OperationCall& call) {
    return flag(call, [](WindowEntry& e, GtkWindow*) { return state_of(e.window) & GDK_WINDOW_STATE_FULLSCREEN; });
}
CommandReply window_is_maximizable(OperationCall& call) {
    // The reference capture gives the lambda access to call for the configuration lookup.
    return flag(call, [&](WindowEntry& e, GtkWindow* w) {
        const desktop::WindowConfig* config = config_of(call, e);
        // Maximizable needs a resizable window and a configuration that allows it; with no
        // configuration, resizable alone decides.
        return gtk_window_get_resizable(w) && (!config || config->maximizable);
    });
}
CommandReply window_is_maximized(OperationCall& call) {
    return flag(call, [](WindowEntry&, GtkWindow* w) { return gtk_window_is_maximized(w); });
}
CommandReply window_is_minimizable(OperationCall& call) {
    return flag(call, [&](WindowEntry& e, GtkWindow*) {
        const desktop::WindowConfig* config = config_of(call, e);
        // Depends on the configuration alone; a window without configuration is minimizable.
        return !config || config->minimizable;
    });
}
CommandReply window_is_minimized(OperationCall& call) {
    return flag(call, [](WindowEntry& e, GtkWindow*) { return state_of(e.window) & GDK_WINDOW_STATE_ICONIFIED; });
}
CommandReply window_is_resizable(OperationCall& call) {
    return flag(call, [](WindowEntry&, GtkWindow* w) { return gtk_window_get_resizable(w); });
}
CommandReply window_is_visible(OperationCall& call) {
    return flag(call, [](WindowEntry& e, GtkWindow*) { return gtk_widget_get_visible(e.window); });
}

CommandReply window_minimize(OperationCall& call) {
    return on_window(call, [](WindowEntry&, GtkWindow* w) -> CommandReply {
        gtk_window_iconify(w);
        return Json(nullptr);
    });
}

CommandReply window_toggle_maximize(OperationCall& call) {
    return on_window(call, [&](WindowEntry& e, GtkWindow* w) -> CommandReply {
        // Unmaximizing is always allowed, but maximizing honours the configuration's maximizable
        // flag, so a forbidden window is left as it is.
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else if (const auto* config = config_of(call, e); !config || config->maximizable)
            gtk_window_maximize(w);
        return Json(nullptr);
    });
}

// Moves the window with the pointer while its button is held, as a title bar does.
CommandReply window_start_dragging(OperationCall& call) {
    return on_window(call, [](WindowEntry& e, GtkWindow* w) -> CommandReply {
        // The pointer of the display's default seat is used; without a seat or pointer there is
        // nothing to drag with.
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(e.window));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::unexpected(std::string("there is no pointer to drag with"));
        int x = 0, y = 0;
        // Root coordinates of the pointer, which begin_move_drag expects.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // Button 1 and the current time stand in for the press event that normally starts a move.
        gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
        return Json(nullptr);
    });
}

CommandReply window_theme(OperationCall& call) {
    return on_window(call, [](WindowEntry& e, GtkWindow*) -> CommandReply {
        GtkSettings* settings = gtk_widget_get_settings(e.window);
        gboolean prefer_dark = FALSE;
        gchar* theme = nullptr;
        // Reads two GtkSettings properties in one call; the theme name comes back as a copy, which
        // must be freed.
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark,
                     "gtk-theme-name", &theme, nullptr);
        // Dark when the dark preference is set or the theme's name ends in "-dark", such as
        // "Adwaita-dark"; otherwise light.
        bool dark = prefer_dark || (theme && g_str_has_suffix(theme, "-dark"));
        g_free(theme);
        return Json(dark ? "dark" : "light");
    });
}

CommandReply window_current_monitor(OperationCall& call) {
    return on_window(call, [](WindowEntry& e, GtkWindow*) -> CommandReply {
        GdkWindow* surface = gtk_widget_get_window(e.window);
        GdkDisplay* display = gtk_widget_get_display(e.window);
        // An unrealized window has no monitor, so the answer is null.
        return monitor_json(surface ? gdk_display_get_monitor_at_window(display, surface)
                                    : nullptr);
    });
}

CommandReply window_primary_monitor(OperationCall&) {
    GdkDisplay* display = gdk_display_get_default();
    // Without a default display there is no monitor, and the answer is null.
    GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // X servers without a primary output name none; the first monitor stands in.
    if (!primary && display && gdk_display_get_n_monitors(display) > 0)
        primary = gdk_display_get_monitor(display, 0);
    return monitor_json(primary);
}

CommandReply window_available_monitors(OperationCall&) {
    Json monitors = Json::array();
    GdkDisplay* display = gdk_display_get_default();
    // With no display the count is zero, and the answer is an empty array.
    for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i)
        monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return monitors;
}

CommandReply window_monitor_from_point(OperationCall& call) {
    auto x = integer_arg(call, "x");
    if (!x) return std::unexpected(x.error());
    auto y = integer_arg(call, "y");
    if (!y) return std::unexpected(y.error());
    GdkDisplay* display = gdk_display_get_default();
    // Without a display no monitor can contain the point.
    if (!display) return Json(nullptr);
    // The point is in physical pixels; monitors are laid out in logical units.
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        // Each edge is scaled before comparing: a monitor at logical x 1920, width 1280, scale 2
        // covers physical x from 3840 up to but not including 6400.
        if (*x >= area.x * scale && *x < (area.x + area.width) * scale && *y >= area.y * scale &&
            *y < (area.y + area.height) * scale)
            return monitor_json(monitor);
    }
    // A point that falls outside every monitor answers null.
    return Json(nullptr);
}

CommandReply window_cursor_position(OperationCall& call) {
    return on_window(call, [](WindowEntry& e, GtkWindow*) -> CommandReply {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(e.window));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::unexpected(std::string("there is no pointer"));
        int x = 0, y = 0;
        // The pointer's position on the screen, scaled by this window's factor rather than by that
        // of the monitor under the pointer.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return position_json(x, y, gtk_widget_get_scale_factor(e.window));
    });
}

}  // namespace ardel::framework::ops
