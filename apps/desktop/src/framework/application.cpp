// GTK 3 / WebKitGTK 4.1 backend of the desktop framework: the application and its single
// running instance, the main window and webview, the store and IPC schemes, events and
// channels into the page and the close request that the page decides. The operations a page
// calls live by area in their own files (operations.cpp holds their table).
#include "framework/application.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "framework/bridge.h"
#include "framework/call_route.h"
#include "framework/deep_link.h"
#include "framework/drop.h"
#include "framework/file_dialog.h"
#include "framework/gobject_ptr.h"
#include "framework/host.h"
#include "framework/internals_script.h"
#include "framework/main_thread.h"
#include "framework/operations.h"
#include "framework/process_restart.h"
#include "framework/transport_messages.h"

namespace ardel::framework {
namespace {

constexpr const char* kMainLabel = "main";

// Answers a scheme request with a status, a content type and a body. Store answers may be
// read by the store's own origin only; IPC answers by any page, because the permission check,
// not the browser, decides what a page may call, and a refused page is to read its refusal.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::string& body, std::string_view allow_origin = "*") {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    if (!content_type.empty())
        webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    // The headers replace what set_content_type set, so the type goes into them as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!content_type.empty())
        soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    std::string origin(allow_origin);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The one answer of an IPC request. Finishing happens on the main thread, whichever thread
// sends; a call dropped without an answer is answered with an error so that the page's
// promise never hangs.
class SchemeReply final : public ReplySender {
  public:
    SchemeReply(WebKitURISchemeRequest* request, std::string command)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
          command_(std::move(command)) {}

    ~SchemeReply() override {
        if (request_) send(std::unexpected("command " + command_ + " ended without an answer"));
    }

    void send(CommandReply reply) override {
        if (!request_) return;
        // Shared only because a queued task must be copyable: the task is its one owner, so
        // the request is let go on the main thread.
        auto request = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(request_));
        post_to_main([request = std::move(request), answer = to_http_reply(reply)] {
            finish_request(request->get(), answer.status, answer.content_type, answer.body);
        });
    }

  private:
    GObjectPtr<WebKitURISchemeRequest> request_;
    std::string command_;
};

std::expected<std::string, std::string> read_request_body(WebKitURISchemeRequest* request) {
    GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    std::string body;
    if (!stream) return body;
    char buffer[64 * 1024];
    for (;;) {
        GError* raw_error = nullptr;
        gssize count =
            g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, &raw_error);
        GErrorPtr error(raw_error);
        if (count < 0) return std::unexpected(std::string(error->message));
        if (count == 0) return body;
        body.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

struct Application::Impl final : Host {
    explicit Impl(desktop::AppContext ctx) : app_context(std::move(ctx)) {}

    ~Impl() override {
        if (pool) g_thread_pool_free(pool, TRUE, TRUE);
        for (auto& entry : windows) disconnect(*entry);
    }

    desktop::AppContext app_context;
    SetupHook setup;
    WebviewEventListener webview_listener;
    Dispatcher dispatcher;
    std::function<void(AppHandle&, std::vector<std::string>, std::string)> on_second_instance;
    int argc = 0;
    char** argv = nullptr;
    std::vector<std::string> arguments;
    bool automation = false;
    bool display_ok = false;
    bool ready = false;
    int start_failure = 0;  // the exit code of a start that failed after the loop began
    DeepLinkListeners deep_links;
    GObjectPtr<GApplication> app;
    GObjectPtr<WebKitWebContext> web_context;
    std::vector<std::unique_ptr<WindowEntry>> windows;
    GThreadPool* pool = nullptr;
    StateRegistry registry;
    Resources held;
    Channels channels;
    std::optional<int> exit_code;  // set when a page or the updater ends the process
    bool restart = false;

    // ---- AppHandle ----------------------------------------------------------------------

    std::string package_version() const override { return app_context.config.version.to_string(); }

    void emit(std::string_view name, const nlohmann::json& payload) override {
        post_to_main([this, script = event_script(name, payload)] {
            for (auto& entry : windows) evaluate_in_store_page(*entry, script);
        });
    }

    void emit_to(std::string_view label, std::string_view name,
                 const nlohmann::json& payload) override {
        post_to_main([this, label = std::string(label), script = event_script(name, payload)] {
            if (WindowEntry* entry = find(label)) evaluate_in_store_page(*entry, script);
        });
    }

    void send_channel(const std::string& label, std::uint32_t id,
                      nlohmann::json message) override {
        channels.push(label, id, std::move(message));
        post_to_main([this, label, script = channel_script(id)] {
            if (WindowEntry* entry = find(label)) evaluate_in_store_page(*entry, script);
        });
    }

    std::vector<nlohmann::json> take_channel(const std::string& label, std::uint32_t id) override {
        return channels.take(label, id);
    }

    // ---- Host ----------------------------------------------------------------------------

    const desktop::AppContext& context() const override { return app_context; }
    WindowEntry* window_entry(std::string_view label) const override { return find(label); }
    std::vector<WindowEntry*> window_entries() const override {
        std::vector<WindowEntry*> all;
        for (auto& entry : windows) all.push_back(entry.get());
        return all;
    }
    Resources& resources() override { return held; }

    void exit_process(int code, bool again) override {
        exit_code = code;
        restart = again;
        g_application_quit(app.get());
    }

    bool has_window(std::string_view label) const override { return find(label) != nullptr; }

    std::expected<void, std::string> set_title(std::string_view label,
                                               std::string_view title) override {
        WindowEntry* entry = find(label);
        if (!entry) return std::unexpected("window not found: " + std::string(label));
        gtk_window_set_title(GTK_WINDOW(entry->window), std::string(title).c_str());
        return {};
    }

    void focus(std::string_view label) override {
        WindowEntry* entry = find(label);
        if (!entry || !gtk_widget_get_visible(entry->window)) return;
        GdkWindow* surface = gtk_widget_get_window(entry->window);
        if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED)) return;
        gtk_window_present(GTK_WINDOW(entry->window));
    }

