#pragma once
// A completion token adapter that marks the operation's handler as a continuation of the task
// that started it. The runtime then queues a completion that is ready at once (a write the
// socket took whole, a read of data already there) on the starting thread instead of waking
// another worker for it, so a copy loop stays on one thread while it has work. Only a hint to
// the scheduler: the handler still runs through its own executor (its strand). Any thread.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/handler_continuation_hook.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace tarvo::conn::async {

template <class Token>
struct AsContinuation {
    Token token;
};

template <class Token>
constexpr AsContinuation<std::decay_t<Token>> as_continuation(Token&& token) {
    return {std::forward<Token>(token)};
}

// The token of the copy loops: results as a tuple, completions that are ready at once kept on
// the copying thread.
inline constexpr auto next_step =
    as_continuation(boost::asio::as_tuple(boost::asio::use_awaitable));

template <class Handler>
struct ContinuationHandler {
    Handler handler;

    template <class... Args>
    void operator()(Args&&... args) {
        std::move(handler)(std::forward<Args>(args)...);
    }

    friend bool asio_handler_is_continuation(ContinuationHandler*) { return true; }
};

}  // namespace tarvo::conn::async

namespace boost::asio {

template <class Token, class... Signatures>
struct async_result<tarvo::conn::async::AsContinuation<Token>, Signatures...> {
    template <class Initiation>
    struct Wrapped {
        Initiation initiation;

        template <class Handler, class... Args>
        void operator()(Handler&& handler, Args&&... args) {
            std::move(initiation)(
                tarvo::conn::async::ContinuationHandler<std::decay_t<Handler>>{
                    std::forward<Handler>(handler)},
                std::forward<Args>(args)...);
        }
    };

    template <class Initiation, class RawToken, class... Args>
    static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
        return async_result<Token, Signatures...>::initiate(
            Wrapped<std::decay_t<Initiation>>{std::forward<Initiation>(initiation)},
            std::forward<RawToken>(token).token, std::forward<Args>(args)...);
    }
};

// The handler keeps the executor, allocator and cancellation slot of the handler it wraps.
template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct associator<Associator, tarvo::conn::async::ContinuationHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(
        const tarvo::conn::async::ContinuationHandler<Handler>& h) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.handler);
    }
    static auto get(const tarvo::conn::async::ContinuationHandler<Handler>& h,
                    const DefaultCandidate& c) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
        return Associator<Handler, DefaultCandidate>::get(h.handler, c);
    }
};

}  // namespace boost::asio
