// A bare WebKitGTK window that shows the front end's files from memory: the peer that `ardel`
// is measured against in the start-up benchmark. Usage: bare-webkit [--automation] DIST_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Maps each request path, a leading slash plus the path under DIST_DIR, to that file's bytes; main
// fills it once before the window loads anything, and serve hands out pointers into these strings,
// so it must not change afterwards.
std::map<std::string, std::string> files;  // "/index.html" -> bytes
WebKitWebView* view = nullptr;

// Picks the MIME type from the suffix alone, so any other file, e.g. "logo.png", goes out as
// application/octet-stream.
const char* content_type(const std::string& path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto it = files.find(path);
    if (it == files.end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // g_bytes_new_static does not copy, so the stream reads straight from the map entry, which
    // lives until the process exits.
    GBytes* bytes = g_bytes_new_static(it->second.data(), it->second.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.size()),
                                     content_type(path));
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Hands the automation session the one existing view, so it drives the benchmark window rather
// than a new one.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) { return view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    const char* dist = nullptr;
    // Every argument other than --automation is taken as the directory; the last one wins.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--automation")
            automation = true;
        else
            dist = argv[i];
    }
    if (!dist) {
        std::fprintf(stderr, "usage: bare-webkit [--automation] DIST_DIR\n");
        return 64;
    }
    gtk_init(&argc, &argv);
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // Keys use forward slashes relative to DIST_DIR, e.g. DIST_DIR/assets/app.js becomes
        // "/assets/app.js".
        files["/" + fs::relative(entry.path(), dist).generic_string()] = bytes.str();
    }

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_local(security, "bench");
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
    }
    // The view is created with the same automation flag as the context.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "is-controlled-by-automation", automation, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Only the path reaches serve; the host "localhost" plays no part in the lookup.
    webkit_web_view_load_uri(view, "bench://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
