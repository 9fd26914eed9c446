#pragma once
// The copy of one spliced connection driven by the kernel's completion ring (io_uring) on the
// calling thread, which it blocks until the copy ends. A read that completes in the ring hands
// over its bytes with the wake-up itself, and a re-armed read goes in with the wait, so a byte
// crossing the splice costs the wait and the send, where the runtime's reactor also asks the
// socket once before every wait and again after it. For a connection whose thread is its own;
// elsewhere (and where the system has no usable ring) the runtime's copy does the same job.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <optional>

#include "tls_stream.hpp"

namespace tarvo::conn {

// True when this system can run `ring_copy` (a ring can be set up and has every operation the
// copy uses). Found out once, on a thread of its own; the answer is kept.
bool ring_copy_available();

// Copies both ways as `copy_both_ways` does, with the same rules for ends, half-closes and
// stalled writes (a stall closes both sockets). Nothing when no ring could be set up, before
// anything was read or written; otherwise the copy's first failure, none when both directions
// ended normally. The page's socket must be in non-blocking mode. Shutting down both sending
// sides afterwards is the caller's.
std::optional<boost::system::error_code> ring_copy(boost::asio::ip::tcp::socket& local,
                                                   TlsStream& remote,
                                                   std::chrono::steady_clock::duration write_stall_limit);

}  // namespace tarvo::conn
