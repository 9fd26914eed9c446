#pragma once
// HTTP GET over libcurl as an awaitable on the shared runtime. Each request has a whole-request
// time limit, a size cap on the body (a declared length over it ends the request before any body
// byte; else the chunk that would cross it does), a progress hook and redirects followed by hand
// so that each target can be checked. Two option sets: `release` (the system's proxy settings,
// the system trust store plus an optional extra anchor) and `update` (no proxy, no redirects).
// The transfer itself runs on a thread of its own; the answer comes back on the awaiting
// coroutine's executor.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tarvo::conn {

enum class FetchProfile { release, update };

inline constexpr std::uint64_t kProgressStep = 262'144;

struct FetchRequest {
    std::string url;
    FetchProfile profile = FetchProfile::release;
    std::chrono::milliseconds time_limit = std::chrono::seconds(15);
    std::uint64_t max_bytes = 1'048'576;
    // Called on the transfer's thread with the running total and the declared length: with 0
    // once the final response head has arrived, then each time at least kProgressStep bytes
    // have arrived since the last call.
    std::function<void(std::uint64_t, std::optional<std::uint64_t>)> progress;
    // PEM certificates trusted beside the system store (release profile).
    std::optional<std::string> extra_anchor_pem;
    int max_redirects = 5;  // release profile; the update profile follows none
    // Whether a redirect may go to this absolute URL; none: anywhere.
    std::function<bool(const std::string&)> redirect_allowed;
};

struct FetchResponse {
    long status = 0;
    std::string url;           // the URL that answered
    std::string content_type;  // empty when none was sent
    std::optional<std::uint64_t> declared;
    std::string body;
};

struct FetchError {
    enum class Kind {
        transport,         // could not send or receive; `text` is the client's message
        status,            // 400 to 599; `text` names the status and the URL
        too_large,         // the body is over the cap
        redirect_refused,  // a redirect target that `redirect_allowed` refused
    };
    Kind kind = Kind::transport;
    std::string text;
    long status = 0;  // the status of a `status` failure
};

boost::asio::awaitable<std::expected<FetchResponse, FetchError>> http_get(FetchRequest request);

}  // namespace tarvo::conn
