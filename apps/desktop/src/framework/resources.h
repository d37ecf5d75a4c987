// The native objects that pages hold by number (menus, downloaded updates), released by the
// page with resource.close.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace ardel::framework {

using ResourceId = std::uint32_t;

class Resource {
  public:
    virtual ~Resource() = default;
};

// Thread-safe table of native objects; numbers start at 1 and are never reused.
class Resources {
  public:
    ResourceId add(std::shared_ptr<Resource> resource) {
        std::lock_guard lock(mutex_);
        ResourceId id = next_++;
        held_[id] = std::move(resource);
        return id;
    }

    // The object held as `id` when it is of type T, else nullptr.
    template <class T>
    std::shared_ptr<T> get(ResourceId id) const {
        std::lock_guard lock(mutex_);
        auto it = held_.find(id);
        return it == held_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    }

    // Releases `id`; false when nothing is held under it.
    bool close(ResourceId id) {
        std::lock_guard lock(mutex_);
        return held_.erase(id) > 0;
    }

  private:
    mutable std::mutex mutex_;
    std::map<ResourceId, std::shared_ptr<Resource>> held_;
    ResourceId next_ = 1;
};

}  // namespace ardel::framework
