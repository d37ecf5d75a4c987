// The hand-over of a second start to the running instance.
#include "main/second_start.h"

#include "ardel/url.h"
#include "main/launch_inputs.h"

namespace ardel::desktop {

void on_second_instance(framework::AppHandle& app, std::vector<std::string> arguments,
                        const std::string& /*cwd*/) {
    emit_open_pdf(app, pdf_arguments(arguments));
    if (auto link = first_deep_link(arguments)) handle_deep_link(app, std::move(*link));
    if (app.has_window("main")) app.focus("main");
}

void emit_open_pdf(framework::AppHandle& app, std::vector<std::string> paths) {
    if (paths.empty()) return;
    app.emit("open-pdf", nlohmann::json(std::move(paths)));
}

void handle_deep_link(framework::AppHandle& app, std::string link) {
    // Stored before it is sent, so a page that reacts to the event and then takes the
    // pending link finds this one.
    if (auto pending = app.state().get<PendingDeepLink>()) (void)pending->replace(link);
    app.emit("open-share-link", nlohmann::json(std::move(link)));
}

void on_deep_link_urls(framework::AppHandle& app, std::string_view payload) {
    // Parsed without exceptions: text that is not JSON, or has more than white space after
    // the array, comes back discarded.
    const nlohmann::json links = nlohmann::json::parse(payload, nullptr, false);
    if (!links.is_array()) return;
    std::vector<std::string> serialized;
    serialized.reserve(links.size());
    for (const nlohmann::json& link : links) {
        if (!link.is_string()) return;
        auto url = ardel::url::parse(link.get_ref<const std::string&>());
        if (!url) return;
        serialized.push_back(url->serialize());
    }
    // Only a payload that is good throughout is acted on.
    for (std::string& link : serialized) handle_deep_link(app, std::move(link));
}

}  // namespace ardel::desktop
