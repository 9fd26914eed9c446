#include "tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "async/continuation.hpp"

namespace tarvo::conn {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

#ifdef MSG_NOSIGNAL
constexpr int no_signal = MSG_NOSIGNAL;
#else
constexpr int no_signal = 0;
#endif

namespace {

// OpenSSL frees its process-wide state at exit unless told not to, while connections may still
// run TLS on their own threads or end as the process ends (the client quits with panes open); a
// thread that ends then frees its TLS state a second time and corrupts the heap. The process's
// end frees that state anyway. The choice holds only as OpenSSL's first initialisation, hence a
// static initialiser.
[[maybe_unused]] const int tls_state_kept_until_exit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

}  // namespace

struct TlsStream::Io {
    int fd = -1;
    bool more_follows = false;  // the sends of the write under way are followed at once by more
    bool held = false;          // a send since the last push may have been held back
    bool ended = false;         // the socket's read side reached its end
    int error = 0;              // the errno of the last failed send or receive
    bool failed = false;        // OpenSSL reported a fatal failure: no close_notify any more
    bool close_notify_done = false;
    // What the runtime read for OpenSSL (room for a whole record), handed out before the socket
    // is read again.
    std::array<char, 17 * 1024> input;
    std::size_t input_begin = 0, input_end = 0;
    bool read_directly = false;  // the last read filled its buffer: more is likely there already
    bool input_pending = false;  // the runtime is reading into `input`
    // What the socket had no room for, in order; `sending` is being written out by the runtime.
    std::vector<char> waiting, sending;
    bool flushing = false;
};

namespace {

bool retry_later(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

TlsStream::Io& io_of(BIO* bio) { return *static_cast<TlsStream::Io*>(BIO_get_data(bio)); }

// A write never has OpenSSL try again: what the socket has no room for is kept, in order, and
// written out by the runtime before the stream's operation ends.
int io_write(BIO* bio, const char* data, int size) {
    TlsStream::Io& io = io_of(bio);
    BIO_clear_retry_flags(bio);
    // Nothing may follow close_notify, and the sending half may be shut down already: what
    // OpenSSL writes after it (the answer to a key update the daemon asks for while it still
    // sends) is dropped, so that reading goes on.
    if (io.close_notify_done) return size;
    if (io.flushing || !io.waiting.empty()) {
        io.waiting.insert(io.waiting.end(), data, data + size);
        return size;
    }
    ssize_t n = ::send(io.fd, data, static_cast<std::size_t>(size),
                       no_signal | (io.more_follows ? send_more_flag : 0));
    if (n == size) {
        io.held = io.more_follows;  // a send without MSG_MORE sends what was held too
        return size;
    }
    if (n < 0) {
        io.error = errno;
        if (!retry_later(io.error)) return -1;
        n = 0;
    }
    io.held = false;
    io.waiting.insert(io.waiting.end(), data + n, data + size);
    return size;
}

// A read is served from what the runtime read first; the socket itself is read only when the
// last read filled its buffer, otherwise OpenSSL is told to wait for the runtime's read.
int io_read(BIO* bio, char* data, int size) {
    TlsStream::Io& io = io_of(bio);
    BIO_clear_retry_flags(bio);
    if (io.input_begin < io.input_end) {
        std::size_t n = std::min(static_cast<std::size_t>(size), io.input_end - io.input_begin);
        std::memcpy(data, io.input.data() + io.input_begin, n);
        io.input_begin += n;
        return static_cast<int>(n);
    }
    if (io.ended) return 0;
    // While the runtime reads for OpenSSL, reading the socket here would take bytes out of order.
    if (io.read_directly && !io.input_pending) {
        ssize_t n = ::recv(io.fd, data, static_cast<std::size_t>(size), 0);
        if (n > 0) {
            io.read_directly = n == size;
            return static_cast<int>(n);
        }
        if (n == 0) {
            io.ended = true;
            return 0;
        }
        io.error = errno;
        if (!retry_later(io.error)) return -1;
        io.read_directly = false;
    }
    BIO_set_retry_read(bio);
    return -1;
}

long io_ctrl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;  // nothing is buffered here
        case BIO_CTRL_EOF:
            return io_of(bio).ended ? 1 : 0;
        default:
            return 0;
    }
}

int io_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// The socket as OpenSSL sees it: plain send and recv, with MSG_MORE when a write asks for it and
// never a SIGPIPE.
const BIO_METHOD* io_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarvo socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, io_write);
            BIO_meth_set_read(m, io_read);
            BIO_meth_set_ctrl(m, io_ctrl);
            BIO_meth_set_create(m, io_create);
        }
        return m;
    }();
    return method;
}

}  // namespace

