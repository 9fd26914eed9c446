#pragma once
// Races one coroutine against a timer: the operation's result, or none when the time ran
// out first (the operation is then cancelled and awaited to its end).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

namespace tarvo::conn {

template <class T>
boost::asio::awaitable<std::optional<T>> before_deadline(boost::asio::awaitable<T> op,
                                                         std::chrono::steady_clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    auto raced = co_await (std::move(op) || timer.async_wait(boost::asio::use_awaitable));
    if (raced.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(raced));
}

}  // namespace tarvo::conn
