// The deep-link facility's new-links event.
#include "framework/deep_link.h"

#include <nlohmann/json.hpp>

#include "framework/gobject_ptr.h"

namespace ardel::framework {

// Subscribers are kept in subscription order and never removed; subscribing the same function
// twice makes it run twice per announcement.
void DeepLinkListeners::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void DeepLinkListeners::announce(std::string_view payload) {
    std::vector<Listener> listeners;
    {
        // Called outside the lock, so that a listener may subscribe another one.
        std::lock_guard lock(mutex_);
        // The list is copied while the lock is held. A listener added during the loop below is not
        // called for this payload, only for later ones.
        listeners = listeners_;
    }
    for (const Listener& listener : listeners) listener(payload);
}

std::string new_links_payload(const std::vector<std::string>& uris) {
    return nlohmann::json(uris).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

OpenedFiles sort_opened_files(GFile** files, gint count) {
    OpenedFiles sorted;
    for (gint i = 0; i < count; ++i) {
        if (g_file_has_uri_scheme(files[i], "file")) {
            // A "file:" URI that gives no local path falls through and is kept as a link.
            if (GCharPtr path(g_file_get_path(files[i])); path) {
                sorted.paths.emplace_back(path.get());
                continue;
            }
        }
        GCharPtr uri(g_file_get_uri(files[i]));
        if (uri) sorted.links.emplace_back(uri.get());
    }
    return sorted;
}

}  // namespace ardel::framework
