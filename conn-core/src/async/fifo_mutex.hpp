#pragma once
// An asynchronous mutual-exclusion lock on Asio: at most one holder; a task that asks
// while it is held is suspended (its thread is not blocked) and served in the order of
// asking. Ownership passes straight from the releasing holder to the first waiter, so
// nobody overtakes the queue. A wait that is cancelled leaves the queue; a grant whose
// task is gone before it resumes releases the lock again. Usable from any thread.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace tarvo::conn {

class FifoMutex;

// The held lock; released when dropped. Move-only.
class FifoLock {
public:
    FifoLock() = default;
    FifoLock(FifoLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    FifoLock& operator=(FifoLock&& other) noexcept {
        if (this != &other) {
            release();
            mutex_ = std::exchange(other.mutex_, nullptr);
        }
        return *this;
    }
    FifoLock(const FifoLock&) = delete;
    FifoLock& operator=(const FifoLock&) = delete;
    ~FifoLock() { release(); }

    bool owns_lock() const { return mutex_ != nullptr; }
    void release();

private:
    friend class FifoMutex;
    explicit FifoLock(FifoMutex* mutex) : mutex_(mutex) {}
    FifoMutex* mutex_ = nullptr;
};

class FifoMutex {
public:
    FifoMutex() = default;
    FifoMutex(const FifoMutex&) = delete;
    FifoMutex& operator=(const FifoMutex&) = delete;
    // Must outlive every FifoLock and every wait on it.
    ~FifoMutex() = default;

    // Takes the lock at once when it is free and nobody waits.
    FifoLock try_lock();

    // Waits for the lock. Completes with (error_code, FifoLock): success and the held
    // lock, or operation_aborted when the wait was cancelled (the lock is not held).
    template <class CompletionToken>
    auto async_lock(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken,
                                           void(boost::system::error_code, FifoLock)>(
            [this](auto handler) { initiate(std::move(handler)); }, token);
    }

    // In a coroutine: the held lock. A cancelled wait ends the coroutine the way every
    // cancelled Asio wait does under use_awaitable (operation_aborted).
    boost::asio::awaitable<FifoLock> lock() { return async_lock(boost::asio::use_awaitable); }

    // How many tasks wait now; for tests and diagnostics.
    std::size_t waiting() const;

private:
    friend class FifoLock;

    struct Waiter {
        virtual ~Waiter() = default;
        // Completes the wait on the waiter's executor; never inline.
        virtual void complete(boost::system::error_code ec, FifoLock lock) = 0;
    };

    template <class Handler>
    struct WaiterFor;

    template <class Handler>
    void initiate(Handler handler);

    void unlock();
    // Queues a waiter, or answers false when the lock was free and is now taken.
    bool enqueue(std::shared_ptr<Waiter> waiter);
    // Takes a waiter out of the queue when it is still there.
    bool cancel(const Waiter* waiter);

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::list<std::shared_ptr<Waiter>> waiters_;
};

template <class Handler>
struct FifoMutex::WaiterFor final : FifoMutex::Waiter,
                                    std::enable_shared_from_this<WaiterFor<Handler>> {
    explicit WaiterFor(Handler h)
        : handler(std::move(h)),
          work(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                   boost::asio::execution::outstanding_work.tracked)) {}

    void complete(boost::system::error_code ec, FifoLock lock) override {
        auto self = this->shared_from_this();
        auto executor = work;
        // The lock rides along in the posted function: when that function is destroyed
        // without running (its executor shut down), the lock is released, not lost.
        boost::asio::post(executor, [self, ec, lock = std::move(lock)]() mutable {
            auto slot = boost::asio::get_associated_cancellation_slot(self->handler);
            if (slot.is_connected()) slot.clear();
            auto h = std::move(self->handler);
            std::move(h)(ec, std::move(lock));
        });
    }

    Handler handler;
    std::decay_t<decltype(boost::asio::prefer(
        std::declval<boost::asio::associated_executor_t<Handler>>(),
        boost::asio::execution::outstanding_work.tracked))>
        work;
};

template <class Handler>
void FifoMutex::initiate(Handler handler) {
    auto waiter = std::make_shared<WaiterFor<Handler>>(std::move(handler));
    // The slot is set before the waiter can be granted: a grant clears it on the
    // waiter's executor, which must find it already assigned.
    auto slot = boost::asio::get_associated_cancellation_slot(waiter->handler);
    if (slot.is_connected()) {
        std::weak_ptr<WaiterFor<Handler>> weak = waiter;
        slot.assign([this, weak](boost::asio::cancellation_type type) {
            if ((type & (boost::asio::cancellation_type::terminal |
                         boost::asio::cancellation_type::partial |
                         boost::asio::cancellation_type::total)) ==
                boost::asio::cancellation_type::none) {
                return;
            }
            auto w = weak.lock();
            if (w && cancel(w.get())) {
                w->complete(boost::asio::error::operation_aborted, FifoLock());
            }
        });
    }
    if (!enqueue(waiter)) waiter->complete({}, FifoLock(this));
}

}  // namespace tarvo::conn
