// The shell's start-up hook.
#pragma once

#include "framework/app_handle.h"

namespace ardel::desktop {

// Runs once on the main thread when the loop is first ready and the main window exists:
// titles the window "Ardel v" and the version, reads the process arguments, registers
// PendingDeepLink with the first deep link, subscribes on_deep_link_urls to the deep-link
// facility's new links, rewrites the launch log and registers
// LaunchFiles with the PDF arguments. Every step is best-effort; the hook cannot fail.
void setup_app(framework::AppHandle& app);

}  // namespace ardel::desktop
