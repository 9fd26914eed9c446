#include "ring_copy.hpp"

#include <boost/asio/error.hpp>

#include "splice.hpp"

#if defined(__linux__)
#include <liburing.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#endif

namespace tarvo::conn {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

#if defined(__linux__)

namespace {

// Room for every operation one copy can have under way (four) and a cancel for each.
constexpr unsigned ring_entries = 8;

// The operations of one copy, at most one of each under way; the tag is the operation's
// user data, and its bit in `RingCopy::under_way`.
enum Op : std::uint64_t { page_read = 1, machine_read = 2, page_write = 4, machine_write = 8 };
// Cancels answer too; their answers carry this tag and are not looked at.
constexpr std::uint64_t cancel_tag = 16;

error_code from_errno(int value) { return {value, boost::system::system_category()}; }

// A send answers a negated errno, or 0 bytes only if the socket can take nothing more at all.
error_code write_failure(int result) {
    return result < 0 ? from_errno(-result) : error_code(asio::error::broken_pipe);
}

bool retry_later(int value) { return value == EAGAIN || value == EWOULDBLOCK || value == EINTR; }

// Sets up a ring for one copy: tasks of completed operations run only when the thread waits
// for them, which spares the copy interruptions between its steps; older systems take the
// plain ring. Only a ring that can wait with a time limit, and that knows every operation the
// copy uses, will do.
bool set_up_ring(io_uring& ring) {
    int result = -EINVAL;
    for (unsigned flags : {IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN, 0u}) {
        result = io_uring_queue_init(ring_entries, &ring, flags);
        if (result == 0) break;
    }
    if (result != 0) return false;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring);
    bool usable = probe != nullptr && (ring.features & IORING_FEAT_EXT_ARG) != 0 &&
                  io_uring_opcode_supported(probe, IORING_OP_RECV) &&
                  io_uring_opcode_supported(probe, IORING_OP_SEND) &&
                  io_uring_opcode_supported(probe, IORING_OP_ASYNC_CANCEL);
    if (probe != nullptr) io_uring_free_probe(probe);
    if (!usable) io_uring_queue_exit(&ring);
    return usable;
}

// One copy: the page-to-daemon direction ("up") and the daemon-to-page one ("down") as two
// small state machines over the ring's completions, with the same rules as the runtime's copy.
// A direction that ends normally says so and leaves the other running, as does the up one when
// the daemon's connection is gone; any other failure cancels everything under way, and the copy
// ends once every operation has answered (the kernel writes into the copy's buffers until then).
class RingCopy {
public:
    RingCopy(io_uring& ring, tcp::socket& local, TlsStream& remote, Clock::duration limit)
        : ring_(ring),
          local_(local),
          remote_(remote),
          page_fd_(local.native_handle()),
          machine_fd_(remote.socket().native_handle()),
          write_stall_limit_(limit) {}

    error_code run() {
        pump_up();
        pump_down();
        while (under_way_ != 0 || !(stopped_ || (up_done_ && down_done_))) {
            if (!stopped_) check_write_deadlines();
            // A direction that has not ended always has an operation under way; were that ever
            // not so, the copy ends rather than waits for nothing.
            if (under_way_ == 0 && !stopped_) stop(asio::error::fault);
            if (under_way_ == 0) break;
            wait();
            unsigned head;
            unsigned seen = 0;
            io_uring_cqe* cqe;
            io_uring_for_each_cqe(&ring_, head, cqe) {
                ++seen;
                if (cqe->user_data != cancel_tag) answered(cqe->user_data, cqe->res);
            }
            io_uring_cq_advance(&ring_, seen);
        }
        // A stalled write closes both sockets, once nothing of the ring refers to them.
        if (close_after_) {
            error_code ignored;
            local_.close(ignored);
            remote_.socket().close(ignored);
        }
        return failure_;
    }

private:
    // Page to daemon: reads the page while the daemon's side takes what it is given. The
    // page's end of stream is passed on as close_notify and then the TCP shutdown of the
    // sending half, once everything before it has left. A daemon whose connection is found gone
    // on the way ends this direction alone (`up_failed`).
    void pump_up() {
        while (!stopped_ && !up_done_ && (under_way_ & page_read) == 0) {
            if (remote_.output_waiting()) return start_machine_write();  // resumed when it drains
            if (up_closing_) {
                if (::shutdown(machine_fd_, SHUT_WR) != 0) return up_failed(from_errno(errno));
                up_done_ = true;
                return;
            }
            if (up_more_likely_) {
                // The last read filled its buffer: more is most likely there already.
                ssize_t n = ::recv(page_fd_, up_buffer_.data(), up_buffer_.size(), MSG_DONTWAIT);
                if (n >= 0) {
                    page_bytes(static_cast<std::size_t>(n));
                    continue;
                }
                if (!retry_later(errno)) return stop(from_errno(errno));
                up_more_likely_ = false;
            }
            // What MSG_MORE held back leaves before the read may wait.
            remote_.push();
            io_uring_sqe* sqe = next_entry();
            if (sqe == nullptr) return;
            io_uring_prep_recv(sqe, page_fd_, up_buffer_.data(), up_buffer_.size(), 0);
            start(sqe, page_read);
            return;
        }
    }

