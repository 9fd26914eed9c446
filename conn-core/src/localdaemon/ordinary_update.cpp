#include "localdaemon/ordinary_update.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http_fetch.hpp"

namespace tarvo::conn::localdaemon {
namespace {

namespace asio = boost::asio;
using Kind = ShutdownDelivery::Kind;

asio::awaitable<void> pause(std::chrono::milliseconds time) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(time);
    co_await timer.async_wait(asio::use_awaitable);
}

bool is_definite_refusal(long status) {
    return status == 400 || status == 403 || status == 404 || status == 405 || status == 415;
}

}  // namespace

asio::awaitable<ShutdownDelivery> send_shutdown_request(ShutdownRequest request) {
    FetchRequest post{.url = std::move(request.url),
                      .profile = FetchProfile::update,
                      .time_limit = request.client.time_limit,
                      .max_bytes = kCapabilityLimit,
                      .extra_anchor_pem = request.client.extra_anchor_pem,
                      .max_redirects = 0,
                      .post_body = std::move(request.body),
                      .content_type = request.content_type,
                      .keep_error_body = true};
    auto got = co_await http_get(std::move(post));
    // A transport failure, or a body that could not be read within the bound.
    if (!got) co_return ShutdownDelivery{Kind::uncertain, got.error().text};
    if (is_definite_refusal(got->status))
        co_return ShutdownDelivery{Kind::refused, std::string(kDefiniteShutdownRefusal)};
    if (got->status != 200) co_return ShutdownDelivery{Kind::uncertain, std::string(kShutdownUncertain)};
    if (auto empty = parse_empty_reply(got->body); !empty)
        co_return ShutdownDelivery{Kind::uncertain, std::move(empty.error())};
    co_return ShutdownDelivery{Kind::accepted, {}};
}

asio::awaitable<std::expected<void, std::string>> wait_for_outgoing_exit(const IdentifiedDaemon& outgoing,
                                                                        OutgoingExitWaits waits) {
    const auto deadline = std::chrono::steady_clock::now() + waits.deadline;
    for (;;) {
        auto exited = poll_exact_process_exit(outgoing.process, outgoing.creation_time);
        if (!exited) co_return std::unexpected(std::move(exited.error()));
        if (*exited) co_return std::expected<void, std::string>{};
        if (std::chrono::steady_clock::now() >= deadline)
            co_return std::unexpected(std::string(kOutgoingExitUncertain));
        co_await pause(waits.poll);
    }
}

asio::awaitable<std::expected<void, std::string>> require_port_free_for_start(FixedDaemonPaths paths,
                                                                             std::uint16_t port) {
    const auto status = co_await windows_execution_status(std::move(paths), port);
    if (status.state != WindowsExecutionStatus::State::NotRunning)
        co_return std::unexpected(std::string(kPortNotFreeForStart));
    co_return std::expected<void, std::string>{};
}

}  // namespace tarvo::conn::localdaemon
