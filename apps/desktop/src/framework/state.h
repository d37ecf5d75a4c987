// The application's shared state: one value per type, registered once and looked up by type.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace ardel::framework {

// Thread-safe registry of shared values. A value lives as long as the registry or the last
// holder of its pointer, whichever is later.
class StateRegistry {
  public:
    // Registers `value` as the one value of type T, replacing an earlier one.
    template <class T>
    void put(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        values_[std::type_index(typeid(T))] = std::move(value);
    }

    // The registered value of type T, or nullptr when none was registered.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace ardel::framework
