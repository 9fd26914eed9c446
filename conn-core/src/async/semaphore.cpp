/*
 * Keeps the free count under the wait set's own mutex, so a permit given back cannot slip
 * unnoticed between a waiter's check and its parking.
 */
#include "async/semaphore.hpp"

namespace tarvo::conn::async {

CountingSemaphore::Permit& CountingSemaphore::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
    }
    return *this;
}

void CountingSemaphore::Permit::release() {
    // Emptying `owner_` first makes a repeated release do nothing; the local pointer keeps the
    // semaphore alive through give_back().
    if (auto owner = std::move(owner_)) owner->give_back();
}

std::shared_ptr<CountingSemaphore> CountingSemaphore::create(std::size_t permits) {
    return std::shared_ptr<CountingSemaphore>(new CountingSemaphore(permits));
}

std::optional<CountingSemaphore::Permit> CountingSemaphore::try_acquire() {
    std::lock_guard lock(waits_->mutex);
    if (free_ == 0) return std::nullopt;
    --free_;
    return Permit(shared_from_this());
}

boost::asio::awaitable<void> CountingSemaphore::available() {
    auto self = shared_from_this();
    auto ready = [self] { return self->free_ > 0; };
    co_await WaitSet::wait(*waits_, std::move(ready));
}

boost::asio::awaitable<CountingSemaphore::Permit> CountingSemaphore::acquire() {
    auto self = shared_from_this();
    // A wake-up reserves nothing: with one permit freed and three tasks waiting, all three wake,
    // at most one takes it and the others wait again.
    for (;;) {
        if (auto permit = try_acquire()) co_return std::move(*permit);
        co_await available();
    }
}

std::size_t CountingSemaphore::available_permits() const {
    std::lock_guard lock(waits_->mutex);
    return free_;
}

void CountingSemaphore::give_back() {
    std::lock_guard lock(waits_->mutex);
    ++free_;
    waits_->wake_all();
}

}  // namespace tarvo::conn::async