    std::vector<std::string> process_arguments() const override { return arguments; }

    std::optional<std::string> env(std::string_view name) const override {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    }

    void listen_deep_links(std::function<void(std::string_view)> listener) override {
        deep_links.subscribe(std::move(listener));
    }

    StateRegistry& state() override { return registry; }

    void spawn(std::move_only_function<void()> work) override {
        using Task = std::move_only_function<void()>;
        if (!pool) {
            pool = g_thread_pool_new(
                [](gpointer data, gpointer) {
                    std::unique_ptr<Task> task(static_cast<Task*>(data));
                    try {
                        (*task)();
                    } catch (const std::exception& error) {
                        std::fprintf(stderr, "ardel: background task failed: %s\n", error.what());
                    }
                },
                nullptr, 8, FALSE, nullptr);
        }
        g_thread_pool_push(pool, std::make_unique<Task>(std::move(work)).release(), nullptr);
    }

    void show_file_dialog(FileDialog dialog,
                          std::move_only_function<void(std::optional<std::string>)> done) override {
        // Prepared and shown by the main loop; the loop goes on while the dialog is open.
        auto request = std::make_shared<std::pair<FileDialog, decltype(done)>>(std::move(dialog),
                                                                                std::move(done));
        post_to_main([request] {
            show_native_file_dialog(request->first, std::move(request->second));
        });
    }

    // ---- windows -----------------------------------------------------------------------

    WindowEntry* find(std::string_view label) const {
        for (auto& entry : windows)
            if (entry->label == label) return entry.get();
        return nullptr;
    }

    WindowEntry* find(WebKitWebView* view) const {
        for (auto& entry : windows)
            if (entry->webview == view) return entry.get();
        return nullptr;
    }

    // Only the front end's own pages hear the program's events; a page of another origin in
    // the same webview does not.
    static void evaluate_in_store_page(WindowEntry& entry, const std::string& script) {
        const char* address = webkit_web_view_get_uri(entry.webview);
        if (address && is_store_address(address)) evaluate(entry, script);
    }

