// Files dragged from other programs onto a webview: reported as drag-and-drop events instead
// of reaching the page.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/app_handle.h"

namespace ardel::framework {

// Takes over drags that come from another program and offer a "text/uri-list" over `webview`:
// the page never sees them. Each such drag is reported to `on_event` on the main thread as
// entered, then over for every move, then either dropped (with the dropped files' local
// paths) or left. Other drags (text or links dragged inside the page) stay the webview's own.
// The watch lives as long as the widget.
void watch_file_drops(GtkWidget* webview, std::function<void(const DragDropEvent&)> on_event);

// The local file paths of the URIs of a "text/uri-list", in order: "file:" URIs without a
// host or with this machine's name; every other URI is left out.
std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris);

}  // namespace ardel::framework
