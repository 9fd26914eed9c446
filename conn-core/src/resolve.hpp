#pragma once
// Name lookups for connections to machines (splices, peeks, pairing, discovery). An IP address
// literal is used as it stands and never looked up. A name is looked up by the system resolver on
// a thread of its own, so that a lookup that stalls (a resolver that does not answer) holds up
// nobody but its own caller: lookups never wait behind one another. The caller stops waiting when
// its wait is cancelled (its time limit); an answer that comes after that is dropped.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::conn {

// Lookups under way at most; one more fails at once (errc::resource_unavailable_try_again).
inline constexpr int max_concurrent_lookups = 64;

struct ResolvedHost {
    boost::system::error_code error;  // the resolver's failure, or operation_aborted when cancelled
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;  // in the resolver's order
};

// The addresses of `host` with `port`. Supports cancellation.
boost::asio::awaitable<ResolvedHost> resolve_host(std::string host, std::uint16_t port);

}  // namespace tarvo::conn
