// The narrow interface through which the shell's logic reaches the desktop framework.
// Nothing here depends on GTK or WebKit, so the shell is tested against a fake of it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/shared_memory.h"
#include "framework/state.h"

namespace ardel::framework {

using Bytes = std::vector<std::uint8_t>;

// What a page sends with a command call: a JSON value (normally an object of named
// arguments) or raw bytes.
using Payload = std::variant<nlohmann::json, Bytes>;

// A successful answer: a JSON value or raw bytes, the latter in this process's memory or, for
// large answers, in a sealed shared-memory file.
using ReplyBody = std::variant<nlohmann::json, Bytes, SharedBytes>;

// The one answer of a call: its value, or the message the page's promise is rejected with.
using CommandReply = std::expected<ReplyBody, std::string>;

// Carries exactly one answer back to the calling page. May be sent from any thread.
class ReplySender {
  public:
    virtual ~ReplySender() = default;
    virtual void send(CommandReply reply) = 0;
};

// One command call as it reaches the shell's dispatcher.
struct Invocation {
    std::string command;
    Payload payload;
    // The channel of the answer. A dispatcher that handles the call answers through it (or
    // moves it into the work that will); one that does not handle it leaves it in place.
    std::unique_ptr<ReplySender> reply;
};

enum class Dispatch { handled, not_handled };

// One filter of a file dialog: its name and its extensions, written without dots.
struct FileDialogFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileDialogFilter&) const = default;
};

// A native file dialog: open one existing file, or save one file.
struct FileDialog {
    enum class Kind { open_file, save_file };
    Kind kind = Kind::open_file;
    std::string title;
    std::vector<FileDialogFilter> filters;
    std::optional<std::string> file_name;  // put into the save dialog's name box
    bool operator==(const FileDialog&) const = default;
};

// What a webview reports while files are dragged over it. Only a drop carries paths: local file
// paths, each the file name's bytes as the system gave them (not necessarily UTF-8).
struct DragDropEvent {
    enum class Kind { entered, over, dropped, left };
    Kind kind = Kind::dropped;
    std::vector<std::string> paths;
    int x = 0;  // where the pointer is, in the webview's coordinates
    int y = 0;
};

// The running application as the shell sees it. Window operations take the window's label.
// Events and window requests are fire-and-forget: a failure to deliver one is ignored.
class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // The package version from the compiled configuration, e.g. "0.8.3".
    virtual std::string package_version() const = 0;

    // Sends event `name` with `payload` to every page.
    virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;

    // Whether a window with a webview has this label.
    virtual bool has_window(std::string_view label) const = 0;

    // Sets the window's title; fails when there is no such window.
    virtual std::expected<void, std::string> set_title(std::string_view label,
                                                       std::string_view title) = 0;

    // Asks the window to take the input focus (a minimized or hidden window stays so).
    virtual void focus(std::string_view label) = 0;

    // The process arguments, element 0 the program path as started.
    virtual std::vector<std::string> process_arguments() const = 0;

    // The raw value of an environment variable, or nothing when it is not set.
    virtual std::optional<std::string> env(std::string_view name) const = 0;

    // Subscribes `listener`, for the life of the program, to the deep-link facility's new-links
    // event: each delivery is a JSON array of the received URLs, as text.
    virtual void listen_deep_links(std::function<void(std::string_view payload)> listener) = 0;

    // Values shared between the start-up hook and the command handlers.
    virtual StateRegistry& state() = 0;

    // Runs `work` on the framework's pool for blocking work, off the main thread.
    virtual void spawn(std::move_only_function<void()> work) = 0;

    // Shows a file dialog without an owner window and returns at once; the main loop keeps
    // running while it is open. `done` is called exactly once, with the chosen path (the file
    // name's bytes as the system gave them) or with nothing when the user cancelled or the
    // dialog could not be shown.
    virtual void show_file_dialog(FileDialog dialog,
                                  std::move_only_function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace ardel::framework
