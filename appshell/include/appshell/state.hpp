#pragma once
// Typed registry of process-wide shared state: each object is registered once, never
// replaced, and looked up by its type. Registration happens on the main thread while the
// application is built or in its setup step; lookups are safe from any thread afterwards.
#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tarvo::appshell {

class StateRegistry {
public:
    // Registers `value` under its type. Answers false (and keeps the first) when that type
    // is already registered.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return entries_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered object of type T, or null when none is registered.
    template <typename T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(std::type_index(typeid(T)));
        if (it == entries_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> entries_;
};

}  // namespace tarvo::appshell
