// The shell's start-up hook: title, launch inputs and the launch log.
#include "main/setup_app.h"

#include <memory>

#include "main/launch_inputs.h"
#include "main/second_start.h"

namespace ardel::desktop {

void setup_app(framework::AppHandle& app) {
    if (app.has_window("main")) {
        // A refused title change leaves the configured title; start-up goes on.
        (void)app.set_title("main", "Ardel v" + app.package_version());
    }

    const std::vector<std::string> arguments = app.process_arguments();
    std::vector<std::string> pdfs = pdf_arguments(arguments);
    app.state().put(std::make_shared<PendingDeepLink>(first_deep_link(arguments)));
    // Subscribed only now, so that PendingDeepLink exists before any link can arrive. The
    // application outlives every delivery.
    app.listen_deep_links([&app](std::string_view payload) { on_deep_link_urls(app, payload); });

    auto env = [&app](const char* name) { return app.env(name); };
    if (auto folder = launch_log_folder(env)) {
        // The log is a diagnostic aid only: a folder that is missing or not writable skips it.
        (void)write_launch_log(*folder, launch_log_text(arguments, pdfs));
    }

    app.state().put(std::make_shared<LaunchFiles>(std::move(pdfs)));
}

}  // namespace ardel::desktop
