// The deep-link facility: links that reach the running application through GApplication's
// open path (D-Bus activation's Open, `gapplication launch` with URIs) are announced to the
// subscribers as the new-links event. Local files that come the same way are no links: they
// go the way of a later start's arguments.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::framework {

// The subscribers of the new-links event. Subscribing and announcing may happen on any thread.
class DeepLinkListeners {
  public:
    using Listener = std::function<void(std::string_view payload)>;

    void subscribe(Listener listener);

    // Hands `payload` to every subscriber, in the order they subscribed. A link that arrives
    // before anyone subscribed is not kept.
    void announce(std::string_view payload);

  private:
    std::mutex mutex_;
    std::vector<Listener> listeners_;
};

// The new-links payload: a JSON array of the URIs as text. Bytes that are not UTF-8 become
// U+FFFD, so that the array is always valid JSON.
std::string new_links_payload(const std::vector<std::string>& uris);

// What GApplication's "open" signal carries, sorted: local files ("file:" URIs, which the
// desktop sends for drawings opened with the program) as paths, and every other URI, in order.
struct OpenedFiles {
    std::vector<std::string> paths;
    std::vector<std::string> links;
};
OpenedFiles sort_opened_files(GFile** files, gint count);

}  // namespace ardel::framework
