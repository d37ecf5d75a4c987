// Files dropped on the main window's webview.
#include "main/dropped_files.h"

#include "ardel/utf8.h"
#include "main/launch_inputs.h"
#include "main/second_start.h"

namespace ardel::desktop {

void on_webview_drop(framework::AppHandle& app, std::string_view /*webview*/,
                     const framework::DragDropEvent& event) {
    // Only a finished drop is acted on; the paths of the other kinds are never read.
    if (event.kind != framework::DragDropEvent::Kind::dropped) return;
    emit_open_pdf(app, dropped_pdf_paths(event.paths));
}

std::vector<std::string> dropped_pdf_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> pdfs;
    for (const std::string& path : paths)
        if (ardel::is_valid_utf8(path) && is_pdf_path(path)) pdfs.push_back(path);
    return pdfs;
}

}  // namespace ardel::desktop
