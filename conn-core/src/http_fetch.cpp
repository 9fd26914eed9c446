/*
 * Runs one GET per detached thread and hands its outcome back to the awaiting coroutine's
 * executor. http_get starts the thread, perform loops over the redirect hops under one deadline,
 * and perform_once does a single libcurl transfer. The callbacks on_header and on_body share a
 * Transfer with perform_once: they fill in status and body, and record in `stop` why they ended a
 * transfer early. perform_once reads that reason before libcurl's own result code.
 */
#include "http_fetch.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
using Outcome = std::expected<FetchResponse, FetchError>;
using Clock = std::chrono::steady_clock;

void global_init() {
    // Requests run on separate threads, so the first ones may arrive together; call_once makes the
    // others wait until libcurl's global setup is finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one hop, living on perform_once's stack and reached by the callbacks through their user
// pointer. A new hop starts with a fresh one, so body, status and progress do not carry over from
// a redirect.
struct Transfer {
    const FetchRequest* request = nullptr;
    long status = 0;
    std::string reason;
    bool redirect = false;
    bool headers_done = false;
    std::optional<std::uint64_t> declared;
    std::string body;
    std::uint64_t last_progress = 0;
    std::optional<FetchError> stop;  // why a callback ended the transfer
    CURL* curl = nullptr;
};

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::string status_text(long status, const std::string& reason, const std::string& url) {
    std::string text = "HTTP status " + std::to_string(status);
    if (!reason.empty()) text += " " + reason;
    return text + " for url (" + url + ")";
}

// At the blank line that ends a response head: refuses an error status or a declared length
// over the cap before any body byte arrives.
bool end_of_head(Transfer& t) {
    t.headers_done = true;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    // Under the update profile a 302 is not a redirect here: it passes the status check below and
    // is returned as an ordinary response with its own status and body.
    const bool follows = t.request->profile == FetchProfile::release;
    t.redirect = follows && is_redirect(t.status);
    if (t.redirect) return true;
    if (t.status >= 400 && t.status <= 599) {
        char* url = nullptr;
        curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &url);
        t.stop = FetchError{FetchError::Kind::status, status_text(t.status, t.reason, url ? url : ""), t.status};
        return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) {
        t.declared = static_cast<std::uint64_t>(length);
        if (*t.declared > t.request->max_bytes) {
            t.stop = FetchError{FetchError::Kind::too_large, "the body is larger than the limit"};
            return false;
        }
        // The reservation comes after the cap check, so a huge declared length cannot cause a huge
        // allocation.
        t.body.reserve(static_cast<std::size_t>(*t.declared));
    }
    if (t.request->progress) t.request->progress(0, t.declared);
    return true;
}

// libcurl calls this once per header line. Returning anything other than the line's byte count
// aborts the transfer, which is how a refusal by end_of_head (0) takes effect.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response head (an interim one came before): its reason phrase, if any.
        t.headers_done = false;
        t.reason.clear();
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        // "HTTP/1.1 404 Not Found" gives "Not Found", cut to 64 bytes. A status line without a
        // second space leaves the reason empty, and status_text then omits it.
        if (second != std::string_view::npos) {
            std::string_view reason = line.substr(second + 1);
            while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
            t.reason = std::string(reason.substr(0, 64));
        }
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200) return n;  // an interim head
        if (!end_of_head(t)) return 0;
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t.redirect) return n;  // the body of a redirect is not kept
    // Checked before appending, so the kept body stays within max_bytes even when no length was
    // declared.
    if (t.body.size() + n > t.request->max_bytes) {
        t.stop = FetchError{FetchError::Kind::too_large, "the body is larger than the limit"};
        return CURL_WRITEFUNC_ERROR;
    }
    t.body.append(data, n);
    // With chunks of 16,384 bytes, the hook is called on each sixteenth one (262,144 bytes). A
    // remainder smaller than the step gets no call of its own.
    if (t.request->progress && t.body.size() - t.last_progress >= kProgressStep) {
        t.last_progress = t.body.size();
        t.request->progress(t.body.size(), t.declared);
    }
    return n;
}

