// The dialog commands: build the dialog, show it, and wait for its one answer on a channel.
#include "commands/dialogs.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ardel/utf8.h"

namespace ardel::desktop {
namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string normalized_extension(std::string_view extension) {
    extension.remove_prefix(std::min(extension.find_first_not_of('.'), extension.size()));
    return utf8(unicode(extension).toLower(icu::Locale::getRoot()));
}

framework::FileDialog open_dialog() {
    return {framework::FileDialog::Kind::open_file, "Open a drawing", {{"PDF drawing", {"pdf"}}},
            std::nullopt};
}

framework::FileDialog save_dialog(std::string suggested_name, std::string_view extension) {
    std::string normalized = normalized_extension(extension);
    std::string name = utf8(unicode(normalized).toUpper(icu::Locale::getRoot()));
    return {framework::FileDialog::Kind::save_file, "Save a copy", {{name, {normalized}}},
            std::move(suggested_name)};
}

void send_picked_path(PickedPathChannel::Sender sender, std::optional<std::string> path) {
    PickedPath answer;
    if (path) answer = to_valid_utf8(*path);
    sender.offer(std::move(answer));  // refused when the waiting call is gone: dropped
}

void pick_path(framework::AppHandle& app, framework::FileDialog dialog,
               std::unique_ptr<framework::ReplySender> reply) {
    auto [sender, receiver] = PickedPathChannel::open();
    app.show_file_dialog(std::move(dialog),
                         [sender = std::move(sender)](std::optional<std::string> path) mutable {
                             send_picked_path(std::move(sender), std::move(path));
                         });
    std::move(receiver).receive([reply = std::move(reply)](std::optional<PickedPath> answer) {
        // No answer, an empty answer or a sender gone without one: no path was chosen.
        if (answer && *answer) return reply->send(nlohmann::json(std::move(**answer)));
        reply->send(nlohmann::json(nullptr));
    });
}

}  // namespace ardel::desktop
