/*
 * Runs a TLS pairing server on a background thread and issues short-lived client certificates for
 * the requests it receives. The constructor binds the port and starts the accept loop, which gives
 * each connection its own coroutine. That coroutine does the handshake, collects one HTTP request,
 * records it in the log and then holds, closes or answers according to the mode. Building the
 * answer checks the code or the enrolment key, then signs the certificate request with the
 * configured CA. The options must name a serving certificate, and a signer too when a request is
 * to be signed. Destruction stops the event loop and joins the thread before the shared state goes
 * away.
 */
#include "pair_peer.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tarvo::conn::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Completion errors come back as the first tuple element instead of being thrown, so a dropped
// connection ends its coroutine with a plain return.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Content-Length counts the bytes of the body, and the blank line ends the head; an empty body
// therefore gives a length of 0.
std::string reply_text(std::uint16_t status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

}  // namespace

// Returns an empty string when the request cannot be parsed or its own signature does not verify.
// The validity bounds are day offsets from now, so the defaults -1 and 30 give a certificate that
// became valid yesterday and lasts 30 more days.
std::string sign_request(const TestCert& issuer, const std::string& csr_pem, bool another_key,
                         long valid_from_days, long valid_until_days) {
    BIO* in = BIO_new_mem_buf(csr_pem.data(), static_cast<int>(csr_pem.size()));
    X509_REQ* req = PEM_read_bio_X509_REQ(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (req == nullptr) return {};
    EVP_PKEY* key = X509_REQ_get_pubkey(req);
    // Checking the request against the key inside it proves that the requester holds the private
    // key. Freeing a null key is harmless, so both failures share one exit.
    if (key == nullptr || X509_REQ_verify(req, key) != 1) {
        EVP_PKEY_free(key);
        X509_REQ_free(req);
        return {};
    }
    // The swap comes after the signature check, so the request must still be valid; only the
    // issued certificate ends up with a key the requester does not own.
    if (another_key) {
        EVP_PKEY_free(key);
        key = EVP_EC_gen("P-256");
    }
    // The counter is shared by all callers in the process and is atomic, so peers on different
    // threads still issue distinct serial numbers.
    static std::atomic<long> serial{5000};
    X509* cert = X509_new();
    // The field is zero-based, so 2 means X.509 version 3, which the extensions added below
    // require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), valid_from_days * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), valid_until_days * 86400L);
    X509_set_pubkey(cert, key);
    X509_set_subject_name(cert, X509_REQ_get_subject_name(req));
    X509_set_issuer_name(cert, X509_get_subject_name(issuer.cert.get()));
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                              std::pair{NID_key_usage, "critical,digitalSignature"},
                              std::pair{NID_ext_key_usage, "clientAuth"}}) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The context gives the extension code the issuer and subject certificates, for values
        // that are derived from them.
        X509V3_set_ctx(&ctx, issuer.cert.get(), cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // X509_add_ext stores a copy, so the extension made here is still ours to free. The
        // position -1 appends it.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers every field and extension set above; a later
    // change would invalidate it.
    X509_sign(cert, issuer.key.get(), EVP_sha256());
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    // The pointer refers to memory owned by the BIO, so the text is copied before the BIO is
    // freed.
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(out);
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_REQ_free(req);
    return pem;
}

