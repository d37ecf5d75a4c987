// What a second start of the program hands over: its drawings as the open-pdf event, its first
// deep link as the pending link and the open-share-link event, and a focus request; and the
// links that the deep-link facility delivers later.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"

namespace ardel::desktop {

// The second-start callback: sends open-pdf for the PDF arguments, hands the first deep link
// to handle_deep_link, then asks the main window for the input focus. The working folder is
// not used: paths are passed on exactly as typed.
void on_second_instance(framework::AppHandle& app, std::vector<std::string> arguments,
                        const std::string& cwd);

// Sends open-pdf with `paths`, unless the list is empty.
void emit_open_pdf(framework::AppHandle& app, std::vector<std::string> paths);

// Stores `link` as the pending deep link (unless PendingDeepLink is not registered yet or its
// lock carries the failed mark), then sends open-share-link with it.
void handle_deep_link(framework::AppHandle& app, std::string link);

// The deep-link facility's new-links listener. `payload` must be a JSON array whose every
// element is a string that parses as an absolute URL; then each URL's serialization goes to
// handle_deep_link, in order. Any other payload is dropped whole: nothing is stored or sent.
void on_deep_link_urls(framework::AppHandle& app, std::string_view payload);

}  // namespace ardel::desktop
