/*
 * Pairs this device with a daemon, or enrols it, through one HTTPS POST, and stores the resulting
 * machine. Both commands load the enrolment key, check their input, build the JSON body and ask
 * whether the store can take a record before they start the exchange. The exchange connects,
 * shakes hands, writes the request and reads to the end of the stream, while a verifier captures
 * the certificates the daemon presents. The returned CA, the captured chain and the issued
 * certificate must then agree before anything is stored. A shared atomic flag carries word of the
 * finished write out of the exchange, even when that ends in a failure.
 */
#include "pairing.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <nlohmann/json.hpp>

#include "async/time_limit.hpp"
#include "machines_state.hpp"
#include "resolve.hpp"
#include "strict_json.hpp"
#include "text.hpp"

namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
namespace sj = strict_json;
using asio::ip::tcp;
using Err = PairingError;
// Operations awaited with this token hand back their error code as the first tuple element instead
// of throwing, so each call site has to look at it.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// parse_pair_response indexes the accepted body by these two names, so a renamed key has to change
// in both places.
const sj::Schema pair_response_schema{
    sj::Schema::Type::record,
    "struct PairResponse",
    {{"device_cert", &sj::string_schema}, {"ca_cert", &sj::string_schema}},
    false,
    nullptr,
};

// "10s" for whole seconds, otherwise milliseconds.
std::string limit_text(std::chrono::steady_clock::duration limit) {
    // 10 s is 10000 ms and gives "10s", while 1500 ms gives "1500ms". Fractions of a millisecond
    // are cut off.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

// For error texts. An IPv6 literal gets no brackets here, unlike in the Host header.
std::string target_text(std::string_view host, std::uint16_t port) {
    return std::string(host) + ":" + std::to_string(port);
}

// The error-code overload keeps an ordinary host name, which is no address at all, from throwing;
// names and IPv4 literals both answer false.
bool is_ipv6_literal(std::string_view host) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    return !ec && address.is_v6();
}

