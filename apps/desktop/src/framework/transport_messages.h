// The shared-memory transport of command calls: WebKit user messages between the web-process
// extension and the program, carrying sealed memfds for arguments and binary answers.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/call_route.h"

namespace ardel::framework {

// The folder that holds the web-process extension beside the program file, when it is there.
std::optional<std::string> call_extension_folder();

// Lets the web processes of `context` load the extension from `folder`; must run before the
// first webview of the context exists.
void use_call_extension(WebKitWebContext* context, const std::string& folder);

// Receives one call that arrived from `view`'s web process; the origin is the receiver's to
// take from the view.
using CallSink = std::function<void(WebKitWebView* view, std::string name, PayloadReader read,
                                    std::unique_ptr<ReplySender> reply)>;

// Answers the command calls that `view`'s pages send as user messages.
void accept_call_messages(WebKitWebView* view, CallSink sink);

}  // namespace ardel::framework