    // `n` bytes read from the page, 0 for its end of stream.
    void page_bytes(std::size_t n) {
        if (n == 0) {
            up_closing_ = true;
            up_more_likely_ = false;
            TlsStream::Attempt a = remote_.close_notify_now();
            if (a.error) up_failed(a.error);
            return;
        }
        up_more_likely_ = n == up_buffer_.size();
        // Bytes surely followed by more are marked so (MSG_MORE), to leave in full segments.
        TlsStream::Attempt a = remote_.write_now(asio::buffer(up_buffer_.data(), n), up_more_likely_);
        if (a.error) up_failed(a.error);
    }

    // Passing the page's bytes or its end on to the daemon failed. When the daemon's connection
    // is gone, only this direction ends: what the daemon sent before may still wait to be read,
    // and the down direction passes it on before it meets the daemon's end. The page is not
    // read any more.
    void up_failed(error_code ec) {
        if (!daemon_connection_gone(ec)) return stop(ec);
        up_done_ = true;
        up_closing_ = false;
        cancel(page_read);
    }

    // Daemon to page: decrypts what came and writes it to the page before reading on. The
    // daemon's close_notify is passed on as the page socket's half-close and ends this
    // direction only; any other end of the daemon's side (a bare FIN, a reset) ends the whole
    // copy, once every byte before it has been written to the page.
    void pump_down() {
        while (!stopped_ && !down_done_ && !page_pending_ && !down_waits_output_ &&
               (under_way_ & machine_read) == 0) {
            TlsStream::Attempt a = remote_.read_now(asio::buffer(down_buffer_));
            // A key update's answer, say, leaves as soon as it can.
            if (remote_.output_waiting()) start_machine_write();
            if (a.need == TlsStream::Need::input) {
                page_push();
                io_uring_sqe* sqe = next_entry();
                if (sqe == nullptr) return;
                auto into = remote_.begin_input();
                io_uring_prep_recv(sqe, machine_fd_, into.data(), into.size(), 0);
                start(sqe, machine_read);
                return;
            }
            if (a.need == TlsStream::Need::output) {
                down_waits_output_ = true;  // resumed when the output drains
                return;
            }
            if (a.error == asio::error::eof) {  // close_notify
                if (::shutdown(page_fd_, SHUT_WR) != 0) return stop(from_errno(errno));
                down_done_ = true;
                return;
            }
            if (a.error) return stop(a.error);
            write_page(a.bytes, remote_.has_buffered_input());
        }
    }

    // Writes the first `n` bytes of the down buffer to the page, straight away as far as the
    // socket has room and the rest through the ring. `more`: bytes already inside the TLS
    // connection will most likely follow at once.
    void write_page(std::size_t n, bool more) {
        ssize_t sent = ::send(page_fd_, down_buffer_.data(), n,
                              MSG_NOSIGNAL | MSG_DONTWAIT | (more ? send_more_flag : 0));
        if (sent == static_cast<ssize_t>(n)) {
            page_held_ = more;  // a send without MSG_MORE sends what was held too
            return;
        }
        if (sent < 0) {
            if (!retry_later(errno)) return stop(from_errno(errno));
            sent = 0;
        }
        page_pending_ = true;
        page_pending_begin_ = static_cast<std::size_t>(sent);
        page_pending_end_ = n;
        page_write_deadline_ = Clock::now() + write_stall_limit_;
        send_page_pending();
    }