// Covers C0, DEL and C1 (0x80 to 0x9F). It has to be given decoded code points: the raw
// continuation bytes of ordinary UTF-8 text fall in the C1 range too.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// 71 is the 7 characters of "sha256:" plus 64 digits, so once the size has passed, the loop sees
// exactly the 64 digits. Upper case is refused because fingerprints are later compared as plain
// strings.
bool is_lower_hex_fingerprint(std::string_view text) {
    if (text.size() != 71 || !text.starts_with("sha256:")) return false;
    for (char c : text.substr(7)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Sizes of one DER element, without its bytes: the contents begin `header` bytes in, and the next
// sibling begins `total()` bytes in.
struct DerElement {
    unsigned char tag = 0;
    std::size_t header = 0;  // tag and length bytes
    std::size_t length = 0;  // contents
    std::size_t total() const { return header + length; }
};

// Reads the tag and length of the first element and leaves its contents unexamined; bytes after
// the element are allowed. A returned element fits within `bytes`, which is what lets callers take
// subspans from it without checking again.
std::optional<DerElement> read_element(std::span<const unsigned char> bytes) {
    if (bytes.size() < 2) return std::nullopt;
    DerElement e;
    e.tag = bytes[0];
    const unsigned char first = bytes[1];
    // Below 0x80 the byte is the length itself. From 0x81 to 0x84 it says how many big-endian
    // length bytes follow: 82 01 0A has n = 2, a length of 0x010A = 266 and a header of 4. The
    // indefinite form 0x80 and longer lengths are refused.
    if (first < 0x80) {
        e.header = 2;
        e.length = first;
    } else if (first >= 0x81 && first <= 0x84) {
        const std::size_t n = first - 0x80;
        // Has to come before the loop, which reads up to bytes[1 + n].
        if (bytes.size() < 2 + n) return std::nullopt;
        std::size_t length = 0;
        for (std::size_t i = 0; i < n; ++i) length = (length << 8) | bytes[2 + i];
        e.header = 2 + n;
        e.length = length;
    } else {
        return std::nullopt;
    }
    // Both branches have made sure that the header lies inside `bytes`, so the subtraction cannot
    // wrap. Adding header and length instead could overflow where std::size_t is 32 bits wide.
    if (e.length > bytes.size() - e.header) return std::nullopt;
    return e;
}

using Stream = asio::ssl::stream<tcp::socket>;

// Covers name lookup and connecting in one awaitable, so that a single time limit bounds both.
// `host` is held by reference across suspensions and must outlive the coroutine; exchange_steps
// keeps the string in its own frame.
asio::awaitable<std::expected<tcp::socket, PairingError>> connect_to(const std::string& host,
                                                                      std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    auto resolved = co_await resolve_host(host, port);
    if (resolved.error) {
        co_return std::unexpected(Err::NameNotFound{host + ": " + resolved.error.message()});
    }
    // A lookup may succeed with nothing in it. Caught here, that is reported as a name problem;
    // async_connect would turn the empty list into a connect error.
    if (resolved.endpoints.empty()) co_return std::unexpected(Err::NameNotFound{host + ": no addresses"});
    tcp::socket socket(ex);
    // Tries the endpoints in order until one accepts; the error is set when none did.
    auto [connect_error, endpoint] =
        co_await asio::async_connect(socket, resolved.endpoints, tuple_awaitable);
    (void)endpoint;
    if (connect_error) co_return std::unexpected(Err::io(connect_error));
    co_return std::move(socket);
}

// Turns the handshake into an awaitable of expected, so that it can be put under a time limit in
// the same way as connect_to.
asio::awaitable<std::expected<void, PairingError>> handshake(Stream& stream) {
    auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
    if (error) co_return std::unexpected(Err::io(error));
    co_return std::expected<void, PairingError>{};
}

// The parameters are taken by value because the coroutine frame must own them across its
// suspensions. The order of steps matters: the server name goes in before the handshake, and an
// expected CA is checked before the first byte of the request is written.
asio::awaitable<std::expected<PairExchangeReply, PairingError>> exchange_steps(
    std::string host, std::uint16_t port, std::string body,
    std::optional<std::string> expected, std::shared_ptr<std::atomic<bool>> request_sent,
    PairLimits limits) {
    // The verifier is shared with the TLS configuration, and the presented certificates are read
    // back from it after the handshake.
    auto verifier = new_capturing_verifier();
    auto config = tls_client_config(verifier);
    if (!config) co_return std::unexpected(config.error());

    // Two layers come back: the outer one is empty when the limit ran out, the inner one holds the
    // step's own result or error. Connecting and the handshake each get the full limits.connect,
    // so with the defaults they may use 20 of the 30 seconds the whole exchange has.
    auto socket = co_await async::with_time_limit(connect_to(host, port), limits.connect);
    if (!socket) {
        co_return std::unexpected(Err::Timeout{"connecting to " + target_text(host, port) +
                                               " took longer than " + limit_text(limits.connect)});
    }
    if (!*socket) co_return std::unexpected(socket->error());

    Stream stream(std::move(**socket), **config);
    // The server name travels in the first handshake message, so setting it after the handshake
    // would have no effect.
    set_daemon_server_name(stream.native_handle(), host);

    auto shaken = co_await async::with_time_limit(handshake(stream), limits.connect);
    if (!shaken) {
        co_return std::unexpected(Err::Timeout{"the TLS handshake with " + target_text(host, port) +
                                               " took longer than " + limit_text(limits.connect)});
    }
    if (!*shaken) co_return std::unexpected(shaken->error());

    // The body may hold the one-time code, so a daemon whose chain does not match the expected CA
    // is turned away before it sees the request. Without an expected fingerprint the chain is
    // judged after the reply, in check_pairing_reply.
    if (expected) {
        auto chain = captured_chain(*verifier);
        if (!chain) co_return std::unexpected(Err::Certificate{"the daemon presented no certificate"});
        auto checked = check_presented_ca(*chain, *expected, std::chrono::system_clock::now());
        if (!checked) co_return std::unexpected(checked.error());
    }

    const std::string request = pair_request_bytes(host, port, body);
    auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(request), tuple_awaitable);
    (void)written;
    if (write_error) co_return std::unexpected(Err::io(write_error));
    // Set after the whole request has been written; a write that fails part way leaves it false.
    // The flag is shared with the caller, who can still read it when a time limit ends this
    // coroutine.
    request_sent->store(true);

    std::string response;
    std::array<char, 8192> buffer{};
    for (;;) {
        auto [read_error, n] = co_await stream.async_read_some(asio::buffer(buffer), tuple_awaitable);
        // Appended before the error is looked at, so bytes that arrive together with an error are
        // kept.
        response.append(buffer.data(), n);
        // Checked after every read, so the response cannot outgrow the limit by more than one
        // 8192-byte buffer. 262144 bytes pass and 262145 are refused.
        if (response.size() > max_pair_response_bytes) {
            co_return std::unexpected(Err::PairResponse{"response too large"});
        }
        // The request asks for "Connection: close", so the end of the stream marks the end of the
        // response. A peer that closes without a TLS close notification gives stream_truncated,
        // which ends the loop just as eof does.
        if (read_error == asio::error::eof || read_error == asio::ssl::error::stream_truncated) break;
        if (read_error) co_return std::unexpected(Err::io(read_error));
    }
    // Reported as an I/O error and not as a bad response, because the daemon said nothing that
    // could be parsed.
    if (response.empty()) {
        co_return std::unexpected(Err::io(asio::error::eof,
                                          "the machine closed the connection without answering"));
    }
    auto parsed = parse_pair_raw_response(response);
    if (!parsed) co_return std::unexpected(parsed.error());
    // Read whether or not a fingerprint was expected, since check_pairing_reply needs the chain in
    // both cases.
    auto chain = captured_chain(*verifier);
    if (!chain) co_return std::unexpected(Err::Certificate{"the daemon presented no certificate"});
    co_return PairExchangeReply{parsed->first, std::move(parsed->second), std::move(*chain)};
}

// The certificate request and the fingerprint in the body come from the same key;
// check_pairing_reply later holds the issued certificate to that key. Pairing passes a code and a
// device name, enrolment passes neither, and the body then leaves those members out.
std::expected<std::string, PairingError> prepare_body(const EnrolmentKey& key,
                                                      std::string_view common_name,
                                                      std::optional<std::string_view> code,
                                                      std::optional<std::string_view> device_name) {
    auto csr = enrolment_csr(key, common_name);
    if (!csr) return std::unexpected(csr.error());
    return encode_pair_request(*csr, key.fingerprint, code, device_name);
}

}  // namespace

