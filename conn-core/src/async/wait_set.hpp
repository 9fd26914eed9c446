#pragma once
// The suspension point shared by the async building blocks: a task waits until a condition on
// its owner's state holds; whoever changes that state wakes the waiters, which check again.
// Any thread; the owner's state is guarded by `mutex`.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarvo::conn::async {

class WaitSet : public std::enable_shared_from_this<WaitSet> {
public:
    // Guards the owner's state and the list of waiters.
    std::mutex mutex;

    // Completes once `ready()` is true. `ready` runs with `mutex` held, at the call and after
    // each wake-up. A cancelled wait ends with operation_aborted and changes nothing. The caller
    // keeps `set` alive until the wait ends.
    //
    // GCC 12 destroys a closure or aggregate temporary inside a co_await expression twice: callers
    // name the predicate first and pass it with std::move.
    template <class Ready>
    static boost::asio::awaitable<void> wait(WaitSet& set, Ready ready) {
        for (;;) {
            {
                std::lock_guard lock(set.mutex);
                if (ready()) co_return;
            }
            co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(boost::system::error_code)>(
                ParkInitiation<Ready>{&set, &ready}, boost::asio::use_awaitable);
        }
    }

    // Wakes every waiter. Call with `mutex` held, after changing the state.
    void wake_all() {
        std::vector<Waiter> woken;
        woken.swap(waiters_);
        for (auto& w : woken) w.wake({});
    }

private:
    using Wake = std::move_only_function<void(boost::system::error_code)>;
    struct Waiter {
        std::uint64_t id;
        Wake wake;
    };

    struct Canceller {
        std::weak_ptr<WaitSet> set;
        std::uint64_t id;
        void operator()(boost::asio::cancellation_type type) const {
            if ((type & (boost::asio::cancellation_type::terminal |
                         boost::asio::cancellation_type::partial |
                         boost::asio::cancellation_type::total)) ==
                boost::asio::cancellation_type::none) {
                return;
            }
            auto owner = set.lock();
            if (!owner) return;
            std::lock_guard lock(owner->mutex);
            for (auto it = owner->waiters_.begin(); it != owner->waiters_.end(); ++it) {
                if (it->id == id) {
                    Wake wake = std::move(it->wake);
                    owner->waiters_.erase(it);
                    wake(boost::asio::error::operation_aborted);
                    return;
                }
            }
        }
    };

    // Runs the handler later on its own executor, keeping that executor busy until then.
    template <class Handler>
    static Wake make_wake(Handler handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        auto work = boost::asio::make_work_guard(executor);
        return [handler = std::move(handler),
                work = std::move(work)](boost::system::error_code ec) mutable {
            auto executor = work.get_executor();
            boost::asio::post(
                executor, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
            work.reset();
        };
    }

    template <class Ready>
    struct ParkInitiation {
        WaitSet* set;
        Ready* ready;
        template <class Handler>
        void operator()(Handler handler) const {
            set->park(std::move(handler), *ready);
        }
    };

    template <class Handler, class Ready>
    void park(Handler handler, Ready& ready) {
        std::lock_guard lock(mutex);
        if (ready()) {
            make_wake(std::move(handler))({});
            return;
        }
        std::uint64_t id = next_id_++;
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<Canceller>(weak_from_this(), id);
        waiters_.push_back(Waiter{id, make_wake(std::move(handler))});
    }

    std::vector<Waiter> waiters_;
    std::uint64_t next_id_ = 0;
};

}  // namespace tarvo::conn::async
