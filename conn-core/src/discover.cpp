/*
 * Asks a command-line program for the tailnet's peers, then sends each online one a single TLS
 * request to see whether a daemon answers. discover_machines drives the search: read_tailnet turns
 * the program's JSON into sorted candidates, a pool of worker coroutines runs probe_steps on them
 * under a time limit, and classify_probe_reply judges the reply. The workers share an index and a
 * list of rows behind one mutex. Rows arrive in finishing order, so they are sorted again before
 * they are compared with the stored machines. A failed probe step answers none without a reason;
 * how far it came is kept in ProbeProgress for the trace.
 */
#include "discover.hpp"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "async/time_limit.hpp"
#include "resolve.hpp"
#include "machines_state.hpp"
#include "pairing.hpp"
#include "program_run.hpp"
#include "strict_json.hpp"
#include "text.hpp"
#include "verify.hpp"


namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
namespace sj = strict_json;
using asio::ip::tcp;
// Completions hand back their error code as a value, so each probe step can end in a plain none
// where use_awaitable alone would throw.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Limits on what the tailnet may feed in.
constexpr std::size_t max_status_bytes = 16u << 20;
constexpr std::size_t max_stderr_bytes = 64u << 10;
// Candidates are cut to this number in name order, so in a larger tailnet it is the last names
// that go unprobed.
constexpr std::size_t max_candidates = 4096;
// The probe.
constexpr std::size_t probe_read_bytes = 1024;
// Checked after the search for the head's end, so a head completed by the latest read still
// counts: a reply can grow to 8192 + 1024 = 9216 bytes before it is given up.
constexpr std::size_t probe_head_limit = 8192;
// This status alone marks a daemon for classify_probe_reply; the Server header just adds a
// version.
constexpr std::uint16_t daemon_probe_status = 403;
constexpr std::size_t max_version_chars = 64;

const sj::Schema ips_schema{sj::Schema::Type::list, "a sequence", {}, false, &sj::string_schema};
// The keys and types must stay in step with the lookups in parse_status_document, which converts
// the values without checking them itself.
const sj::Schema peer_schema{
    sj::Schema::Type::record,
    "struct PeerNode",
    {{"HostName", &sj::string_schema, false},
     {"DNSName", &sj::string_schema, false},
     {"OS", &sj::string_schema, false},
     {"Online", &sj::boolean_schema, false},
     {"TailscaleIPs", &ips_schema, false}},
    false,
    nullptr,
};
const sj::Schema peers_schema{sj::Schema::Type::map, "a map", {}, false, &peer_schema};
const sj::Schema status_schema{
    sj::Schema::Type::record,
    "struct StatusDocument",
    {{"Peer", &peers_schema, false, true}},
    false,
    nullptr,
};

// Carriage return is among the trimmed characters, which lets classify_probe_reply split header
// lines at the line feed alone. In " tarvod/1.2 " the first kept index is 1 and the last is 10,
// giving 10 - 1 + 1 = 10 characters.
std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view spaces = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(spaces);
    // Text of nothing but spaces must leave here: substr throws when asked to start at npos.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts are needed since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_dotted_ipv4(std::string_view text) {
    if (text.size() > 15) return false;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address_v4(std::string(text), ec);
    (void)address;
    return !ec;
}

// ---- the probe ---------------------------------------------------------------------------

// How far a probe got, and when: read by a trace once the probe is over or abandoned.
class ProbeProgress {
public:
    // Appends the step with the time since construction, not since the step before, as in
    // "resolved 3 ms, connected 12 ms".
    void reached(std::string_view step) {
        if (!steps_.empty()) steps_ += ", ";
        steps_ += step;
        steps_ += ' ';
        steps_ += std::to_string(elapsed_ms());
        steps_ += " ms";
    }
    long long elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    }
    const std::string& steps() const { return steps_; }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::string steps_;
};