std::expected<void, PairingError> check_pair_target(std::string_view host, std::uint16_t port) {
    if (host.empty()) return std::unexpected(Err::InvalidTarget{"the host is empty"});
    // Counts bytes, not characters, so a host with non-ASCII letters reaches the limit sooner.
    if (host.size() > 253) {
        return std::unexpected(Err::InvalidTarget{"the host is longer than 253 characters"});
    }
    // The scan works on code points, so that Unicode spaces are found as well. The lossy pass
    // comes first so that ill-formed bytes do not keep the rest of the host from being scanned.
    const auto decoded = decode_utf8(decode_utf8_lossy(host));
    for (char32_t c : decoded.value_or(std::vector<char32_t>{})) {
        // The host is later copied unescaped into the Host header, where a CR or LF would end the
        // line early.
        if (is_unicode_space(c) || is_control(c)) {
            return std::unexpected(
                Err::InvalidTarget{"the host contains whitespace or control characters"});
        }
    }
    if (port == 0) return std::unexpected(Err::InvalidTarget{"the port must be between 1 and 65535"});
    return {};
}

std::expected<std::string, PairingError> encode_pair_request(
    std::string_view csr, std::string_view key_fingerprint, std::optional<std::string_view> code,
    std::optional<std::string_view> device_name) {
    // The ordered type keeps the members in the order they are inserted here. A missing code or
    // device name leaves its key out; it is not written as null.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (code) body["code"] = std::string(*code);
    if (device_name) body["device_name"] = std::string(*device_name);
    body["csr"] = std::string(csr);
    body["enroll"] = nlohmann::ordered_json{{"key", std::string(key_fingerprint)}};
    // dump() throws when a string is not valid UTF-8, which a caller's code or device name may be.
    // The catch turns that into an ordinary error.
    try {
        return body.dump();
    } catch (const std::exception& e) {
        return std::unexpected(Err::PairResponse{std::string("could not encode the request: ") + e.what()});
    }
}

void set_daemon_server_name(ssl_st* ssl, std::string_view host) {
    const std::string server_name = daemon_server_name(host);
    boost::system::error_code not_an_address;
    // Used purely as a test: the parsed address is dropped, and a parse failure means that the
    // text is a name and may be sent.
    asio::ip::make_address(server_name, not_an_address);
    if (not_an_address) SSL_set_tlsext_host_name(ssl, server_name.c_str());
}