    static void evaluate(WindowEntry& entry, const std::string& script) {
        webkit_web_view_evaluate_javascript(entry.webview, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // A close request: the page decides when it listens for it, else the window closes.
    void request_close(const std::string& label) override {
        WindowEntry* entry = find(label);
        if (!entry) return;
        if (entry->close_listeners > 0) {
            evaluate(*entry, event_script(kCloseRequestedEvent, nullptr));
        } else {
            gtk_widget_destroy(entry->window);
        }
    }

    void destroy_window(const std::string& label) override {
        if (WindowEntry* entry = find(label)) gtk_widget_destroy(entry->window);
    }

    void ensure_web_context() {
        if (web_context) return;
        const auto& id = app_context.config.identifier;
        const desktop::WindowConfig* main = app_context.config.find_window(kMainLabel);
        GObjectPtr<WebKitWebsiteDataManager> manager;
        if (main && main->incognito) {
            manager.reset(webkit_website_data_manager_new_ephemeral());
        } else {
            // The page's storage is kept per application, apart from any other WebKit program.
            GCharPtr data(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
            GCharPtr cache(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
            manager.reset(webkit_website_data_manager_new(
                "base-data-directory", data.get(), "base-cache-directory", cache.get(), nullptr));
        }
        web_context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
        std::string store(kStoreScheme), ipc(kIpcScheme);
        webkit_web_context_register_uri_scheme(web_context.get(), store.c_str(), on_store_request,
                                               this, nullptr);
        webkit_web_context_register_uri_scheme(web_context.get(), ipc.c_str(), on_ipc_request, this,
                                               nullptr);
        // Secure: the page gets a secure context. CORS-enabled: pages may call the IPC scheme;
        // its answers may be read by any page (a refused page reads its refusal), the store's
        // by the store's own pages only. Neither is registered as local: WebKit then refuses
        // the store page every read of a Blob (a picked file, a canvas image); the bridge's
        // permission check decides what other pages may call.
        WebKitSecurityManager* security =
            webkit_web_context_get_security_manager(web_context.get());
        for (const std::string& scheme : {store, ipc}) {
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        }
        // Calls travel as user messages with shared memory when the extension is installed.
        if (auto folder = call_extension_folder()) use_call_extension(web_context.get(), *folder);
        if (automation) {
            webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
            g_signal_connect(web_context.get(), "automation-started",
                             G_CALLBACK(on_automation_started), this);
        }
    }

    std::expected<void, std::string> create_window(const desktop::WindowConfig& config) {
        ensure_web_context();
        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        WebKitUserScript* script =
            webkit_user_script_new(kInternalsScript.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);

        GtkWidget* view = GTK_WIDGET(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
            content.get(), "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
        if (!view) return std::unexpected(std::string("the webview could not be created"));
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (!window) {
            g_object_ref_sink(view);
            g_object_unref(view);
            return std::unexpected(std::string("the window could not be created"));
        }

        GtkWindow* gtk_window = GTK_WINDOW(window);
        gtk_window_set_title(gtk_window, config.title.c_str());
        gtk_window_set_default_size(gtk_window, static_cast<int>(config.width),
                                    static_cast<int>(config.height));
        gtk_window_set_resizable(gtk_window, config.resizable);
        gtk_window_set_decorated(gtk_window, config.decorations);
        gtk_window_set_deletable(gtk_window, config.closable);
        gtk_window_set_keep_above(gtk_window, config.always_on_top);
        gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
        gtk_window_set_focus_on_map(gtk_window, config.focus);
        GdkGeometry geometry{};
        int hints = 0;
        if (config.min_width || config.min_height) {
            geometry.min_width = static_cast<int>(config.min_width.value_or(0));
            geometry.min_height = static_cast<int>(config.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_width || config.max_height) {
            geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
            geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
            hints |= GDK_HINT_MAX_SIZE;
        }
        if (hints)
            gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry,
                                          static_cast<GdkWindowHints>(hints));
        if (config.x && config.y)
            gtk_window_move(gtk_window, static_cast<int>(*config.x), static_cast<int>(*config.y));
        else if (config.center)
            gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
        if (config.maximized) gtk_window_maximize(gtk_window);
        if (config.fullscreen) gtk_window_fullscreen(gtk_window);
        // The menu bar, when the page sets one, goes above the webview.
        GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_end(GTK_BOX(layout), view, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window), layout);
        if (app_context.window_icon) gtk_window_set_icon(gtk_window, app_context.window_icon.get());

        auto entry = std::make_unique<WindowEntry>();
        entry->owner = this;
        entry->label = config.label;
        entry->window = window;
        entry->layout = layout;
        entry->webview = WEBKIT_WEB_VIEW(view);
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());
        g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), entry.get());
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
        accept_call_messages(WEBKIT_WEB_VIEW(view), [this](WebKitWebView* from, std::string name,
                                                           PayloadReader read, auto reply) {
            route(origin_of(from), std::move(name), std::move(read), std::move(reply));
        });
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                         entry.get());
        watch_file_drops(view, [this, label = config.label](const DragDropEvent& event) {
            if (webview_listener) webview_listener(*this, label, event);
        });
        windows.push_back(std::move(entry));
        g_application_hold(app.get());  // released when the window is gone

        std::string address = std::string(kStoreOrigin) + "/" + config.url;
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
        if (config.visible)
            gtk_widget_show_all(window);
        else
            gtk_widget_show_all(layout);
        return {};
    }

