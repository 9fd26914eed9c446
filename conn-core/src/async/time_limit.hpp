#pragma once
// Time limits around a wait: the wait is abandoned (cancelled) when the limit passes first.
// Any thread.
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>

namespace tarvo::conn::async {

using Clock = std::chrono::steady_clock;

namespace detail {
struct KeepOpen {
    void operator()() const {}
};
// Waits until `deadline`; unless cancelled first, marks the wait as expired and then abandons it.
template <class Abandon>
boost::asio::awaitable<void> expire_at(Clock::time_point deadline, std::atomic<bool>& expired,
                                       Abandon abandon) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    expired.store(true);
    abandon();
}

}  // namespace detail

// The wait's value, or none when `deadline` came first. When it does, `abandon` runs before the
// wait is cancelled: it may close the I/O objects the wait uses, so that a wait that cannot be
// cancelled ends too. Once the deadline has passed the answer is none, whatever the abandoned
// wait then reports (closing its socket makes it fail, and that failure may come in first).
template <class T, class Abandon = detail::KeepOpen>
boost::asio::awaitable<std::optional<T>> with_deadline(boost::asio::awaitable<T> wait,
                                                       Clock::time_point deadline,
                                                       Abandon abandon = {}) {
    using namespace boost::asio::experimental::awaitable_operators;
    std::atomic<bool> expired{false};  // outlives both branches: the race waits for them
    auto r = co_await (std::move(wait) || detail::expire_at(deadline, expired, std::move(abandon)));
    if (r.index() == 0 && !expired.load()) co_return std::optional<T>(std::move(std::get<0>(r)));
    co_return std::nullopt;
}

// True when the wait finished before `deadline`.
template <class Abandon = detail::KeepOpen>
boost::asio::awaitable<bool> with_deadline(boost::asio::awaitable<void> wait,
                                           Clock::time_point deadline, Abandon abandon = {}) {
    using namespace boost::asio::experimental::awaitable_operators;
    std::atomic<bool> expired{false};
    auto r = co_await (std::move(wait) || detail::expire_at(deadline, expired, std::move(abandon)));
    co_return r.index() == 0 && !expired.load();
}

template <class T, class Abandon = detail::KeepOpen>
auto with_time_limit(boost::asio::awaitable<T> wait, Clock::duration limit, Abandon abandon = {}) {
    return with_deadline(std::move(wait), Clock::now() + limit, std::move(abandon));
}

}  // namespace tarvo::conn::async
