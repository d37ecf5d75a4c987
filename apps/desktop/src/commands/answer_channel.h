// A channel for one answer between two threads: the sending end offers a value at most once,
// the receiving end learns either the value or that the sender went away without one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ardel::desktop {

template <class T>
class AnswerChannel {
    struct Shared {
        std::mutex mutex;
        std::optional<T> value;
        bool closed = false;  // the sender has answered or gone
        bool receiver_gone = false;
        std::move_only_function<void(std::optional<T>)> on_answer;
    };

  public:
    class Sender;
    class Receiver;

    // A new channel's two ends.
    static std::pair<Sender, Receiver> open() {
        auto shared = std::make_shared<Shared>();
        return {Sender(shared), Receiver(shared)};
    }

    class Sender {
      public:
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) = delete;
        // A sender that goes without answering closes the channel: the receiver learns of it.
        ~Sender() { close(std::nullopt); }

        // Offers the answer without waiting. False when the receiving end is gone, and the
        // answer is dropped; false also for a second offer.
        bool offer(T value) { return close(std::move(value)); }

      private:
        bool close(std::optional<T> value) {
            if (!shared_) return false;
            auto shared = std::exchange(shared_, nullptr);
            std::unique_lock lock(shared->mutex);
            if (shared->closed) return false;
            shared->closed = true;
            if (shared->receiver_gone) return false;
            bool delivered = value.has_value();
            if (!shared->on_answer) {
                shared->value = std::move(value);
                return delivered;
            }
            auto on_answer = std::move(shared->on_answer);
            lock.unlock();
            on_answer(std::move(value));
            return delivered;
        }
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
      public:
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) = delete;
        ~Receiver() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            if (!shared_->on_answer) shared_->receiver_gone = true;
        }

        // Waits for the answer without holding a thread: `on_answer` runs once, on the
        // sender's thread (or here, when the answer is already in), with the value, or with
        // nothing when the sender went away without one. Consumes the receiving end.
        void receive(std::move_only_function<void(std::optional<T>)> on_answer) && {
            auto shared = std::exchange(shared_, nullptr);
            std::unique_lock lock(shared->mutex);
            if (!shared->closed) {
                shared->on_answer = std::move(on_answer);
                return;
            }
            std::optional<T> value = std::move(shared->value);
            lock.unlock();
            on_answer(std::move(value));
        }

      private:
        std::shared_ptr<Shared> shared_;
    };
};

}  // namespace ardel::desktop
