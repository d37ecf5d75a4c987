// A bare WebKitGTK window with WebKit's own ways of moving bytes between a page and its
// program, each answering with the number of bytes it received or sending bytes it is asked
// for: the raw paths that the message transport of `ardel` is measured against.
// Usage: bare-transport [--automation]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

// The one web view made in main; automation_view hands this same view to every automation session
// that asks for one, so a driver works in this window instead of opening another.
WebKitWebView* view = nullptr;

// Served for every path other than /sink and /source; being a static literal, it can be wrapped by
// g_bytes_new_static without a copy.
constexpr const char* kPage = "<!doctype html><title>bare transport</title><p>ready</p>";

// Answers a scheme request with `bytes` of the given type, with the length known up front. The
// Access-Control-Allow-Origin header, together with the scheme's cors-enabled registration in
// main, lets a page read the answer. The stream keeps its own reference to `bytes`, so the caller
// still unrefs its own.
void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// bench://localhost/ is the page; POST /sink counts the body; GET /source?N answers N bytes.
void serve(WebKitURISchemeRequest* request, gpointer) {
    // The path excludes the query, so "/source?4096" still matches "/source" below.
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path == "/sink") {
        // The body can be null, hence both checks. It is read in 64 KiB chunks until a read gives
        // 0 or an error. Example: a 200000-byte POST takes three full reads plus one of 3392 bytes
        // and is answered with the text "200000".
        GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
        gsize total = 0;
        // Static and shared by every call, since only the count is kept and the bytes are thrown
        // away.
        static char buffer[1 << 16];
        for (gssize got; body && (got = g_input_stream_read(body, buffer, sizeof buffer, nullptr,
                                                             nullptr)) > 0;)
            total += static_cast<gsize>(got);
        if (body) g_object_unref(body);
        std::string text = std::to_string(total);
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        finish(request, bytes, "text/plain");
        g_bytes_unref(bytes);
        return;
    }
    if (path == "/source") {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        // N is the whole text after '?' in the full URI; without a '?' the answer is empty.
        // "/source?1048576" answers 1 MiB of zero bytes.
        const char* query = std::strchr(uri, '?');
        gsize size = query ? std::stoull(query + 1) : 0;
        // Zero-filled so the bytes are defined; g_bytes_new_take takes ownership of the block and
        // frees it with the last reference.
        GBytes* bytes = g_bytes_new_take(g_malloc0(size), size);
        finish(request, bytes, "application/octet-stream");
        g_bytes_unref(bytes);
        return;
    }
    GBytes* bytes = g_bytes_new_static(kPage, std::strlen(kPage));
    finish(request, bytes, "text/html");
    g_bytes_unref(bytes);
}

// window.webkit.messageHandlers.bench.postMessage(value) answers the bytes it received.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    // Stays 0 for any value that is neither a string nor an ArrayBuffer, and the page then gets 0
    // back.
    double size = 0;
    if (jsc_value_is_string(value)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        size = static_cast<double>(g_bytes_get_size(bytes));
        g_bytes_unref(bytes);
    } else if (jsc_value_is_array_buffer(value)) {
        size = static_cast<double>(jsc_value_array_buffer_get_size(value));
    }
    // The count goes back as a JavaScript number in the value's own context; returning TRUE tells
    // WebKit that the reply is handled.
    JSCValue* answer = jsc_value_new_number(jsc_value_get_context(value), size);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) { return view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Read before gtk_init, and it must be the first argument.
    bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
    gtk_init(&argc, &argv);
    // Ephemeral, so nothing is kept on disk from one run to the next.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
    if (automation) {
        // Automation is allowed only with the flag, and the same flag marks the view as controlled
        // by automation.
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The handler name "bench" must match the signal detail below and the name the page uses under
    // window.webkit.messageHandlers.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                     nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content,
                                        "is-controlled-by-automation", automation, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Loads through serve, whose fallback branch answers with kPage.
    webkit_web_view_load_uri(view, "bench://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    // Reached only after the window is destroyed and gtk_main returns.
    g_object_unref(content);
    g_object_unref(context);
    return 0;
}