// "::1" becomes "[::1]"; names and IPv4 literals come back unchanged. The port is added by the
// caller.
std::string http_host_text(std::string_view host) {
    // An IPv6 literal is bracketed, so that a port after it cannot be read as part of it.
    return is_ipv6_literal(host) ? "[" + std::string(host) + "]" : std::string(host);
}

// "200" and "+200" both give 200. An empty piece, a lone "+", "++200" and "-1" give nothing.
std::optional<std::uint16_t> read_status_code(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // With only digits left, this catches values too large for 16 bits: "70000" gives no status
    // instead of a wrapped one.
    if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// For "HTTP/1.1 200 OK", first is 0, gap 8, second 9 and end 12, which yields "200". Without a
// reason phrase the piece runs to the end of the line. The first piece is not examined, and the
// result is a view into `line`.
std::optional<std::string_view> status_line_code(std::string_view line) {
    constexpr std::string_view spaces = " \t\v\f\r";
    const auto first = line.find_first_not_of(spaces);
    if (first == std::string_view::npos) return std::nullopt;
    const auto gap = line.find_first_of(spaces, first);
    if (gap == std::string_view::npos) return std::nullopt;
    const auto second = line.find_first_not_of(spaces, gap);
    if (second == std::string_view::npos) return std::nullopt;
    const auto end = line.find_first_of(spaces, second);
    return line.substr(second, end == std::string_view::npos ? line.size() - second : end - second);
}

std::string pair_request_bytes(std::string_view host, std::uint16_t port, std::string_view body) {
    const std::string host_text = http_host_text(host);
    std::string request = "POST " + std::string(pair_request_path) + " HTTP/1.1\r\n";
    request += "Host: " + host_text + ":" + std::to_string(port) + "\r\n";
    request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // exchange_steps reads until the stream ends, so the daemon has to be asked to close it; on a
    // connection kept open the read would run into the time limit.
    request += "Connection: close\r\n\r\n";
    request += body;
    return request;
}

// Puts limits.exchange around all the steps, on top of the shorter limits that connecting and the
// handshake have inside.
asio::awaitable<std::expected<PairExchangeReply, PairingError>> pair_exchange(
    std::string host, std::uint16_t port, std::string body,
    std::optional<std::string> expected_ca_fingerprint,
    std::shared_ptr<std::atomic<bool>> request_sent, PairLimits limits) {
    // Built first, because `host` is moved into the exchange and the time-out message still needs
    // it.
    const std::string target = target_text(host, port);
    auto done = co_await async::with_time_limit(exchange_steps(std::move(host), port, std::move(body),
                                               std::move(expected_ca_fingerprint),
                                               std::move(request_sent), limits),
                                limits.exchange);
    if (!done) {
        co_return std::unexpected(Err::Timeout{"pairing with " + target + " did not complete within " +
                                               limit_text(limits.exchange)});
    }
    co_return std::move(*done);
}

// Splits at the first blank line. Of the head, the status line alone is interpreted, and the body
// is whatever follows the blank line. The head must be strict UTF-8, whereas the body is decoded
// leniently and left for the JSON reader to judge.
std::expected<std::pair<std::uint16_t, std::string>, PairingError> parse_pair_raw_response(
    std::string_view bytes) {
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        return std::unexpected(Err::PairResponse{"no header terminator in the response"});
    }
    const std::string_view head = bytes.substr(0, end);
    if (!decode_utf8(head)) return std::unexpected(Err::PairResponse{"headers are not UTF-8"});
    // Happens when the bytes begin with the blank line itself, so that `end` is 0.
    if (head.empty()) return std::unexpected(Err::PairResponse{"empty response"});
    // If the head is a status line and nothing else, find gives npos and substr returns the whole
    // head.
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto code = status_line_code(line);
    const auto status = code ? read_status_code(*code) : std::nullopt;
    if (!status) return std::unexpected(Err::PairResponse{"bad status line: " + std::string(line)});
    return std::pair{*status, decode_utf8_lossy(bytes.substr(end + 4))};
}

std::expected<PairResponse, PairingError> parse_pair_response(std::string_view body) {
    auto read = sj::read(body, pair_response_schema);
    if (!read) return std::unexpected(Err::PairResponse{"body is not the expected JSON: " + read.error()});
    return PairResponse{(*read)["device_cert"].get<std::string>(), (*read)["ca_cert"].get<std::string>()};
}

