/*
 * `mutex_` guards the flag and the queue only briefly; the lock that callers hold is `locked_`,
 * which stays true while ownership passes from holder to waiter.
 */
#include "async/fifo_mutex.hpp"

#include <algorithm>

namespace tarvo::conn {

void FifoLock::release() {
    // Clearing the pointer first makes a second release do nothing.
    if (FifoMutex* m = std::exchange(mutex_, nullptr)) m->unlock();
}

FifoLock FifoMutex::try_lock() {
    std::lock_guard guard(mutex_);
    if (locked_) return FifoLock();
    locked_ = true;
    return FifoLock(this);
}

std::size_t FifoMutex::waiting() const {
    std::lock_guard guard(mutex_);
    return waiters_.size();
}

bool FifoMutex::enqueue(std::shared_ptr<Waiter> waiter) {
    std::lock_guard guard(mutex_);
    if (!locked_) {
        locked_ = true;
        return false;
    }
    waiters_.push_back(std::move(waiter));
    return true;
}

// True leaves the caller to complete the waiter; false means unlock() already took it, so no wait
// completes twice.
bool FifoMutex::cancel(const Waiter* waiter) {
    std::lock_guard guard(mutex_);
    const auto it = std::find_if(waiters_.begin(), waiters_.end(),
                                 [&](const auto& w) { return w.get() == waiter; });
    if (it == waiters_.end()) return false;
    waiters_.erase(it);
    return true;
}

void FifoMutex::unlock() {
    // Completed after the guard ends, since a FifoLock dropped on the way calls unlock() and locks
    // `mutex_` again.
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard guard(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    // The lock stays taken: it passes to the first waiter.
    next->complete({}, FifoLock(this));
}

}  // namespace tarvo::conn