    void send_page_pending() {
        io_uring_sqe* sqe = next_entry();
        if (sqe == nullptr) return;
        io_uring_prep_send(sqe, page_fd_, down_buffer_.data() + page_pending_begin_,
                           page_pending_end_ - page_pending_begin_, MSG_NOSIGNAL);
        start(sqe, page_write);
    }

    // Sending without MSG_MORE again (TCP_NODELAY set once more) sends what it held back.
    void page_push() {
        if (!page_held_) return;
        page_held_ = false;
        error_code ignored;
        local_.set_option(tcp::no_delay(true), ignored);
    }

    // Writes out, through the ring, what waits in the TLS stream's output.
    void start_machine_write() {
        if ((under_way_ & machine_write) != 0 || stopped_) return;
        machine_out_ = remote_.begin_output();
        if (machine_out_.size() == 0) return;
        machine_write_deadline_ = Clock::now() + write_stall_limit_;
        send_machine_out();
    }

    void send_machine_out() {
        io_uring_sqe* sqe = next_entry();
        if (sqe == nullptr) return;
        io_uring_prep_send(sqe, machine_fd_, machine_out_.data(), machine_out_.size(), MSG_NOSIGNAL);
        start(sqe, machine_write);
    }

    // The answer of operation `op`: a byte count, or a negated errno.
    void answered(std::uint64_t op, int result) {
        under_way_ &= ~op;
        switch (op) {
            case page_read:
                if (stopped_ || up_done_) return;
                if (result < 0) return stop(from_errno(-result));
                page_bytes(static_cast<std::size_t>(result));
                return pump_up();
            case machine_read:
                // A failed read ends the stream as far as OpenSSL is concerned.
                remote_.end_input(result > 0 ? static_cast<std::size_t>(result) : 0);
                if (stopped_) return;
                if (result < 0) return stop(from_errno(-result));
                return pump_down();
            case page_write:
                if (stopped_) return;
                if (result <= 0) return stop(write_failure(result));
                page_pending_begin_ += static_cast<std::size_t>(result);
                if (page_pending_begin_ < page_pending_end_) return send_page_pending();
                page_pending_ = false;
                page_write_deadline_.reset();
                return pump_down();
            case machine_write:
                if (result <= 0 || stopped_) {
                    remote_.end_output(true);
                    if (stopped_) return;
                    machine_write_deadline_.reset();
                    up_failed(write_failure(result));
                    // A read that waited for this output tries again, and meets the end.
                    if (down_waits_output_) {
                        down_waits_output_ = false;
                        pump_down();
                    }
                    return;
                }
                machine_out_ += static_cast<std::size_t>(result);
                if (machine_out_.size() > 0) return send_machine_out();
                remote_.end_output(false);
                machine_write_deadline_.reset();
                // What was written meanwhile waits behind it.
                if (remote_.output_waiting()) start_machine_write();
                if ((under_way_ & machine_write) != 0) return;
                if (down_waits_output_) {
                    down_waits_output_ = false;
                    pump_down();
                }
                return pump_up();
            default:
                return;
        }
    }

    // A write that makes no progress within the limit means the other side is gone.
    void check_write_deadlines() {
        if (!page_write_deadline_ && !machine_write_deadline_) return;
        auto now = Clock::now();
        for (auto deadline : {page_write_deadline_, machine_write_deadline_}) {
            if (deadline && *deadline <= now) {
                close_after_ = true;
                return stop(asio::error::timed_out);
            }
        }
    }

    // Submits what was prepared and waits for at least one answer, no longer than the nearest
    // write deadline.
    void wait() {
        std::optional<Clock::time_point> next;
        if (!stopped_) {
            for (auto deadline : {page_write_deadline_, machine_write_deadline_}) {
                if (deadline && (!next || *deadline < *next)) next = deadline;
            }
        }
        __kernel_timespec limit{};
        if (next) {
            auto left = std::max(*next - Clock::now(), Clock::duration::zero());
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            limit.tv_sec = seconds.count();
            limit.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count();
        }
        io_uring_cqe* ignored = nullptr;
        int result = io_uring_submit_and_wait_timeout(&ring_, &ignored, 1, next ? &limit : nullptr,
                                                      nullptr);
        if (result >= 0 || result == -ETIME || result == -EINTR || result == -EAGAIN ||
            result == -EBUSY) {
            return;
        }
        // The ring itself failed: nothing more can be submitted or waited for. Everything under
        // way is given up with the ring (its teardown cancels it).
        if (!stopped_) stop(from_errno(-result));
        close_after_ = true;
        under_way_ = 0;
    }