// Walks the DER by hand: the certificate sequence, the to-be-signed sequence inside it, then over
// its leading fields to the public key info. It checks the outline needed to get there, not the
// certificate's validity.
std::optional<std::string> certificate_key_fingerprint(const Certificate& der) {
    std::span<const unsigned char> bytes(der);
    auto cert = read_element(bytes);
    if (!cert || cert->tag != 0x30) return std::nullopt;
    auto contents = bytes.subspan(cert->header, cert->length);
    auto tbs = read_element(contents);
    if (!tbs || tbs->tag != 0x30) return std::nullopt;
    auto inside = contents.subspan(tbs->header, tbs->length);
    auto next = read_element(inside);
    // 0xA0 is the explicit version field, which version 1 certificates leave out. Stepping over it
    // only when present keeps the count of skipped fields below the same for both.
    if (next && next->tag == 0xA0) {
        inside = inside.subspan(next->total());
    }
    // The five fields are the serial number, signature algorithm, issuer, validity and subject.
    // The key info comes next.
    for (int skipped = 0; skipped < 5; ++skipped) {
        auto e = read_element(inside);
        if (!e) return std::nullopt;
        inside = inside.subspan(e->total());
    }
    auto spki = read_element(inside);
    if (!spki || spki->tag != 0x30) return std::nullopt;
    // The hash covers the element's tag and length bytes too, hence total() and not length.
    return "sha256:" + sha256_hex(inside.subspan(0, spki->total()));
}

// A plain string comparison, so `expected` must already be in the lower-case form that
// parse_link_ca_fingerprint produces and is_pinned_ca_fingerprint demands.
std::expected<void, PairingError> check_returned_ca(std::string_view ca_pem,
                                                    std::string_view expected) {
    auto fingerprint = machine_ca_fingerprint(ca_pem);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    if (*fingerprint != expected) {
        return std::unexpected(Err::CaMismatch{std::string(expected), std::move(*fingerprint)});
    }
    return {};
}

std::expected<PairingOutcome, PairingError> check_pairing_reply(
    std::string_view host, std::uint16_t port, const EnrolmentKey& key,
    const PairResponse& reply, const CertificateChain& presented,
    const std::optional<std::string>& expected) {
    auto ca = parse_machine_ca_pem(reply.ca_cert);
    if (!ca) return std::unexpected(ca.error());
    // A view of the one returned CA, which makes it the sole trust anchor for both verifications
    // below. It points into `ca`, which therefore has to stay alive and unmoved.
    const std::span<const Certificate> trust(&*ca, 1);
    if (presented.empty()) return std::unexpected(Err::Certificate{"the daemon presented an empty chain"});
    const auto now = std::chrono::system_clock::now();
    // The leaf comes first and the remaining certificates are offered as intermediates. front()
    // needs the empty check above.
    auto serving = verify_chain_to_ca(trust, presented.front(),
                                      std::span(presented).subspan(1), now);
    if (!serving) {
        const std::string d = format_pairing_error(serving.error());
        // The same failure is named differently. When the caller expected a certain CA,
        // accept_reply has already matched the returned one against it, so a chain that does not
        // lead there is reported as a CA mismatch; otherwise the daemon merely contradicts its own
        // reply.
        if (expected) {
            return std::unexpected(Err::CaMismatch{
                *expected, "a serving chain that does not verify against it (" + d + ")"});
        }
        return std::unexpected(Err::Certificate{
            "the daemon's serving certificate does not chain to the CA it returned: " + d});
    }
    auto issued = read_pem_certificates(reply.device_cert);
    if (!issued) return std::unexpected(issued.error());
    if (issued->size() != 1) {
        return std::unexpected(Err::Certificate{"expected one issued certificate, found " +
                                                std::to_string(issued->size())});
    }
    const auto issued_key = certificate_key_fingerprint(issued->front());
    if (!issued_key) return std::unexpected(Err::Certificate{"the certificate is not valid DER"});
    // Both sides are "sha256:" texts over the public key. A certificate for another key would be
    // useless with the private key stored beside it.
    if (*issued_key != key.fingerprint) {
        return std::unexpected(Err::Certificate{
            "the issued certificate is for a different key than this device's enrolment key"});
    }
    if (auto client = verify_client_cert_to_ca(trust, issued->front(), now); !client) {
        return std::unexpected(Err::Certificate{
            "the issued certificate does not verify against the returned CA: " +
            format_pairing_error(client.error())});
    }
    // The outcome carries the private key's PEM along with both certificates, so it has to be
    // handled as a secret.
    return PairingOutcome{std::string(host), port, reply.ca_cert, reply.device_cert, key.pem};
}

