// The shell's command table, argument taking, and the two take commands.
#include "main/dispatcher.h"

#include <array>
#include <variant>

#include "commands/dialogs.h"
#include "commands/file_commands.h"
#include "commands/ocr_request.h"
#include "framework/bridge.h"
#include "main/launch_inputs.h"

namespace ardel::desktop {
namespace {

using framework::AppHandle;
using framework::CommandReply;
using framework::Payload;
using framework::ReplySender;
using framework::take_string_argument;

// A command that runs inline, on the thread that delivered the call (the main thread), one at
// a time: its outcome is the reply.
using InlineBody = CommandReply (*)(AppHandle&, const Payload&);
// A command that runs as a task on the framework's pool and answers through `reply` whenever
// its work ends, from whichever thread.
using TaskBody = void (*)(AppHandle&, const Payload&, std::unique_ptr<ReplySender> reply);

struct Command {
    std::string_view name;
    std::variant<InlineBody, TaskBody> body;
};

std::string not_registered(std::string_view state, std::string_view command) {
    return "state " + std::string(state) + " is not registered for command " + std::string(command);
}

template <class T>
CommandReply json_or_message(std::expected<T, std::string> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return nlohmann::json(std::move(*outcome));
}

CommandReply read_pdf(AppHandle&, const Payload& payload) {
    auto path = take_string_argument("read_pdf_file", payload, "path");
    if (!path) return std::unexpected(path.error());
    auto bytes = read_pdf_file(*path);
    if (!bytes) return std::unexpected(bytes.error());
    return framework::ReplyBody(std::move(*bytes));
}

CommandReply hash_pdf(AppHandle&, const Payload& payload) {
    auto path = take_string_argument("hash_pdf_file", payload, "path");
    if (!path) return std::unexpected(path.error());
    auto digest = hash_pdf_file(*path);
    if (!digest) return std::unexpected(digest.error());
    nlohmann::json reply = nlohmann::json::object();
    reply["sha256"] = std::move(digest->sha256);
    reply["size"] = digest->size;
    return reply;
}

// The two saves take `path` first, then `dataBase64`.
template <auto save>
CommandReply save_with(std::string_view command, const Payload& payload) {
    auto path = take_string_argument(command, payload, "path");
    if (!path) return std::unexpected(path.error());
    // A view: the text may be hundreds of megabytes, and the payload outlives the save.
    auto data = framework::view_string_argument(command, payload, "dataBase64");
    if (!data) return std::unexpected(data.error());
    return json_or_message(save(*path, *data));
}

void pick_pdf(AppHandle& app, const Payload&, std::unique_ptr<ReplySender> reply) {
    pick_path(app, open_dialog(), std::move(reply));
}

void pick_save(AppHandle& app, const Payload& payload, std::unique_ptr<ReplySender> reply) {
    auto name = take_string_argument("pick_save_path", payload, "suggestedName");
    if (!name) return reply->send(std::unexpected(name.error()));
    auto extension = take_string_argument("pick_save_path", payload, "extension");
    if (!extension) return reply->send(std::unexpected(extension.error()));
    pick_path(app, save_dialog(std::move(*name), *extension), std::move(reply));
}

// Runs on a pool thread for the whole of the sidecar's run: the main loop and the other
// commands go on meanwhile.
void recognise(AppHandle&, const Payload& payload, std::unique_ptr<ReplySender> reply) {
    auto images = framework::take_string_list_argument("ocr_images", payload, "images");
    if (!images) return reply->send(std::unexpected(images.error()));
    auto min_text = framework::take_optional_u32_argument("ocr_images", payload, "minText");
    if (!min_text) return reply->send(std::unexpected(min_text.error()));
    reply->send(json_or_message(ocr_images(ocr_folders(), *images, *min_text)));
}

// The table: every name the shell answers.
constexpr std::array kCommands = {
    Command{"pick_pdf_file", TaskBody(pick_pdf)},
    Command{"pick_save_path", TaskBody(pick_save)},
    Command{"read_pdf_file", InlineBody(read_pdf)},
    Command{"hash_pdf_file", InlineBody(hash_pdf)},
    Command{"save_pdf_file",
            InlineBody([](AppHandle&, const Payload& payload) {
                return save_with<save_pdf_file>("save_pdf_file", payload);
            })},
    Command{"save_bytes_file",
            InlineBody([](AppHandle&, const Payload& payload) {
                return save_with<save_bytes_file>("save_bytes_file", payload);
            })},
    Command{"get_launch_files",
            InlineBody([](AppHandle& app, const Payload&) { return get_launch_files(app); })},
    Command{"take_deep_link_url",
            InlineBody([](AppHandle& app, const Payload&) { return take_deep_link_url(app); })},
    Command{"ocr_images", TaskBody(recognise)},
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
        if (const auto* body = std::get_if<InlineBody>(&command.body)) {
            reply->send((*body)(app, call.payload));
        } else {
            // The whole call moves into the task; the dispatcher neither waits nor keeps it.
            app.spawn([&app, body = std::get<TaskBody>(command.body),
                       payload = std::move(call.payload), reply = std::move(reply)]() mutable {
                body(app, payload, std::move(reply));
            });
        }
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
