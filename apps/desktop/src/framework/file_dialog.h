// Native file dialogs on GTK: GtkFileChooserNative, which goes through the desktop portal
// where one runs and is a GTK dialog otherwise.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/app_handle.h"

namespace ardel::framework {

// A file-dialog filter's pattern for one extension, matched in any letter case: "pdf" gives
// "*.[pP][dD][fF]". Pattern characters in the extension match only themselves.
std::string extension_pattern(std::string_view extension);

// Shows `dialog` without an owner window; call on the main thread. Returns at once. `done` is
// called once on the main thread when the dialog closes, with the chosen file's path, or with
// nothing when it was cancelled.
void show_native_file_dialog(const FileDialog& dialog,
                             std::move_only_function<void(std::optional<std::string>)> done);

}  // namespace ardel::framework
