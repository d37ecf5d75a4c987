// The shell's command table and the two take commands.
#include "main/dispatcher.h"

#include <array>

#include "main/launch_inputs.h"

namespace ardel::desktop {
namespace {

using framework::AppHandle;
using framework::CommandReply;
using framework::Payload;

// How a command runs: inline on the thread that delivered the call (the main thread).
using Body = CommandReply (*)(AppHandle&, const Payload&);

struct Command {
    std::string_view name;
    Body body;
};

std::string not_registered(std::string_view state, std::string_view command) {
    return "state " + std::string(state) + " is not registered for command " + std::string(command);
}

// The table: every name the shell answers. The file, dialog and recognition commands are
// added with their bodies.
constexpr std::array kCommands = {
    Command{"get_launch_files",
            [](AppHandle& app, const Payload&) { return get_launch_files(app); }},
    Command{"take_deep_link_url",
            [](AppHandle& app, const Payload&) { return take_deep_link_url(app); }},
};

constexpr auto kNames = [] {
    std::array<std::string_view, kCommands.size()> names{};
    for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
    return names;
}();

}  // namespace

std::span<const std::string_view> command_names() { return kNames; }

framework::Dispatch dispatch_command(AppHandle& app, framework::Invocation& call) {
    for (const Command& command : kCommands) {
        if (command.name != call.command) continue;
        auto reply = std::move(call.reply);
        reply->send(command.body(app, call.payload));
        return framework::Dispatch::handled;
    }
    return framework::Dispatch::not_handled;
}

CommandReply get_launch_files(AppHandle& app) {
    auto files = app.state().get<LaunchFiles>();
    if (!files) return std::unexpected(not_registered("LaunchFiles", "get_launch_files"));
    std::optional<std::vector<std::string>> taken = files->take();
    return nlohmann::json(taken.value_or(std::vector<std::string>{}));
}

CommandReply take_deep_link_url(AppHandle& app) {
    auto link = app.state().get<PendingDeepLink>();
    if (!link) return std::unexpected(not_registered("PendingDeepLink", "take_deep_link_url"));
    std::optional<std::string> taken = link->take();
    if (!taken) return nlohmann::json(nullptr);
    return nlohmann::json(std::move(*taken));
}

}  // namespace ardel::desktop
