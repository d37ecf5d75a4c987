// The desktop application framework on GTK 3, WebKitGTK 4.1 and GLib: application assembly,
// building (single running instance over the D-Bus session bus) and the event loop.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "context/context.h"
#include "framework/app_handle.h"

namespace ardel::framework {

// The facilities an application registers. Each is set up while the application is built,
// in the order of registration.

// Deep links under the program's URL scheme (the scheme list comes from the configuration;
// the installed desktop entry registers it with the system). Links that reach the running
// application through GApplication's open path (D-Bus activation's Open, `gapplication
// launch`) are announced as the new-links event, a JSON array of the URLs
// (AppHandle::listen_deep_links). Links on a later start's command line go to the
// single-instance facility's callback instead.
struct DeepLinkFacility {};

// A single running instance keyed by the application identifier. A later start hands its
// argument list and working folder to the running instance, whose callback receives them
// on the main thread, and then ends with exit code 0.
struct SingleInstanceFacility {
    std::function<void(AppHandle&, std::vector<std::string> arguments, std::string cwd)>
        on_second_instance;
};

// Self-update from the configuration's endpoint and public key. Registered only: this build
// offers no update operation yet.
struct UpdaterFacility {};

// Process exit and restart at the page's request. Registered only: this build offers no
// process operation to the page yet.
struct ProcessFacility {};

// Native file dialogs. Registered only: this build shows no dialog yet.
struct DialogFacility {};

using Facility = std::variant<DeepLinkFacility, SingleInstanceFacility, UpdaterFacility,
                              ProcessFacility, DialogFacility>;

// The shell's start-up hook: runs once on the main thread when the loop is first ready and
// the main window exists.
using SetupHook = std::function<void(AppHandle&)>;

// The shell's webview-event listener: called on the main thread for every drag-and-drop event
// of every webview, with the webview's label.
using WebviewEventListener =
    std::function<void(AppHandle&, std::string_view webview, const DragDropEvent&)>;

// The shell's command dispatcher: every call that passed the permission check and is not one
// of the framework's own operations.
using Dispatcher = std::function<Dispatch(AppHandle&, Invocation&)>;

class Application;

// This start handed its arguments to the running instance; it ends with exit code 0.
struct HandedOver {};

using BuildOutcome = std::variant<std::unique_ptr<Application>, HandedOver>;

// The test-only switch that lets WebKitWebDriver drive the main webview. Never use it
// outside tests: it gives whoever controls the automation socket the whole page.
inline constexpr std::string_view kAutomationSwitch = "--automation";

// The application assembly.
class Builder {
  public:
    Builder& plugin(Facility facility);
    Builder& setup(SetupHook hook);
    Builder& on_webview_event(WebviewEventListener listener);
    Builder& invoke_handler(Dispatcher dispatcher);

    // Builds the application from the assembly and the compiled context: creates the event
    // loop and sets up the facilities in registration order. A start while another instance
    // runs hands over and yields HandedOver. Fails with the description of what went wrong.
    std::expected<BuildOutcome, std::string> build(desktop::AppContext context, int argc,
                                                   char** argv) &&;

  private:
    std::vector<Facility> facilities_;
    SetupHook setup_;
    WebviewEventListener webview_listener_;
    Dispatcher dispatcher_;
};

class Application {
  public:
    struct Impl;
    explicit Application(std::unique_ptr<Impl> impl);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the event loop on this thread. When the loop is first ready the main window and
    // its webview are created from the configuration and the start-up hook runs; if the
    // window cannot be created, a line goes to standard error and the result is 101.
    // Otherwise returns 0 once the last window has closed.
    int run();

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ardel::framework
