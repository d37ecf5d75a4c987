// A fake of the framework's narrow interface: records what the shell asks of it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/app_handle.h"

namespace ardel::desktop::testing {

// A recorded emit; the defaulted equality lets tests compare whole event lists.
struct SentEvent {
    std::string name;
    nlohmann::json payload;
    bool operator==(const SentEvent&) const = default;
};

// The public fields before `titles` are inputs a test sets; the ones after record what the code
// under test asked for.
class FakeApp final : public framework::AppHandle {
  public:
    std::string version = "0.8.3";
    std::vector<std::string> arguments = {"/usr/bin/ardel"};
    std::map<std::string, std::string> environment;
    std::vector<std::string> window_labels = {"main"};
    // When true, set_title fails even for a known window.
    bool refuse_titles = false;

    std::map<std::string, std::string> titles;
    std::vector<SentEvent> events;
    std::vector<std::string> focus_requests;
    framework::StateRegistry registry;
    std::vector<std::function<void(std::string_view)>> deep_link_listeners;
    // Incremented by each spawn, so tests can tell a task was started.
    int spawned = 0;

    // A dialog waiting for the test: calling `done` with a path or nullopt answers it as a user
    // would.
    struct OpenDialog {
        framework::FileDialog dialog;
        std::move_only_function<void(std::optional<std::string>)> done;
    };
    std::vector<OpenDialog> dialogs;

    std::string package_version() const override { return version; }
    void emit(std::string_view name, const nlohmann::json& payload) override {
        events.push_back({std::string(name), payload});
    }
    bool has_window(std::string_view label) const override {
        for (const auto& known : window_labels)
            if (known == label) return true;
        return false;
    }
    std::expected<void, std::string> set_title(std::string_view label,
                                               std::string_view title) override {
        // A title is recorded only for a known label and when titles are not refused; both
        // failures return the same "refused" text.
        if (!has_window(label) || refuse_titles) return std::unexpected(std::string("refused"));
        titles[std::string(label)] = std::string(title);
        return {};
    }
    void focus(std::string_view label) override { focus_requests.emplace_back(label); }
    std::vector<std::string> process_arguments() const override { return arguments; }
    std::optional<std::string> env(std::string_view name) const override {
        auto it = environment.find(std::string(name));
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }
    void listen_deep_links(std::function<void(std::string_view)> listener) override {
        deep_link_listeners.push_back(std::move(listener));
    }
    // Raises the deep-link facility's new-links event with `payload`.
    void deliver_deep_links(std::string_view payload) {
        // Calls every registered listener, in the order they registered, with the same payload.
        for (auto& listener : deep_link_listeners) listener(payload);
    }
    framework::StateRegistry& state() override { return registry; }
    // Work for the pool runs at once, on the calling thread.
    void spawn(std::move_only_function<void()> work) override {
        // Counted before the work runs, and the work runs synchronously, so anything it answers is
        // visible when spawn returns.
        ++spawned;
        work();
    }
    // Dialogs stay open until the test answers them through `dialogs`.
    void show_file_dialog(framework::FileDialog dialog,
                          std::move_only_function<void(std::optional<std::string>)> done) override {
        // The dialog and its completion are stored, never called, until a test answers them.
        dialogs.push_back({std::move(dialog), std::move(done)});
    }
};

// A reply channel that keeps the one answer it was given.
class CapturedReply final : public framework::ReplySender {
  public:
    // Keeps a reference, so the slot must outlive this sender.
    explicit CapturedReply(std::optional<framework::CommandReply>& slot) : slot_(slot) {}
    // A second send would replace the first answer rather than keep both.
    void send(framework::CommandReply reply) override { slot_.emplace(std::move(reply)); }

  private:
    std::optional<framework::CommandReply>& slot_;
};

}  // namespace ardel::desktop::testing