std::uint16_t closed_port() {
    asio::io_context io;
    // Port 0 lets the system pick a free port. The number is read before the acceptor's destructor
    // closes the socket on return.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

// Members are built in declaration order, which matters: the TLS context reads the options and the
// acceptor needs the io context. They are destroyed in reverse, so held connections go before the
// io context they are bound to.
struct PairPeer::Impl {
    PeerOptions options;
    asio::io_context io;
    asio::ssl::context tls;
    tcp::acceptor acceptor;
    PeerLog log;
    std::mutex held_mutex;
    std::vector<std::shared_ptr<void>> held;  // connections kept open on purpose
    std::thread thread;

    explicit Impl(PeerOptions o)
        : options(std::move(o)),
          tls(server_ssl_ctx(*options.serving, ServerOptions{0, nullptr, options.serving_chain})),
          acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

    // Owning the object keeps its socket open after the coroutine ends, so the client sees silence
    // and not a close. The untyped pointer takes both a bare socket and a TLS stream.
    void hold(std::shared_ptr<void> thing) {
        std::lock_guard lock(held_mutex);
        held.push_back(std::move(thing));
    }

    // A raw reply wins over every check. Otherwise malformed JSON or a missing csr or enroll gives
    // 400, a wrong code or unlisted key gives 403, and only a request that passes both gets the
    // configured status.
    std::string answer(const std::string& body_text) {
        if (options.raw_reply) return *options.raw_reply;
        // With exceptions off, bad JSON yields a discarded value, which is not an object and so
        // falls into the 400 branch.
        const auto body = nlohmann::json::parse(body_text, nullptr, false);
        if (!body.is_object() || !body.contains("csr") || !body.contains("enroll")) {
            return reply_text(400, "{}");
        }
        if (body.contains("code")) {
            // The comparison is with a JSON string, so a code sent as the number 123456 does not
            // match "123456".
            if (body["code"] != options.code) return reply_text(403, "");
        } else {
            const std::string key = body["enroll"].value("key", "");
            if (std::find(options.preauthorized_keys.begin(), options.preauthorized_keys.end(),
                          key) == options.preauthorized_keys.end()) {
                return reply_text(403, "");
            }
        }
        std::string issued = sign_request(*options.signer, body["csr"].get<std::string>(),
                                          options.issue_for_another_key,
                                          options.issued_valid_from_days,
                                          options.issued_valid_until_days);
        if (options.append_ca_to_issued) issued += options.signer->cert_pem;
        // The note key is one that a client does not need, so the answer also exercises how it
        // treats unknown members.
        nlohmann::ordered_json reply{{"device_cert", issued},
                                     {"ca_cert", options.returned_ca_pem},
                                     {"note", {{"ignored", true}}}};
        return reply_text(options.status, reply.dump());
    }

    // Handles one request per connection. A failed handshake or a read error before the request is
    // complete ends it without counting a request.
    asio::awaitable<void> serve(tcp::socket socket) {
        ++log.connections;
        if (options.mode == PeerMode::hold_before_handshake) {
            hold(std::make_shared<tcp::socket>(std::move(socket)));
            co_return;
        }
        auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), tls);
        auto [hs] = co_await stream->async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
        if (hs) co_return;
        std::string data;
        std::array<char, 4096> buffer{};
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        for (;;) {
            auto [ec, n] = co_await stream->async_read_some(asio::buffer(buffer), tuple_awaitable);
            data.append(buffer.data(), n);
            if (ec) co_return;
            if (head_end == std::string::npos) {
                head_end = data.find("\r\n\r\n");
                if (head_end == std::string::npos) continue;
                const auto at = data.find("Content-Length: ");
                // The 16 skips the length of "Content-Length: ". The header match is
                // case-sensitive, and without it the body is taken as empty.
                wanted = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
            }
            // The 4 is the blank-line separator. With the head ending at 100 and a length of 20,
            // reading stops once 124 bytes are in.
            if (data.size() >= head_end + 4 + wanted) break;
        }
        log.last_head = data.substr(0, head_end);
        log.last_body = data.substr(head_end + 4);
        // The count rises after the head and body are stored, so a reader that sees the new count
        // also sees that request's text.
        ++log.requests;
        if (options.mode == PeerMode::hold_after_request) {
            hold(stream);
            co_return;
        }
        if (options.mode == PeerMode::answer) {
            const std::string reply = answer(log.last_body);
            co_await asio::async_write(*stream, asio::buffer(reply), tuple_awaitable);
        }
        // Sends the TLS close notification, so the client sees a clean end and not a truncated
        // stream. In the mode that closes without an answer, this is all it gets.
        co_await stream->async_shutdown(tuple_awaitable);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
            if (ec) co_return;
            // Each connection runs on its own, so one that is held or slow does not stop the next
            // from being accepted.
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

PairPeer::PairPeer(PeerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    // The loop is queued before the thread starts; with no work pending, run() would return at
    // once.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

PairPeer::~PairPeer() {
    // Stopping first makes run() return even though the accept is still pending; join would
    // otherwise wait forever. Only after the join may the state used by the thread be destroyed.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t PairPeer::port() const { return impl_->acceptor.local_endpoint().port(); }
const PeerLog& PairPeer::log() const { return impl_->log; }

}  // namespace tarvo::conn::testing
