// Files dropped on the main window's webview, sent to the page as the open-pdf event.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"

namespace ardel::desktop {

// The webview-event listener: on a drop, sends open-pdf with the dropped PDF paths (nothing
// when there are none). Drags that enter, move or leave without a drop send nothing.
void on_webview_drop(framework::AppHandle& app, std::string_view webview,
                     const framework::DragDropEvent& event);

// The dropped paths that name PDF files by their text: ".pdf" at the end in any letter case.
// A path that is not valid UTF-8 is skipped; the others are kept exactly as dropped, in order,
// also when they begin with "-". Nothing is checked on disk.
std::vector<std::string> dropped_pdf_paths(const std::vector<std::string>& paths);

}  // namespace ardel::desktop