void TlsStream::SslFree::operator()(ssl_st* ssl) const { SSL_free(ssl); }

TlsStream::TlsStream(tcp::socket socket, asio::ssl::context& config)
    : socket_(std::move(socket)), io_(std::make_unique<Io>()) {
    error_code ignored;
    socket_.non_blocking(true, ignored);
    io_->fd = socket_.native_handle();
    const BIO_METHOD* method = io_method();
    SSL* ssl = method != nullptr ? SSL_new(config.native_handle()) : nullptr;
    BIO* bio = ssl != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) {
        SSL_free(ssl);
        return;  // every operation then fails with no_memory
    }
    BIO_set_data(bio, io_.get());
    SSL_set_bio(ssl, bio, bio);
    // Records are read as far as the socket has them, not one header at a time; buffers are
    // given back while the connection is idle.
    SSL_set_read_ahead(ssl, 1);
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    SSL_set_connect_state(ssl);
    ssl_.reset(ssl);
}

TlsStream::~TlsStream() = default;

void TlsStream::set_server_name(const std::string& server_name) {
    if (!ssl_ || server_name.empty()) return;
    error_code ec;
    asio::ip::make_address(server_name, ec);
    // Server names carry DNS names only; an address literal is not sent.
    if (ec) SSL_set_tlsext_host_name(ssl_.get(), server_name.c_str());
}

TlsStream::Attempt TlsStream::attempt(int result) {
    if (result > 0) return {{}, static_cast<std::size_t>(result), Need::nothing};
    switch (SSL_get_error(ssl_.get(), result)) {
        case SSL_ERROR_WANT_READ:
            return {{}, 0, Need::input};
        case SSL_ERROR_WANT_WRITE:
            // Writes never ask to be tried again; anything else would spin.
            if (io_->waiting.empty()) return {asio::ssl::error::unexpected_result};
            return {{}, 0, Need::output};
        case SSL_ERROR_ZERO_RETURN:
            return {asio::error::eof};
        case SSL_ERROR_SYSCALL:
            io_->failed = true;
            if (io_->error != 0) return {error_code(io_->error, boost::system::system_category())};
            return {asio::ssl::error::stream_truncated};
        default: {
            io_->failed = true;
            unsigned long error = ERR_get_error();
            if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                return {asio::ssl::error::stream_truncated};
            if (error == 0) return {asio::ssl::error::unexpected_result};
            return {error_code(static_cast<int>(error), asio::error::get_ssl_category())};
        }
    }
}

std::optional<std::string> tls_refusal_text(const error_code& error) {
    if (!error || error.category() != asio::error::get_ssl_category()) return std::nullopt;
    return error.message();
}

asio::awaitable<error_code> TlsStream::flush() {
    if (io_->flushing) co_return error_code{};  // the flush under way sends what is added too
    error_code result;
    for (auto out = begin_output(); out.size() > 0; out = begin_output()) {
        auto [ec, n] = co_await asio::async_write(socket_, out, async::next_step);
        end_output(static_cast<bool>(ec));
        if (ec) result = ec;
    }
    co_return result;
}

asio::awaitable<error_code> TlsStream::serve(Need need) {
    if (need == Need::output) {
        error_code ec = co_await flush();
        co_return ec;
    }
    // One read for OpenSSL at a time; only the reading direction ever asks for input.
    if (io_->input_pending) co_return asio::error::in_progress;
    auto [ec, n] = co_await socket_.async_read_some(begin_input(), async::next_step);
    if (ec && ec != asio::error::eof) {
        io_->input_pending = false;
        co_return ec;
    }
    end_input(ec ? 0 : n);
    co_return error_code{};
}

asio::awaitable<error_code> TlsStream::handshake() {
    if (!ssl_) co_return asio::error::no_memory;
    for (;;) {
        ERR_clear_error();
        io_->error = 0;
        Attempt a = attempt(SSL_do_handshake(ssl_.get()));
        if (!io_->waiting.empty()) {
            if (error_code ec = co_await flush()) co_return ec;
        }
        if (a.need == Need::nothing) co_return a.error;
        if (error_code ec = co_await serve(a.need)) co_return ec;
    }
}

