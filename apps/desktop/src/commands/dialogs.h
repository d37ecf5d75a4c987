// The two dialog commands: the user picks a drawing to open, or a path for a copy.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/answer_channel.h"
#include "framework/app_handle.h"

namespace ardel::desktop {

// The dialog's answer: the chosen path's text, or nothing.
using PickedPath = std::optional<std::string>;
using PickedPathChannel = AnswerChannel<PickedPath>;

// `extension` without its leading dots, lower-cased by the Unicode case rules.
std::string normalized_extension(std::string_view extension);

// The save dialog of pick_save_path for these arguments.
framework::FileDialog save_dialog(std::string suggested_name, std::string_view extension);

// The open dialog of pick_pdf_file.
framework::FileDialog open_dialog();

// The dialog's completion: turns the chosen path into text (each part that is not valid
// UTF-8 becomes U+FFFD), offers it without waiting and releases the sending end. An answer
// that nobody waits for any more is dropped.
void send_picked_path(PickedPathChannel::Sender sender, std::optional<std::string> path);

// Shows `dialog` and answers `reply` with the chosen path's text, or null when the dialog ended
// without one. Returns at once; the answer comes when the user closes the dialog.
void pick_path(framework::AppHandle& app, framework::FileDialog dialog,
               std::unique_ptr<framework::ReplySender> reply);

}  // namespace ardel::desktop
