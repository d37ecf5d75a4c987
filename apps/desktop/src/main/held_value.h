// A value held for the front end behind its own lock, with the failed mark of a lock whose
// holder ended abnormally while holding it.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace ardel::desktop {

// An optional value behind a lock. A holder that leaves by an exception while holding the
// lock sets the failed mark: the lock stays usable, but the value may be half-written, so
// take() then answers as if it were absent and replace() leaves it alone.
template <class T>
class HeldValue {
  public:
    explicit HeldValue(std::optional<T> value = std::nullopt) : value_(std::move(value)) {}

    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;

    // Exclusive access for as long as the guard lives.
    class Guard {
      public:
        explicit Guard(HeldValue& owner)
            : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        ~Guard() {
            // Leaving by an exception thrown while the lock was held marks it.
            if (std::uncaught_exceptions() > exceptions_) owner_.failed_ = true;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        std::optional<T>& value() { return owner_.value_; }
        bool failed() const { return owner_.failed_; }

      private:
        HeldValue& owner_;
        std::lock_guard<std::mutex> lock_;
        int exceptions_;
    };

    Guard lock() { return Guard(*this); }

    // Moves the value out, leaving it absent. Nothing when it is absent or the lock carries
    // the failed mark (the value then stays where it is).
    std::optional<T> take() {
        Guard guard(*this);
        if (guard.failed()) return std::nullopt;
        return std::exchange(guard.value(), std::nullopt);
    }

    // Replaces the value unless the lock carries the failed mark; says whether it did.
    bool replace(T value) {
        Guard guard(*this);
        if (guard.failed()) return false;
        guard.value() = std::move(value);
        return true;
    }

  private:
    std::mutex mutex_;
    std::optional<T> value_;
    bool failed_ = false;
};

}  // namespace ardel::desktop
