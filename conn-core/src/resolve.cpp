#include "resolve.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

std::atomic<int> lookups_running{0};

// What one lookup shares with its thread. The thread never touches the caller's runtime once
// the caller has stopped waiting: it then only leaves its answer here, to be dropped with it.
struct Lookup {
    std::mutex mutex;
    std::optional<ResolvedHost> answer;         // an answer that came before anyone waited
    std::function<void(ResolvedHost)> deliver;  // set while the caller waits
};

void look_up(std::shared_ptr<Lookup> lookup, std::string host, std::string service) {
    ResolvedHost answer;
    {
        // The synchronous lookup of the runtime's resolver: the system resolver on this thread.
        asio::io_context io;
        tcp::resolver resolver(io);
        auto results = resolver.resolve(host, service, answer.error);
        for (const auto& entry : results) answer.endpoints.push_back(entry.endpoint());
    }
    lookups_running.fetch_sub(1);
    std::lock_guard lock(lookup->mutex);
    if (lookup->deliver) {
        lookup->deliver(std::move(answer));  // posts to the caller's executor, never runs it here
    } else {
        lookup->answer = std::move(answer);
    }
}

using AnswerChannel = asio::experimental::concurrent_channel<void(error_code, ResolvedHost)>;

}  // namespace

asio::awaitable<ResolvedHost> resolve_host(std::string host, std::uint16_t port) {
    error_code not_an_address;
    auto address = asio::ip::make_address(host, not_an_address);
    if (!not_an_address) co_return ResolvedHost{{}, {tcp::endpoint(address, port)}};

    if (lookups_running.fetch_add(1) >= max_concurrent_lookups) {
        lookups_running.fetch_sub(1);
        co_return ResolvedHost{make_error_code(boost::system::errc::resource_unavailable_try_again),
                               {}};
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread(look_up, lookup, std::move(host), std::to_string(port)).detach();
    } catch (const std::system_error& e) {
        lookups_running.fetch_sub(1);
        co_return ResolvedHost{error_code(e.code().value(), boost::system::system_category()), {}};
    }

    AnswerChannel channel(co_await asio::this_coro::executor, 1);
    {
        std::lock_guard lock(lookup->mutex);
        if (lookup->answer) co_return std::move(*lookup->answer);
        lookup->deliver = [&channel](ResolvedHost answer) {
            channel.try_send(error_code{}, std::move(answer));
        };
    }
    // However this frame ends (answer, cancellation, or the runtime going away), the thread is
    // told first that nobody waits any more, before the channel goes.
    struct StopDelivery {
        Lookup& lookup;
        ~StopDelivery() {
            std::lock_guard lock(lookup.mutex);
            lookup.deliver = nullptr;
        }
    } stop_delivery{*lookup};
    auto [ec, answer] = co_await channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return ResolvedHost{asio::error::operation_aborted, {}};
    co_return std::move(answer);
}

}  // namespace tarvo::conn