    // The loop's first ready report: the main window, then the start-up hook.
    int start_running() {
        std::expected<void, std::string> created;
        if (!display_ok) {
            const char* display = std::getenv("DISPLAY");
            created =
                std::unexpected("cannot open display: " + std::string(display ? display : ""));
        } else if (const desktop::WindowConfig* main = app_context.config.find_window(kMainLabel)) {
            created = create_window(*main);
        } else {
            created = std::unexpected(std::string("the configuration has no window \"main\""));
        }
        if (!created) {
            std::fprintf(stderr, "the application's setup failed: %s\n", created.error().c_str());
            return 101;
        }
        if (setup) {
            try {
                setup(*this);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "ardel: the start-up hook failed: %s\n", error.what());
            }
        }
        return 0;
    }

    // The first ready report when it comes through D-Bus (a start as a D-Bus activated
    // service): the main window and the start-up hook, once. Says whether the program runs.
    bool ensure_running() {
        if (!ready) {
            ready = true;
            start_failure = start_running();
            if (start_failure != 0) g_application_quit(app.get());
        }
        return start_failure == 0;
    }

    // ---- IPC -----------------------------------------------------------------------------

    // Who calls: the window of the requesting webview and the address that webview shows.
    CallOrigin origin_of(WebKitWebView* view) const {
        CallOrigin origin;
        WindowEntry* entry = view ? find(view) : nullptr;
        if (!entry) return origin;
        origin.window_label = entry->label;
        origin.webview_label = entry->label;
        const char* address = webkit_web_view_get_uri(view);
        origin.url = address ? address : "";
        origin.local = address && is_store_address(address);
        return origin;
    }

    CallOrigin origin_of(WebKitURISchemeRequest* request) const {
        CallOrigin origin = origin_of(webkit_uri_scheme_request_get_web_view(request));
        // A frame of another origin inside the store page says so in the header that WebKit
        // itself sets; the page cannot forge it.
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* from = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
        if (from && std::string_view(from) != kStoreOrigin) origin.local = false;
        return origin;
    }

    void handle_ipc(WebKitURISchemeRequest* request) {
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        if (method && std::strcmp(method, "OPTIONS") == 0) {
            finish_request(request, 204, "", "");
            return;
        }
        auto name = command_from_ipc_path(webkit_uri_scheme_request_get_path(request));
        auto reply = std::make_unique<SchemeReply>(request, name ? *name : std::string());
        if (!name) return reply->send(std::unexpected(name.error()));
        if (!method || std::strcmp(method, "POST") != 0)
            return reply->send(std::unexpected("command " + *name + " must be called with POST"));
        PayloadReader read = [request = GObjectPtr<WebKitURISchemeRequest>(
                                  WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
                              command = *name]() -> std::expected<Payload, std::string> {
                  auto body = read_request_body(request.get());
                  if (!body)
                      return std::unexpected("cannot read the arguments of command " + command +
                                             ": " + body.error());
                  SoupMessageHeaders* headers =
                      webkit_uri_scheme_request_get_http_headers(request.get());
                  const char* type =
                      headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
                  return parse_payload(command, type ? type : "", *body);
              };
        route(origin_of(request), std::move(*name), std::move(read), std::move(reply));
    }

    // Every transport's calls go through here: permission check, then operation or dispatch.
    void route(const CallOrigin& origin, std::string name, PayloadReader read,
               std::unique_ptr<ReplySender> reply) {
        CallHandlers handlers{[this](const CallOrigin& from, std::string operation,
                                     Payload payload, std::unique_ptr<ReplySender> answer) {
                                  OperationCall call{*this, std::move(operation), std::move(payload),
                                                     from, std::move(answer)};
                                  run_operation(call);
                              },
                              dispatcher};
        route_call(*this, app_context.permissions, handlers, origin, std::move(name),
                   std::move(read), std::move(reply));
    }

    // ---- GLib and WebKit callbacks (no exception leaves them) -----------------------------

    static void on_store_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        try {
            HttpReply reply = store_response(self->app_context.file_store,
                                             webkit_uri_scheme_request_get_uri(request));
            finish_request(request, reply.status, reply.content_type, reply.body, kStoreOrigin);
        } catch (const std::exception& error) {
            finish_request(request, 500, "text/plain; charset=utf-8", error.what(), kStoreOrigin);
        }
    }

    static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
        try {
            static_cast<Impl*>(data)->handle_ipc(request);
        } catch (const std::exception& error) {
            finish_request(request, 500, "application/json", to_json_text(error.what()));
        }
    }

    static void on_startup(GApplication*, gpointer data) {
        // Opened here rather than by GtkApplication, which would end the process with its own
        // exit code when there is no display.
        static_cast<Impl*>(data)->display_ok = gtk_init_check(nullptr, nullptr);
    }

    static int on_command_line(GApplication*, GApplicationCommandLine* command_line,
                               gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->ready && !g_application_command_line_get_is_remote(command_line)) {
            self->ready = true;
            return self->start_running();
        }
        // A start as a D-Bus service gets its first command line from another start.
        if (!self->ensure_running()) return self->start_failure;
        // A later start of the program handed over its arguments and working folder.
        int count = 0;
        gchar** raw = g_application_command_line_get_arguments(command_line, &count);
        std::vector<std::string> arguments(raw, raw + count);
        g_strfreev(raw);
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        if (self->on_second_instance) {
            try {
                self->on_second_instance(*self, std::move(arguments), cwd ? cwd : "");
            } catch (const std::exception& error) {
                std::fprintf(stderr, "ardel: the second-start callback failed: %s\n", error.what());
            }
        }
        return 0;
    }

    static void on_activate(GApplication*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->ensure_running()) self->focus(kMainLabel);
    }

    // URIs opened through D-Bus (Open, `gapplication launch`): links become the new-links
    // event; local files (a drawing opened with the program from a file manager) are handed
    // over like a later start's arguments.
    static void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->ensure_running()) return;
        OpenedFiles opened = sort_opened_files(files, count);
        try {
            if (!opened.paths.empty() && self->on_second_instance) {
                opened.paths.insert(opened.paths.begin(), self->arguments.at(0));
                self->on_second_instance(*self, std::move(opened.paths), "");
            }
            if (!opened.links.empty())
                self->deep_links.announce(new_links_payload(opened.links));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ardel: opening what D-Bus sent failed: %s\n", error.what());
        }
    }

    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        if (entry->close_listeners == 0) return FALSE;
        evaluate(*entry, event_script(kCloseRequestedEvent, nullptr));
        return TRUE;
    }

    // The widgets may outlive the entry while GTK takes them apart: they must not call back.
    static void disconnect(WindowEntry& entry) {
        g_signal_handlers_disconnect_by_data(entry.window, &entry);
        g_signal_handlers_disconnect_by_data(entry.webview, &entry);
    }

    static void on_window_destroyed(GtkWidget*, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        auto* self = static_cast<Impl*>(entry->owner);
        disconnect(*entry);
        std::erase_if(self->windows, [entry](const auto& held) { return held.get() == entry; });
        g_application_release(self->app.get());
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A new page starts without listeners. Until the new page is committed, the old one
        // stays on screen, keeps its listeners and still decides a close request.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* entry = static_cast<WindowEntry*>(data);
        entry->close_listeners = 0;
        // The new page does not inherit what waited on the old page's channels.
        static_cast<Impl*>(entry->owner)->channels.drop(entry->label);
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer data) {
        // A page that is gone cannot decide a close request any more.
        static_cast<WindowEntry*>(data)->close_listeners = 0;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        auto* self = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->app_context.config.product_name.c_str());
        const auto& version = self->app_context.config.version;
        webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                            static_cast<guint64>(version.minor),
                                            static_cast<guint64>(version.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view),
                         data);
    }

    // The automation session drives the existing main webview; it never opens another.
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
        WindowEntry* entry = static_cast<Impl*>(data)->find(std::string_view(kMainLabel));
        return entry ? entry->webview : nullptr;
    }
};

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Application::~Application() = default;

