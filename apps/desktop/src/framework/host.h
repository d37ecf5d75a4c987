// What the framework's operations need of the running application: its windows with their
// widgets, the compiled context, the native objects the pages hold, channels and the end of
// the process. Internal to the GTK backend.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "framework/app_handle.h"
#include "framework/channels.h"
#include "framework/resources.h"

namespace ardel::framework {

class Host;

// One window with its webview. Owned by the application; GTK owns the widgets.
struct WindowEntry {
    Host* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    GtkWidget* layout = nullptr;    // vertical box: the menu bar, then the webview
    GtkWidget* menu_bar = nullptr;  // the window's menu bar, when one is set
    ResourceId menu = 0;            // the menu shown as the menu bar, 0 for none
    WebKitWebView* webview = nullptr;
    // Listeners of the close request that the current page registered; while there are any,
    // a close request goes to the page instead of closing the window.
    int close_listeners = 0;
};

class Host : public AppHandle {
  public:
    virtual const desktop::AppContext& context() const = 0;
    virtual WindowEntry* window_entry(std::string_view label) const = 0;
    virtual std::vector<WindowEntry*> window_entries() const = 0;

    // A close request for the window (the page decides when it listens), or its end without one.
    virtual void request_close(const std::string& label) = 0;
    virtual void destroy_window(const std::string& label) = 0;

    // Sends event `name` to the store pages of one window.
    virtual void emit_to(std::string_view label, std::string_view name,
                         const nlohmann::json& payload) = 0;

    // Queues `message` on channel `id` of the window's page and tells the page to fetch it.
    virtual void send_channel(const std::string& label, std::uint32_t id,
                              nlohmann::json message) = 0;
    // Takes the messages that wait on channel `id` of the window's page.
    virtual std::vector<nlohmann::json> take_channel(const std::string& label,
                                                     std::uint32_t id) = 0;

    // The native objects the pages hold by number.
    virtual Resources& resources() = 0;

    // Ends the event loop; the process then ends with `code`, or starts itself again first.
    virtual void exit_process(int code, bool restart) = 0;
};

}  // namespace ardel::framework