std::expected<std::string, PairingError> parse_link_ca_fingerprint(std::string_view text) {
    const auto decoded = decode_utf8(text);
    // Stays empty when the text is not valid UTF-8, and then fails the length check below, so both
    // cases end in the same error.
    std::string normalised;
    if (decoded) {
        std::size_t first = 0;
        std::size_t last = decoded->size();
        while (first < last && is_unicode_space((*decoded)[first])) ++first;
        while (last > first && is_unicode_space((*decoded)[last - 1])) --last;
        for (std::size_t i = first; i < last; ++i) {
            char32_t c = (*decoded)[i];
            // Lowers ASCII letters alone: 'A' (65) becomes 'a' (97). " SHA256:AB..." thus turns
            // into "sha256:ab...", while the error message still quotes the text as it was given.
            if (c >= 'A' && c <= 'Z') c += 32;
            append_utf8(normalised, c);
        }
    }
    if (!is_lower_hex_fingerprint(normalised)) {
        return std::unexpected(Err::Certificate{"the pairing link's CA fingerprint " +
                                                quoted(text, QuoteForm::debug) +
                                                " is not sha256: and 64 hex characters"});
    }
    return normalised;
}

// Nothing is repaired here, since enrol_machine hands the caller's original string on for the
// exact comparison.
bool is_pinned_ca_fingerprint(std::string_view text) { return is_lower_hex_fingerprint(text); }

asio::awaitable<std::expected<MachineView, std::string>> store_paired_machine(
    MachinesState& state, std::string name, const PairingOutcome& outcome) {
    auto record = new_machine_record(std::move(name), outcome);
    if (!record) co_return std::unexpected(format_pairing_error(record.error()));
    // Made before the record is moved into the store, because the view supplies both the id for
    // the event and the result.
    auto view = machine_view(*record);
    if (!view) co_return std::unexpected(format_pairing_error(view.error()));
    auto saved = co_await state.store.with(
        [&](MachineStore& store) { return put_machine_record(store, std::move(*record)); });
    if (!saved) co_return std::unexpected(format_pairing_error(saved.error()));
    // Sent after the save has succeeded, so listeners do not hear of a machine that was not
    // stored.
    state.emit_machine_state(view->id, ConnectionState::disconnected);
    co_return std::move(*view);
}

using CommandResult = std::expected<MachineView, PairCommandFailure>;

namespace {

// A store whose file could not be read refuses every new record. The refusal comes before the
// exchange, or the daemon would spend its one-time code on a machine that is never stored.
std::optional<std::string> refuse_unavailable_store(const MachinesState& state) {
    const auto& why = state.store_unavailable();
    if (!why) return std::nullopt;
    return format_pairing_error(machine_store_unavailable_error(*why));
}

}  // namespace

// The steps after a 200: the body read, the returned CA against the expected fingerprint,
// the reply checks, and the stored machine.
asio::awaitable<CommandResult> accept_reply(MachinesState& state, std::string name,
                                            const std::string& host, std::uint16_t port,
                                            const EnrolmentKey& key, const PairExchangeReply& reply,
                                            const std::optional<std::string>& expected) {
    const auto fail = [](PairingError e) { return CommandResult(std::unexpected(std::move(e))); };
    auto response = parse_pair_response(reply.body);
    if (!response) co_return fail(response.error());
    // The returned CA is matched first, since check_pairing_reply goes on to use it as the trust
    // anchor. Pairing may come without a fingerprint; enrolment passes one.
    if (expected) {
        if (auto ca = check_returned_ca(response->ca_cert, *expected); !ca) co_return fail(ca.error());
    }
    auto outcome = check_pairing_reply(host, port, key, *response, reply.chain, expected);
    if (!outcome) co_return fail(outcome.error());
    auto stored = co_await store_paired_machine(state, std::move(name), *outcome);
    if (!stored) co_return CommandResult(std::unexpected(stored.error()));
    co_return std::move(*stored);
}

