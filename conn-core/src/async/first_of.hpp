#pragma once
// Waiting on the first of two events. An event is a pair of functions: `take` answers its value
// when it has one (taking it), `ready` waits, taking nothing, until `take` is worth trying. The
// losing event therefore loses nothing. Any thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <optional>
#include <utility>
#include <variant>

namespace tarvo::conn::async {

template <class Take, class Ready>
struct Event {
    Take take;
    Ready ready;
};
template <class Take, class Ready>
Event<Take, Ready> event(Take take, Ready ready) {
    return {std::move(take), std::move(ready)};
}

enum class PollOrder {
    random,      // a fresh random order each time the wait is woken: neither event is preferred
    first_wins,  // the first event is looked at first
};

// One bit from a cheap per-thread generator; it only spreads the poll order.
bool coin_flip();

template <class E>
using EventValue = typename std::invoke_result_t<decltype(std::declval<E&>().take)>::value_type;

// Waits until either event has a value and answers it: index 0 for `a`, 1 for `b`.
template <class A, class B>
boost::asio::awaitable<std::variant<EventValue<A>, EventValue<B>>> first_of(
    A a, B b, PollOrder order = PollOrder::random) {
    using Result = std::variant<EventValue<A>, EventValue<B>>;
    using namespace boost::asio::experimental::awaitable_operators;
    for (;;) {
        bool a_first = order == PollOrder::first_wins || coin_flip();
        for (int i = 0; i < 2; ++i) {
            if ((i == 0) == a_first) {
                if (auto v = a.take()) co_return Result(std::in_place_index<0>, std::move(*v));
            } else {
                if (auto v = b.take()) co_return Result(std::in_place_index<1>, std::move(*v));
            }
        }
        co_await (a.ready() || b.ready());
    }
}

}  // namespace tarvo::conn::async
