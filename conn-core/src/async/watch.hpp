#pragma once
// Watch cell: one value that a sender replaces and receivers wait on. A receiver is woken by
// every new value and by the sender going away. Any thread.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <utility>

#include "async/wait_set.hpp"

namespace tarvo::conn::async {

namespace detail {
template <class T>
struct WatchState {
    explicit WatchState(T v) : value(std::move(v)) {}
    std::shared_ptr<WaitSet> waits = std::make_shared<WaitSet>();
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    std::size_t receivers = 0;
};
}  // namespace detail

template <class T>
class WatchSender {
public:
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            close();
            s_ = std::move(other.s_);
        }
        return *this;
    }
    ~WatchSender() { close(); }

    // Stores a new value and wakes the receivers.
    void send(T value) {
        std::lock_guard lock(s_->waits->mutex);
        s_->value = std::move(value);
        ++s_->version;
        s_->waits->wake_all();
    }
    explicit operator bool() const { return s_ != nullptr; }
    bool has_receivers() const {
        std::lock_guard lock(s_->waits->mutex);
        return s_->receivers > 0;
    }
    T value() const {
        std::lock_guard lock(s_->waits->mutex);
        return s_->value;
    }

private:
    void close() {
        if (!s_) return;
        std::lock_guard lock(s_->waits->mutex);
        s_->sender_alive = false;
        s_->waits->wake_all();
    }
    std::shared_ptr<detail::WatchState<T>> s_;
};

template <class T>
class WatchReceiver {
public:
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {
        std::lock_guard lock(s_->waits->mutex);
        ++s_->receivers;
        seen_ = s_->version;
    }
    WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.s_) { seen_ = other.seen_; }
    WatchReceiver(WatchReceiver&& other) noexcept : s_(std::move(other.s_)), seen_(other.seen_) {}
    WatchReceiver& operator=(const WatchReceiver&) = delete;
    WatchReceiver& operator=(WatchReceiver&&) = delete;
    ~WatchReceiver() {
        if (!s_) return;
        std::lock_guard lock(s_->waits->mutex);
        --s_->receivers;
    }

    // A value not yet seen is stored, or the sender is gone.
    bool has_changed() const {
        std::lock_guard lock(s_->waits->mutex);
        return s_->version != seen_ || !s_->sender_alive;
    }
    bool sender_alive() const {
        std::lock_guard lock(s_->waits->mutex);
        return s_->sender_alive;
    }
    // Waits for a value not yet seen and marks it seen: true; or for the sender to go: false.
    boost::asio::awaitable<bool> changed() {
        auto s = s_;
        std::uint64_t seen = seen_;
        auto ready = [s, seen] { return s->version != seen || !s->sender_alive; };
        co_await WaitSet::wait(*s->waits, std::move(ready));
        std::lock_guard lock(s->waits->mutex);
        if (s->version == seen_) co_return false;
        seen_ = s->version;
        co_return true;
    }
    // The current value; marks it seen.
    T borrow_and_update() {
        std::lock_guard lock(s_->waits->mutex);
        seen_ = s_->version;
        return s_->value;
    }

private:
    std::shared_ptr<detail::WatchState<T>> s_;
    std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
    auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return {WatchSender<T>(s), WatchReceiver<T>(s)};
}

}  // namespace tarvo::conn::async
