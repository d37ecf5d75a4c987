// Channels: messages that native work sends to one page while a call goes on (the updater's
// download notices). Each waits under its window and channel number until the page takes it
// with channel.fetch, which the page does when told by the channel script.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "framework/bridge.h"

namespace ardel::framework {

class Channels {
  public:
    void push(const std::string& window, std::uint32_t id, nlohmann::json message) {
        std::lock_guard lock(mutex_);
        waiting_[{window, id}].push_back(std::move(message));
    }

    // The messages waiting on the channel, in the order sent; the channel is then empty.
    std::vector<nlohmann::json> take(const std::string& window, std::uint32_t id) {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find({window, id});
        if (it == waiting_.end()) return {};
        auto messages = std::move(it->second);
        waiting_.erase(it);
        return messages;
    }

    // Drops every message waiting for the window's page (a new page has replaced it).
    void drop(const std::string& window) {
        std::lock_guard lock(mutex_);
        std::erase_if(waiting_, [&](const auto& item) { return item.first.first == window; });
    }

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::uint32_t>, std::vector<nlohmann::json>> waiting_;
};

// The script that tells the page that channel `id` has messages to fetch.
inline std::string channel_script(std::uint32_t id) {
    return "window.__ARDEL_INTERNALS__&&window.__ARDEL_INTERNALS__.channelReady(" +
           std::to_string(id) + ");";
}

}  // namespace ardel::framework