// Resolves, connects, shakes hands, sends the request and reads the reply head, noting each
// finished step in progress. The caller owns progress and must keep it alive until this coroutine
// has ended.
asio::awaitable<std::optional<ProbeAnswer>> probe_steps(std::string host, std::uint16_t port,
                                                        ProbeProgress& progress) {
    if (host.empty()) co_return std::nullopt;
    for (char c : host) {
        // Only visible ASCII passes. The host is written into the request below, where a space or
        // line break would change the header lines.
        if (c < 0x21 || c > 0x7E) co_return std::nullopt;
    }
    auto ex = co_await asio::this_coro::executor;
    auto resolved = co_await resolve_host(host, port);
    if (resolved.error || resolved.endpoints.empty()) co_return std::nullopt;
    progress.reached("resolved");
    tcp::socket socket(ex);
    auto [connect_error, endpoint] =
        co_await asio::async_connect(socket, resolved.endpoints, tuple_awaitable);
    (void)endpoint;
    if (connect_error) co_return std::nullopt;
    progress.reached("connected");
    boost::system::error_code option_error;
    socket.set_option(tcp::no_delay(true), option_error);
    if (option_error) co_return std::nullopt;

    // A fresh verifier and TLS configuration are made for each probe.
    auto config = tls_client_config(std::make_shared<ProbeVerifier>());
    if (!config) co_return std::nullopt;
    asio::ssl::stream<tcp::socket> stream(std::move(socket), **config);
    // Has to come before the handshake, since the server name travels in the client's first
    // message.
    set_daemon_server_name(stream.native_handle(), host);
    auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
    if (handshake_error) co_return std::nullopt;
    progress.reached("handshake done");

    // Kept in a named string because asio::buffer only points at the bytes, which must stay in
    // place until the write has completed.
    const std::string request =
        "GET /ws/control HTTP/1.1\r\nHost: " + http_host_text(host) + "\r\nConnection: close\r\n\r\n";
    auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(request), tuple_awaitable);
    (void)written;
    if (write_error) co_return std::nullopt;
    progress.reached("request sent");

    std::string reply;
    std::array<char, probe_read_bytes> buffer{};
    for (;;) {
        auto [read_error, n] = co_await stream.async_read_some(asio::buffer(buffer), tuple_awaitable);
        // Appended before read_error is looked at, so that bytes delivered together with the end
        // of the connection can still complete the head.
        reply.append(buffer.data(), n);
        if (reply.size() >= 4) {
            if (const auto end = reply.find("\r\n\r\n"); end != std::string::npos) {
                progress.reached("reply read");
                // The head is passed on without its closing blank line. The decoded text is a
                // temporary that lives until the call returns, and the answer holds its own copy
                // of the version.
                co_return classify_probe_reply(decode_utf8_lossy(std::string_view(reply).substr(0, end)));
            }
        }
        if (reply.size() > probe_head_limit || read_error) co_return std::nullopt;
    }
}

}  // namespace

std::expected<StatusDocument, std::string> parse_status_document(std::string_view text) {
    auto read = sj::read(text, status_schema);
    if (!read) return std::unexpected(read.error());
    StatusDocument document;
    // A document without this key describes a tailnet with no peers and is not an error.
    if (!read->contains("Peer")) return document;
    for (const auto& [key, node] : (*read)["Peer"].items()) {
        (void)key;
        PeerNode peer;
        peer.host_name = node.value("HostName", "");
        peer.dns_name = node.value("DNSName", "");
        peer.os = node.value("OS", "");
        peer.online = node.value("Online", false);
        if (node.contains("TailscaleIPs")) {
            for (const auto& ip : node["TailscaleIPs"]) peer.tailscale_ips.push_back(ip.get<std::string>());
        }
        document.peers.push_back(std::move(peer));
    }
    return document;
}

std::optional<TailnetCandidate> candidate_from_peer(const PeerNode& peer) {
    // A name made of dots alone ends up empty as well and falls through to the IPv4 address. For
    // example, "alpha.tail." becomes "alpha.tail".
    std::string_view dns = peer.dns_name;
    while (dns.ends_with('.')) dns.remove_suffix(1);
    std::string host(dns);
    if (host.empty()) {
        const auto ip = std::find_if(peer.tailscale_ips.begin(), peer.tailscale_ips.end(), is_dotted_ipv4);
        if (ip == peer.tailscale_ips.end()) return std::nullopt;
        host = *ip;
    }
    // A peer without a host name is listed under the host it is reached by, so a candidate's name
    // is not empty.
    std::string name = peer.host_name.empty() ? host : peer.host_name;
    return TailnetCandidate{std::move(name), std::move(host), peer.online};
}

