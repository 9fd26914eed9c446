#pragma once
// Unbounded first-in-first-out queue with many senders and one receiver. Values sent after the
// receiver is gone are dropped at once. Any thread.
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "async/wait_set.hpp"

namespace tarvo::conn::async {

namespace detail {
template <class T>
struct QueueState {
    std::shared_ptr<WaitSet> waits = std::make_shared<WaitSet>();
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class MpscSender {
public:
    explicit MpscSender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {
        std::lock_guard lock(s_->waits->mutex);
        ++s_->senders;
    }
    MpscSender(const MpscSender& other) : MpscSender(other.s_) {}
    MpscSender(MpscSender&& other) noexcept : s_(std::move(other.s_)) {}
    MpscSender& operator=(const MpscSender&) = delete;
    MpscSender& operator=(MpscSender&&) = delete;
    ~MpscSender() {
        if (!s_) return;
        std::lock_guard lock(s_->waits->mutex);
        if (--s_->senders == 0) s_->waits->wake_all();
    }

    // Appends the value; false (and the value dropped) when the receiver is gone.
    bool send(T value) {
        {
            std::lock_guard lock(s_->waits->mutex);
            if (s_->receiver_alive) {
                s_->items.push_back(std::move(value));
                s_->waits->wake_all();
                return true;
            }
        }
        return false;  // `value` is dropped here, outside the lock
    }

private:
    std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class MpscReceiver {
public:
    explicit MpscReceiver(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
    MpscReceiver(MpscReceiver&&) noexcept = default;
    MpscReceiver& operator=(MpscReceiver&&) = delete;
    MpscReceiver(const MpscReceiver&) = delete;
    ~MpscReceiver() {
        if (!s_) return;
        std::deque<T> dropped;
        std::lock_guard lock(s_->waits->mutex);
        s_->receiver_alive = false;
        dropped.swap(s_->items);
    }

    std::optional<T> try_receive() {
        std::lock_guard lock(s_->waits->mutex);
        if (s_->items.empty()) return std::nullopt;
        T value = std::move(s_->items.front());
        s_->items.pop_front();
        return value;
    }
    // Completes when a value is queued or every sender is gone; takes nothing.
    boost::asio::awaitable<void> ready() {
        auto s = s_;
        auto ready = [s] { return !s->items.empty() || s->senders == 0; };
        co_await WaitSet::wait(*s->waits, std::move(ready));
    }
    // The next value, or none once the queue is empty and every sender is gone.
    boost::asio::awaitable<std::optional<T>> receive() {
        for (;;) {
            if (auto value = try_receive()) co_return value;
            if (closed()) co_return std::nullopt;
            co_await ready();
        }
    }
    bool closed() const {
        std::lock_guard lock(s_->waits->mutex);
        return s_->items.empty() && s_->senders == 0;
    }

private:
    std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
std::pair<MpscSender<T>, MpscReceiver<T>> make_mpsc() {
    auto s = std::make_shared<detail::QueueState<T>>();
    return {MpscSender<T>(s), MpscReceiver<T>(s)};
}

}  // namespace tarvo::conn::async
