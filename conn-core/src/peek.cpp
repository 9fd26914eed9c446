/*
 * Connects to a machine over TLS and offers that connection to one local client through a loopback
 * port. open_peek does the connect and the handshake under one deadline, and only then binds the
 * port, so the caller gets a port and token only when the machine side is ready. It hands the gate
 * and the TLS stream to a detached peek_connection task, which admits one client, forwards its
 * head and then copies in both directions. Failures before that point come back as a PeekFailure,
 * while later ones just end the task.
 */
#include "peek.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "async/time_limit.hpp"

namespace tarvo::conn {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

std::string PeekFailure::text() const {
    const char* code = "unreachable";
    switch (kind) {
        case PeekFailureKind::Unreachable:
            code = "unreachable";
            break;
        case PeekFailureKind::Refused:
            code = "refused";
            break;
        case PeekFailureKind::CertificateMismatch:
            code = "certificate-mismatch";
            break;
        case PeekFailureKind::Timeout:
            code = "timeout";
            break;
    }
    return std::string(code) + ": " + detail;
}

asio::awaitable<std::expected<PeekEndpoint, PeekFailure>> open_peek(PeekTarget target,
                                                                    PeekLimits limits) {
    using Result = std::expected<PeekEndpoint, PeekFailure>;
    auto fail = [](PeekFailureKind kind, std::string detail) {
        return Result(std::unexpect, PeekFailure{kind, std::move(detail)});
    };
    auto executor = co_await asio::this_coro::executor;
    std::string where = target.host + ":" + std::to_string(target.port) + " took longer than " +
                        std::to_string(limits.connect_and_handshake.count()) + "s";
    // A fixed point in time shared by both steps: with a limit of 3 seconds, a connect that takes
    // 2 leaves 1 for the handshake.
    auto deadline = async::Clock::now() + limits.connect_and_handshake;

    tcp::socket socket(executor);
    auto connected = co_await async::with_deadline(
        connect_to_machine(socket, target.host, target.port), deadline, [&] {
            error_code ignored;
            socket.close(ignored);
        });
    // An empty result means the deadline passed. During the connect this counts as Unreachable;
    // the Timeout kind is kept for a deadline that passes during the handshake.
    if (!connected) co_return fail(PeekFailureKind::Unreachable, "connecting to " + where);
    if (*connected) {
        if (*connected == asio::error::connection_refused) {
            co_return fail(PeekFailureKind::Refused, connected->message());
        }
        if (*connected == asio::error::host_not_found) {
            co_return fail(PeekFailureKind::Unreachable, "could not resolve to any address");
        }
        co_return fail(PeekFailureKind::Unreachable, connected->message());
    }

    // The socket now belongs to the stream, so the next callback has to close it through tls. The
    // target's context must not be null, as it is dereferenced here.
    auto tls = std::make_unique<TlsStream>(std::move(socket), *target.tls);
    tls->set_server_name(target.server_name);
    auto handshake = co_await async::with_deadline(tls->handshake(), deadline, [&] {
        error_code ignored;
        tls->socket().close(ignored);
    });
    if (!handshake) {
        co_return fail(PeekFailureKind::Timeout, "connect plus TLS handshake with " + where);
    }
    // Any handshake error reported before the deadline becomes CertificateMismatch, with its own
    // message as the detail.
    if (*handshake) co_return fail(PeekFailureKind::CertificateMismatch, handshake->message());

    auto token = new_gate_token();
    if (!token) co_return fail(PeekFailureKind::Unreachable, token.error());
    auto listener = bind_loopback_listener(executor);
    if (!listener) co_return fail(PeekFailureKind::Unreachable, listener.error());
    error_code ec;
    // The port must be read now, since the listener is moved into the gate below.
    auto endpoint = listener->local_endpoint(ec);
    if (ec) co_return fail(PeekFailureKind::Unreachable, ec.message());

    // Named first: GCC 12 destroys an aggregate passed to a coroutine as a temporary twice.
    LoopbackGate gate = new_loopback_gate(std::move(*listener), *token);
    asio::co_spawn(
        asio::make_strand(executor),
        peek_connection(std::move(gate), target.tls, std::move(tls), limits.wait_for_connection),
        asio::detached);
    // The token is moved out only after the gate has been built from it.
    PeekEndpoint answer{endpoint.port(), std::move(*token)};
    co_return answer;
}

asio::awaitable<void> peek_connection(LoopbackGate gate,
                                      std::shared_ptr<asio::ssl::context> tls_config,
                                      std::unique_ptr<TlsStream> tls,
                                      std::chrono::steady_clock::duration wait_limit) {
    (void)tls_config;  // kept alive for as long as the stream that uses it
    // Moving the gate into the short scope below destroys it there. Left as a parameter, it would
    // live until the copying ends. This happens whether or not a client was admitted in time.
    auto admitted = co_await async::with_time_limit(gate_accept(gate), wait_limit);
    // The port closes at once; connections queued behind the first are closed unanswered.
    { LoopbackGate dropped = std::move(gate); }
    if (!admitted) co_return;

    // The head comes from the gate, not from the socket, so it has to reach the machine before the
    // copying starts or the bytes would be out of order.
    auto written = co_await async::with_time_limit(tls->write(asio::buffer(admitted->head), false),
                                                   splice_write_stall_limit, [&] {
                                                       error_code ignored;
                                                       tls->socket().close(ignored);
                                                   });
    // An empty result is a stalled write and a set code is a failed one; either ends the peek.
    if (!written || *written) co_return;
    co_await copy_both_ways(admitted->socket, *tls);
}

}  // namespace tarvo::conn