// Whatever can fail locally is tried before the exchange, because the daemon may spend the
// one-time code as soon as the request arrives.
asio::awaitable<std::expected<MachineView, PairCommandFailure>> pair_machine(
    MachinesState& state, PairMachineArgs args, PairLimits limits) {
    using Result = std::expected<MachineView, PairCommandFailure>;
    auto key = co_await load_enrolment_key(state);
    if (!key) co_return Result(std::unexpected(key.error()));
    const auto fail = [](PairingError e) { return Result(std::unexpected(std::move(e))); };

    std::optional<std::string> expected;
    if (args.expected_ca_fingerprint) {
        auto parsed = parse_link_ca_fingerprint(*args.expected_ca_fingerprint);
        if (!parsed) co_return fail(parsed.error());
        expected = std::move(*parsed);
    }
    if (auto target = check_pair_target(args.host, args.port); !target) co_return fail(target.error());
    // The device name serves twice, as the common name of the certificate request and as a member
    // of the body.
    auto body = prepare_body(*key, args.device_name, args.code, args.device_name);
    if (!body) co_return fail(body.error());

    if (auto refused = refuse_unavailable_store(state)) co_return Result(std::unexpected(*refused));

    // pair_exchange needs a flag to set, but its value is not used here: exchange errors are
    // passed on as they are.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    auto reply = co_await pair_exchange(args.host, args.port, std::move(*body), expected, sent, limits);
    if (!reply) co_return fail(reply.error());
    if (reply->status != 200) co_return fail(Err::PairRejected{reply->status});
    co_return co_await accept_reply(state, std::move(args.machine_name), args.host, args.port, *key,
                                    *reply, expected);
}

asio::awaitable<std::expected<MachineView, PairCommandFailure>> enrol_machine(
    MachinesState& state, EnrolMachineArgs args, PairLimits limits) {
    using Result = std::expected<MachineView, PairCommandFailure>;
    auto key = co_await load_enrolment_key(state);
    if (!key) co_return Result(std::unexpected(key.error()));
    const auto fail = [](PairingError e) { return Result(std::unexpected(std::move(e))); };

    if (!is_pinned_ca_fingerprint(args.ca_fingerprint)) {
        co_return fail(Err::Certificate{"the pinned CA fingerprint " +
                                        quoted(args.ca_fingerprint, QuoteForm::debug) +
                                        " is not sha256: and 64 lowercase hex characters"});
    }
    if (auto target = check_pair_target(args.host, args.port); !target) co_return fail(target.error());
    // No code and no device name go out; the common name is the device id derived from the key.
    auto body = prepare_body(*key, enrolment_device_id(*key), std::nullopt, std::nullopt);
    if (!body) co_return fail(body.error());

    if (auto refused = refuse_unavailable_store(state)) co_return Result(std::unexpected(*refused));

    auto sent = std::make_shared<std::atomic<bool>>(false);
    // The pinned fingerprint is not handed to the exchange; accept_reply applies it to the
    // returned CA and the captured chain.
    auto reply = co_await pair_exchange(args.host, args.port, std::move(*body), std::nullopt, sent, limits);
    if (!reply) {
        const PairingError& e = reply.error();
        // Decides how a failure is named: a refused connection leaves the flag false and becomes
        // Unreachable, while a reset during the read finds it true and becomes NoAnswer, as the
        // daemon may have acted on the request.
        const bool was_sent = sent->load();
        // Lookup comes before any write, so this needs no look at the flag.
        if (const auto* name = e.get_if<Err::NameNotFound>()) co_return fail(Err::Unreachable{name->text});
        if (const auto* io = e.get_if<Err::Io>()) {
            if (was_sent) co_return fail(Err::NoAnswer{io->text});
            co_return fail(Err::Unreachable{io->text});
        }
        if (const auto* timeout = e.get_if<Err::Timeout>()) {
            if (was_sent) co_return fail(Err::NoAnswer{timeout->text});
            co_return fail(Err::Unreachable{timeout->text});
        }
        // Other kinds, such as a certificate or response error, already say what went wrong and
        // keep their type.
        co_return fail(e);
    }
    // Given its own error ahead of the general rejection, so that the user learns that this device
    // has not been preauthorized.
    if (reply->status == 403) co_return fail(Err::NotPreauthorized{});
    if (reply->status != 200) co_return fail(Err::PairRejected{reply->status});
    // The fingerprint is wrapped in a temporary optional that accept_reply holds by reference. It
    // lives until this co_await expression completes, so the call must not be split from its
    // await.
    co_return co_await accept_reply(state, std::move(args.machine_name), args.host, args.port, *key,
                                    *reply, args.ca_fingerprint);
}

}  // namespace tarvo::conn