bool name_order_less(std::string_view a, std::string_view b) {
    const std::string la = lower_unicode(a);
    const std::string lb = lower_unicode(b);
    // Names that differ only in letter case still get a fixed order: "Alpha" and "alpha" are equal
    // here, then 'A' (0x41) sorts before 'a' (0x61).
    if (la != lb) return la < lb;
    return a < b;
}

std::string format_discovery_error(const DiscoveryError& error) {
    return (error.kind == DiscoveryError::Kind::Parse ? "parse: " : "tailscale unavailable: ") + error.text;
}

asio::awaitable<std::expected<std::vector<TailnetCandidate>, DiscoveryError>> read_tailnet(TailscaleRun run) {
    using Kind = DiscoveryError::Kind;
    const std::vector<std::string> args{std::string("status"), std::string("--json")};
    // A named record: g++ 12 destroys a temporary argument of a coroutine twice.
    ProgramRun program{.program = run.program,
                       .args = args,
                       .search_path = run.search_path,
                       .limit = run.limit,
                       .max_out = max_status_bytes,
                       .max_err = max_stderr_bytes};
    auto output = co_await run_program(std::move(program));
    // Output that did not fit is turned away before parsing. A cut document would otherwise be
    // reported as Kind::Parse, which makes discover_machines fail instead of answering an empty
    // list.
    if (!output || !output->out_fit) co_return std::unexpected(DiscoveryError{Kind::TailscaleUnavailable, "could not run tailscale"});
    if (output->status != 0) {
        co_return std::unexpected(DiscoveryError{Kind::TailscaleUnavailable, "tailscale failed"});
    }
    auto document = parse_status_document(decode_utf8_lossy(output->out));
    if (!document) {
        co_return std::unexpected(
            DiscoveryError{Kind::Parse, "not a tailscale status document: " + document.error()});
    }
    std::vector<TailnetCandidate> candidates;
    // Peers with neither a DNS name nor an IPv4 address are dropped silently, as nothing could be
    // probed.
    for (const auto& peer : document->peers) {
        if (auto candidate = candidate_from_peer(peer)) candidates.push_back(std::move(*candidate));
    }
    // Workers later rely on this order for which probes start first. Peers with identical names
    // stay in document order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return name_order_less(a.name, b.name); });
    co_return candidates;
}

std::optional<ProbeAnswer> classify_probe_reply(std::string_view head) {
    const auto first_end = head.find('\n');
    // Without a line feed first_end is npos, and substr then takes the whole head as the status
    // line.
    std::string_view line = head.substr(0, first_end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("HTTP/1.")) return std::nullopt;
    const auto code = status_line_code(line);
    if (!code || read_status_code(*code) != daemon_probe_status) return std::nullopt;

    ProbeAnswer answer;
    // The npos case needs its own branch: npos + 1 wraps to 0, and the status line would be read
    // again as a header.
    std::string_view rest = first_end == std::string_view::npos ? std::string_view{} : head.substr(first_end + 1);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view header = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const auto colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        if (!equals_ignoring_case(trim_ascii(header.substr(0, colon)), "Server")) continue;
        const std::string_view value = trim_ascii(header.substr(colon + 1));
        // The first Server header decides. With another product in it the reply still counts as a
        // daemon, just without a version.
        if (!value.starts_with("tarvod/")) break;
        std::string version;
        // Skips the 7 characters of "tarvod/" and keeps visible ASCII up to max_version_chars, so
        // "tarvod/1.4 beta" gives "1.4beta".
        for (char c : trim_ascii(value.substr(7))) {
            if (c >= 0x21 && c <= 0x7E && version.size() < max_version_chars) version += c;
        }
        // A bare "tarvod/" leaves the version unset, so callers do not meet an empty string.
        if (!version.empty()) answer.version = std::move(version);
        break;
    }
    return answer;
}

namespace {

asio::awaitable<std::optional<ProbeAnswer>> probe_within(std::string host, std::uint16_t port,
                                                         std::chrono::steady_clock::duration limit,
                                                         ProbeProgress& progress) {
    // There are two layers of none here: the outer one means the limited call gave no result, the
    // inner one that the probe itself found no daemon. Both become the same none for the caller.
    auto answer = co_await async::with_time_limit(probe_steps(std::move(host), port, progress), limit);
    if (!answer) co_return std::nullopt;
    co_return std::move(*answer);
}

}  // namespace