TlsStream::Attempt TlsStream::try_read(asio::mutable_buffer buffer) {
    if (!ssl_) return {asio::error::no_memory};
    ERR_clear_error();
    io_->error = 0;
    int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    // Anything OpenSSL writes meanwhile (a key update) goes out with the next write or the
    // close_notify.
    Attempt a = attempt(SSL_read(ssl_.get(), buffer.data(), size));
    if (a.bytes > 0 && first_bytes_) std::exchange(first_bytes_, nullptr)();
    return a;
}

TlsStream::Attempt TlsStream::try_write(asio::const_buffer bytes, bool more_follows) {
    if (!ssl_) return {asio::error::no_memory};
    ERR_clear_error();
    io_->error = 0;
    io_->more_follows = more_follows;
    int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX / 2));
    Attempt a = attempt(SSL_write(ssl_.get(), bytes.data(), size));
    io_->more_follows = false;
    return a;
}

TlsStream::Attempt TlsStream::write_now(asio::const_buffer bytes, bool more_follows) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Writes never wait for the socket (what it has no room for is kept), so each attempt
        // either takes its bytes or fails.
        Attempt a = try_write(bytes + written, more_follows);
        if (a.error || a.need != Need::nothing) return a;
        written += a.bytes;
    }
    return {{}, written, Need::nothing};
}

TlsStream::Attempt TlsStream::close_notify_now() {
    if (!ssl_) return {asio::error::no_memory};
    if (io_->close_notify_done) return {};
    if (io_->failed) return {asio::error::shut_down};
    ERR_clear_error();
    io_->error = 0;
    int result = SSL_shutdown(ssl_.get());
    if (result >= 0) {
        io_->close_notify_done = true;
        return {};
    }
    return attempt(result);
}

asio::mutable_buffer TlsStream::begin_input() {
    io_->input_pending = true;
    return asio::buffer(io_->input);
}

void TlsStream::end_input(std::size_t received) {
    io_->input_pending = false;
    if (received == 0) {
        io_->ended = true;  // OpenSSL is told on its next read, and answers what it makes of it
        return;
    }
    io_->input_begin = 0;
    io_->input_end = received;
    io_->read_directly = received == io_->input.size();
}

asio::const_buffer TlsStream::begin_output() {
    if (io_->flushing || io_->waiting.empty()) return {};
    io_->flushing = true;
    io_->sending.swap(io_->waiting);
    return asio::buffer(io_->sending);
}

void TlsStream::end_output(bool failed) {
    io_->sending.clear();
    io_->flushing = false;
    if (failed) {
        io_->failed = true;
        io_->waiting.clear();
    }
}

bool TlsStream::output_waiting() const { return io_->flushing || !io_->waiting.empty(); }

asio::awaitable<error_code> TlsStream::write(asio::const_buffer bytes, bool more_follows) {
    if (!ssl_) co_return asio::error::no_memory;
    while (bytes.size() > 0) {
        Attempt a = try_write(bytes, more_follows);
        if (!io_->waiting.empty() && !io_->flushing) {
            if (error_code ec = co_await flush()) co_return ec;
        }
        if (a.need == Need::nothing) {
            if (a.error) co_return a.error;
            bytes += a.bytes;
            continue;
        }
        if (error_code ec = co_await serve(a.need)) co_return ec;
    }
    co_return error_code{};
}

void TlsStream::push() {
    if (!io_->held) return;
    io_->held = false;
    // Setting TCP_NODELAY (already on) sends what MSG_MORE held back.
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
}

bool TlsStream::has_buffered_input() const {
    return io_->input_begin < io_->input_end || (ssl_ && SSL_has_pending(ssl_.get()) == 1);
}

asio::awaitable<error_code> TlsStream::send_close_notify() {
    if (!ssl_) co_return asio::error::no_memory;
    // After a fatal failure OpenSSL must not be asked to shut down; once sent, asking again
    // would make it read the server's close_notify.
    if (io_->failed) co_return asio::error::shut_down;
    while (!io_->close_notify_done) {
        Attempt a = close_notify_now();
        if (io_->close_notify_done) break;
        if (a.need == Need::nothing) co_return a.error;
        if (error_code ec = co_await serve(a.need)) co_return ec;
    }
    if (!io_->waiting.empty() && !io_->flushing) {
        if (error_code ec = co_await flush()) co_return ec;
    }
    co_return error_code{};
}

bool TlsStream::close_notify_sent() const { return io_->close_notify_done; }

}  // namespace tarvo::conn