int Application::run() {
    int code = g_application_run(impl_->app.get(), impl_->argc, impl_->argv);
    if (impl_->start_failure != 0) return impl_->start_failure;
    if (impl_->restart) restart_process(impl_->app.get(), impl_->argv);  // returns only when that failed
    return impl_->exit_code.value_or(code);
}

Builder& Builder::plugin(Facility facility) {
    facilities_.push_back(std::move(facility));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::on_webview_event(WebviewEventListener listener) {
    webview_listener_ = std::move(listener);
    return *this;
}

Builder& Builder::invoke_handler(Dispatcher dispatcher) {
    dispatcher_ = std::move(dispatcher);
    return *this;
}

std::expected<BuildOutcome, std::string> Builder::build(desktop::AppContext context, int argc,
                                                        char** argv) && {
    auto impl = std::make_unique<Application::Impl>(std::move(context));
    impl->setup = std::move(setup_);
    impl->webview_listener = std::move(webview_listener_);
    impl->dispatcher = std::move(dispatcher_);
    impl->argc = argc;
    impl->argv = argv;
    impl->arguments.assign(argv, argv + argc);
    for (int i = 1; i < argc; ++i)
        if (kAutomationSwitch == argv[i]) impl->automation = true;

    const std::string& id = impl->app_context.config.identifier;
    if (!g_application_id_is_valid(id.c_str()))
        return std::unexpected("invalid application identifier \"" + id + "\"");
    bool single_instance = std::ranges::any_of(facilities_, [](const Facility& facility) {
        return std::holds_alternative<SingleInstanceFacility>(facility);
    });
    bool deep_links = std::ranges::any_of(facilities_, [](const Facility& facility) {
        return std::holds_alternative<DeepLinkFacility>(facility);
    });
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                (deep_links ? G_APPLICATION_HANDLES_OPEN : 0) |
                                                (single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
    impl->app.reset(g_application_new(id.c_str(), flags));
    g_signal_connect(impl->app.get(), "startup", G_CALLBACK(Application::Impl::on_startup),
                     impl.get());
    g_signal_connect(impl->app.get(), "command-line",
                     G_CALLBACK(Application::Impl::on_command_line), impl.get());
    g_signal_connect(impl->app.get(), "activate", G_CALLBACK(Application::Impl::on_activate),
                     impl.get());
    g_signal_connect(impl->app.get(), "open", G_CALLBACK(Application::Impl::on_open), impl.get());

    for (Facility& facility : facilities_) {
        auto* instance = std::get_if<SingleInstanceFacility>(&facility);
        if (!instance) continue;  // the other facilities have nothing to set up yet
        impl->on_second_instance = std::move(instance->on_second_instance);
        GError* raw_error = nullptr;
        if (!g_application_register(impl->app.get(), nullptr, &raw_error)) {
            GErrorPtr error(raw_error);
            return std::unexpected("cannot register the single instance: " +
                                   std::string(error ? error->message : "unknown error"));
        }
        if (g_application_get_is_remote(impl->app.get())) {
            // Sends the argument list and the working folder to the running instance over
            // D-Bus and waits for its answer; no window, title or log is made here.
            int status = g_application_run(impl->app.get(), argc, argv);
            if (status != 0)
                return std::unexpected("the running instance did not take the arguments (status " +
                                       std::to_string(status) + ")");
            return BuildOutcome(HandedOver{});
        }
    }
    return BuildOutcome(std::make_unique<Application>(std::move(impl)));
}

}  // namespace ardel::framework