    // The next free submission entry; the ring is submitted first when it is full.
    io_uring_sqe* free_entry() {
        io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
        if (sqe != nullptr) return sqe;
        io_uring_submit(&ring_);
        return io_uring_get_sqe(&ring_);
    }

    // A free entry for an operation; none stops the copy.
    io_uring_sqe* next_entry() {
        io_uring_sqe* sqe = free_entry();
        if (sqe == nullptr) stop(asio::error::no_buffer_space);
        return sqe;
    }

    void start(io_uring_sqe* sqe, Op op) {
        io_uring_sqe_set_data64(sqe, op);
        under_way_ |= op;
    }

    // Ends the whole copy: the first failure is its answer, and every operation under way is
    // cancelled.
    void stop(error_code ec) {
        if (stopped_) return;
        stopped_ = true;
        failure_ = ec;
        for (Op op : {page_read, machine_read, page_write, machine_write}) cancel(op);
    }

    // Cancels operation `op` if it is under way; its answer still comes.
    void cancel(Op op) {
        if ((under_way_ & op) == 0) return;
        io_uring_sqe* sqe = free_entry();
        if (sqe == nullptr) return;  // cannot happen: the ring has room for every cancel
        io_uring_prep_cancel64(sqe, op, 0);
        io_uring_sqe_set_data64(sqe, cancel_tag);
    }

    io_uring& ring_;
    tcp::socket& local_;
    TlsStream& remote_;
    const int page_fd_, machine_fd_;
    const Clock::duration write_stall_limit_;

    std::uint64_t under_way_ = 0;
    bool stopped_ = false;
    bool close_after_ = false;
    error_code failure_;

    std::array<char, splice_copy_buffer_size> up_buffer_;
    bool up_more_likely_ = false;  // the last page read filled the buffer
    bool up_closing_ = false;      // the page's end of stream came; close_notify is on its way
    bool up_done_ = false;

    std::array<char, splice_copy_buffer_size> down_buffer_;
    bool page_pending_ = false;  // down_buffer_[begin, end) is being written to the page
    std::size_t page_pending_begin_ = 0, page_pending_end_ = 0;
    bool page_held_ = false;           // a send to the page was marked as followed by more
    bool down_waits_output_ = false;   // OpenSSL must write before it can read on
    bool down_done_ = false;

    asio::const_buffer machine_out_;  // what the ring writes to the daemon's side
    std::optional<Clock::time_point> page_write_deadline_, machine_write_deadline_;
};

}  // namespace

bool ring_copy_available() {
    // Tried on a thread of its own: a thread that has set up a ring is interrupted once more,
    // later, when the system clears the ring away, and a blocking call of its own with a time
    // limit would end with EINTR then.
    static const bool available = [] {
        bool usable = false;
        try {
            std::thread([&usable] {
                io_uring ring;
                usable = set_up_ring(ring);
                if (usable) io_uring_queue_exit(&ring);
            }).join();
        } catch (const std::system_error&) {
            return false;
        }
        return usable;
    }();
    return available;
}

std::optional<error_code> ring_copy(tcp::socket& local, TlsStream& remote,
                                    Clock::duration write_stall_limit) {
    // A ring may still not be had now (out of memory or descriptors): the runtime's copy then.
    io_uring ring;
    if (!ring_copy_available() || !set_up_ring(ring)) return std::nullopt;
    error_code result = RingCopy(ring, local, remote, write_stall_limit).run();
    io_uring_queue_exit(&ring);
    return result;
}

#else

bool ring_copy_available() { return false; }

std::optional<error_code> ring_copy(tcp::socket&, TlsStream&, Clock::duration) {
    return std::nullopt;
}

#endif

}  // namespace tarvo::conn
