// Files dragged from other programs onto a webview, taken over before WebKit's own handlers.
//
// WebKit's drop handling is the widget's class handlers of the GTK drag signals. Handlers
// connected here run first: returning TRUE from "drag-motion" and "drag-drop", and stopping
// "drag-leave" and "drag-data-received", keeps a file drag away from WebKit and the page.
#include "framework/drop.h"

#include <memory>
#include <string_view>
#include <utility>

#include "framework/gobject_ptr.h"

namespace ardel::framework {
namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kStateKey = "ardel-file-drop";

struct DropWatch {
    std::function<void(const DragDropEvent&)> on_event;
    bool active = false;    // a file drag from another program is over the webview
    bool dropping = false;  // it was dropped; its URI list is on its way
    guint leave_check = 0;  // idle source that reports a leave not followed by a drop

    ~DropWatch() {
        if (leave_check) g_source_remove(leave_check);
    }

    void report(DragDropEvent::Kind kind, int x = 0, int y = 0,
                std::vector<std::string> paths = {}) {
        if (on_event) on_event(DragDropEvent{kind, std::move(paths), x, y});
    }
};

bool offers_uri_list(GdkDragContext* context) {
    const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
    for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next)
        if (GDK_POINTER_TO_ATOM(item->data) == uri_list) return true;
    return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
    auto* watch = static_cast<DropWatch*>(data);
    if (!watch->active) {
        // A drag that starts inside this program (a link or picture of the page) has a source
        // widget here; it stays the page's.
        if (gtk_drag_get_source_widget(context) || !offers_uri_list(context)) return FALSE;
        watch->active = true;
        watch->dropping = false;
        watch->report(DragDropEvent::Kind::entered, x, y);
    } else {
        watch->report(DragDropEvent::Kind::over, x, y);
    }
    const GdkDragAction offered = gdk_drag_context_get_actions(context);
    gdk_drag_status(context,
                    (offered & GDK_ACTION_COPY) ? GDK_ACTION_COPY
                                                : gdk_drag_context_get_suggested_action(context),
                    time);
    return TRUE;
}

gboolean check_leave(gpointer data) {
    auto* watch = static_cast<DropWatch*>(data);
    watch->leave_check = 0;
    if (watch->active && !watch->dropping) {
        watch->active = false;
        watch->report(DragDropEvent::Kind::left);
    }
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* watch = static_cast<DropWatch*>(data);
    if (!watch->active) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK also sends a leave just before a drop: whether the drag really went away is known
    // once the current event has been handled.
    if (!watch->dropping && !watch->leave_check)
        watch->leave_check = g_idle_add(check_leave, watch);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
    auto* watch = static_cast<DropWatch*>(data);
    if (!watch->active) return FALSE;
    watch->dropping = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* watch = static_cast<DropWatch*>(data);
    if (!watch->dropping) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    watch->active = false;
    watch->dropping = false;

    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = list; *uri; ++uri) uris.emplace_back(*uri);
        g_strfreev(list);
    }
    std::vector<std::string> paths = local_paths_of_uris(uris);
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    watch->report(DragDropEvent::Kind::dropped, x, y, std::move(paths));
}

void free_watch(gpointer data) { std::unique_ptr<DropWatch> watch(static_cast<DropWatch*>(data)); }

}  // namespace

std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const std::string& uri : uris) {
        gchar* raw_host = nullptr;
        GError* raw_error = nullptr;
        GCharPtr path(g_filename_from_uri(uri.c_str(), &raw_host, &raw_error));
        GCharPtr host(raw_host);
        GErrorPtr error(raw_error);
        if (!path) continue;
        const std::string_view name = host ? host.get() : "";
        if (!name.empty() && name != "localhost" && name != g_get_host_name()) continue;
        paths.emplace_back(path.get());
    }
    return paths;
}

void watch_file_drops(GtkWidget* webview, std::function<void(const DragDropEvent&)> on_event) {
    auto owned = std::make_unique<DropWatch>();
    owned->on_event = std::move(on_event);
    DropWatch* watch = owned.get();
    // The widget owns the watch from here and deletes it when it is finalized.
    g_object_set_data_full(G_OBJECT(webview), kStateKey, owned.release(), free_watch);
    g_signal_connect(webview, "drag-motion", G_CALLBACK(on_drag_motion), watch);
    g_signal_connect(webview, "drag-leave", G_CALLBACK(on_drag_leave), watch);
    g_signal_connect(webview, "drag-drop", G_CALLBACK(on_drag_drop), watch);
    g_signal_connect(webview, "drag-data-received", G_CALLBACK(on_drag_data_received), watch);
}

}  // namespace ardel::framework