// Adds the extra anchor's certificates to the trust store of the connection.
CURLcode add_anchor(CURL*, void* ssl_ctx, void* user) {
    const auto& pem = *static_cast<const std::string*>(user);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) return CURLE_SSL_CERTPROBLEM;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    int added = 0;
    // The loop ends at the first read that yields no certificate. The store takes its own
    // reference, so the local one is freed whether or not the addition succeeded. Text that adds
    // no certificate at all fails the connection.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    return added > 0 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// One request without following redirects; `redirect_to` receives the target of a redirect.
Outcome perform_once(const FetchRequest& request, const std::string& url, std::chrono::milliseconds left,
                     std::optional<std::string>& redirect_to) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(FetchError{FetchError::Kind::transport, "could not create the HTTP client"});
    Transfer t;
    t.request = &request;
    t.curl = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to perform, which must check the hop count and the target before another
    // request goes out.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would not suit a process with several
    // transfer threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // libcurl reads a timeout of 0 as no limit, hence the minimum of 1 ms.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.profile == FetchProfile::update) {
        // An empty proxy string makes libcurl ignore the proxy environment variables as well.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    }
    if (request.extra_anchor_pem) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_anchor);
        // libcurl keeps only this pointer; the string belongs to the request, which outlives the
        // transfer.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*request.extra_anchor_pem);
    }
    const CURLcode code = curl_easy_perform(c);
    // A callback's abort also shows up as a generic libcurl write error, so the specific reason
    // has to be looked at first.
    if (t.stop) return std::unexpected(std::move(*t.stop));
    if (code != CURLE_OK) {
        std::string text = error[0] ? error : curl_easy_strerror(code);
        return std::unexpected(FetchError{FetchError::Kind::transport, std::move(text)});
    }
    // Applies the status and length checks to a response whose closing blank line on_header did
    // not handle.
    if (!t.headers_done) end_of_head(t);
    if (t.stop) return std::unexpected(std::move(*t.stop));
    if (t.redirect) {
        char* target = nullptr;
        // libcurl answers an absolute URL here, even for a relative Location, so redirect_allowed
        // can judge the full target.
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
        if (target) redirect_to = target;
        else return std::unexpected(FetchError{FetchError::Kind::transport, "a redirect without a location"});
        // The empty response is only a placeholder: perform sees that redirect_to is set and goes
        // on to the next hop.
        return FetchResponse{};
    }
    FetchResponse response;
    response.status = t.status;
    response.url = url;
    char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    if (type) response.content_type = type;
    response.declared = t.declared;
    response.body = std::move(t.body);
    return response;
}

Outcome perform(const FetchRequest& request) {
    global_init();
    // One deadline covers all hops: with a 15 s limit, a first hop of 4 s leaves 11 s for the
    // rest.
    const auto deadline = Clock::now() + request.time_limit;
    std::string url = request.url;
    for (int hop = 0;; ++hop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(FetchError{FetchError::Kind::transport, "operation timed out"});
        std::optional<std::string> redirect_to;
        auto outcome = perform_once(request, url, left, redirect_to);
        if (!outcome || !redirect_to) return outcome;
        // `hop` counts the redirects already followed. With a maximum of 5, hops 0 to 5 make six
        // requests, and a redirect from the sixth is an error.
        if (hop >= request.max_redirects)
            return std::unexpected(FetchError{FetchError::Kind::transport, "too many redirects (" + url + ")"});
        if (request.redirect_allowed && !request.redirect_allowed(*redirect_to))
            return std::unexpected(FetchError{FetchError::Kind::redirect_refused, *redirect_to});
        url = std::move(*redirect_to);
    }
}

}  // namespace

asio::awaitable<Outcome> http_get(FetchRequest request) {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
        [](auto handler, FetchRequest request) {
            // Taken before the handler is moved away. The guard keeps the executor's context from
            // running out of work while the transfer thread is busy.
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            // Nothing links the thread to the coroutine's cancellation, so a transfer runs until
            // it finishes or its time limit ends it.
            std::thread([handler = std::move(handler), work = std::move(work), request = std::move(request)]() mutable {
                Outcome outcome = perform(request);
                auto executor = work.get_executor();
                // Posting brings the completion back to the handler's executor instead of resuming
                // the coroutine on the transfer thread.
                asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                    std::move(handler)(std::move(outcome));
                });
            }).detach();
        },
        asio::use_awaitable, std::move(request));
}

}  // namespace tarvo::conn