asio::awaitable<std::optional<ProbeAnswer>> probe_daemon(std::string host, std::uint16_t port,
                                                         std::chrono::steady_clock::duration limit) {
    ProbeProgress progress;
    co_return co_await probe_within(std::move(host), port, limit, progress);
}

asio::awaitable<std::expected<std::vector<DiscoveredMachine>, std::string>> discover_machines(
    MachinesState& state, DiscoveryOptions options) {
    const auto read_start = std::chrono::steady_clock::now();
    auto candidates = co_await read_tailnet(options.tailscale);
    if (options.trace) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - read_start)
                .count();
        options.trace("peer list " +
                      (candidates ? "read, " + std::to_string(candidates->size()) + " peers"
                                  : format_discovery_error(candidates.error())) +
                      ", after " + std::to_string(ms) + " ms");
    }
    if (!candidates) {
        if (candidates.error().kind == DiscoveryError::Kind::Parse) {
            co_return std::unexpected(format_discovery_error(candidates.error()));
        }
        co_return std::vector<DiscoveredMachine>{};
    }
    std::vector<TailnetCandidate> online;
    for (auto& c : *candidates) {
        if (c.online && online.size() < max_candidates) online.push_back(std::move(c));
    }

    // Workers take the candidates in name order, so that at most `max_probes_in_flight`
    // probes run and they start in that order; rows are kept in finishing order.
    struct Shared {
        // Guards next and rows, because the workers may run on several threads. It is not held
        // across a co_await: the first lock ends with its block, the second with the loop pass.
        std::mutex mutex;
        std::size_t next = 0;
        std::vector<DiscoveredMachine> rows;
    };
    auto shared = std::make_shared<Shared>();
    // The captures live in this closure and not in the coroutine frames it creates. The closure,
    // online and options must therefore all outlive the workers, which the wait for the whole
    // group ensures.
    auto worker = [&online, shared, &options]() -> asio::awaitable<void> {
        for (;;) {
            std::size_t index;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->next >= online.size()) co_return;
                // Each index is handed out once, so no two workers probe the same candidate.
                index = shared->next++;
            }
            const TailnetCandidate& c = online[index];
            ProbeProgress progress;
            auto answer = co_await probe_within(c.host, options.port, options.probe_limit, progress);
            if (options.trace) {
                options.trace("probe of " + c.host + ":" + std::to_string(options.port) +
                              (answer ? ": answered after " : ": no answer after ") +
                              std::to_string(progress.elapsed_ms()) + " ms (" +
                              (progress.steps().empty() ? std::string("no step done") : progress.steps()) + ")");
            }
            if (!answer) continue;
            std::lock_guard lock(shared->mutex);
            shared->rows.push_back(DiscoveredMachine{c.name, c.host, options.port, answer->version, false});
        }
    };
    auto ex = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(ex, worker(), asio::deferred));
    std::vector<Op> workers;
    // At least one worker even when the option is 0, and no more than there are peers: with a
    // limit of 16, 40 peers get 16 workers, 3 peers get 3, and none get none.
    const std::size_t count = std::min(std::max<std::size_t>(options.max_probes_in_flight, 1), online.size());
    // Deferred operations do not start here; the parallel group launches them when it is waited
    // for.
    for (std::size_t i = 0; i < count; ++i) workers.push_back(asio::co_spawn(ex, worker(), asio::deferred));
    if (!workers.empty()) {
        // wait_for_all keeps one finished worker from cancelling the others.
        co_await asio::experimental::make_parallel_group(std::move(workers))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    }

    // No lock is needed any more, as every worker has ended.
    std::vector<DiscoveredMachine> rows = std::move(shared->rows);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return name_order_less(a.name, b.name); });
    // Copies out just the host and port pairs, so the rows are marked without touching the store
    // again. Both sides go through lower_unicode, or hosts differing in letter case would not
    // match.
    const auto stored = co_await state.store.with([](MachineStore& store) {
        std::set<std::pair<std::string, std::uint16_t>> pairs;
        for (const auto& m : store.machines) pairs.emplace(lower_unicode(m.host), m.port);
        return pairs;
    });
    for (auto& row : rows) row.paired = stored.contains({lower_unicode(row.host), row.port});
    co_return rows;
}

}  // namespace tarvo::conn
