// A release server for tests and demos: TLS on 127.0.0.1 with a certificate from a CA made at
// start, a minisign key pair made at start with the real minisign, and the release feed with
// its client, daemon and bridge assets and their signatures. It prints one JSON line
// {"port", "ca", "pubkey", "origin"} (the CA's PEM file and the base64 of the public-key file),
// then serves until killed. The daemon build comes with a signed provenance document. The scripted answers are chosen with --mode NAME or, while it runs,
// with "GET /control/mode/NAME":
//   ok, feed-404, feed-500, feed-html, feed-oversize, no-bridge, daemon-null,
//   asset-404, asset-500, asset-oversize-declared, asset-oversize-streamed, other-key,
//   asset-localhost, plain-http, redirect-off-host, other-platform (the daemon only for
//   another platform), client-stall (half the client build, then silence), and hold-feed (the feed is answered once
//   another mode is set, so a client can be seen while it waits).
// The daemon build is the installable stand-in image (fake_tarvod with its trailer, see
// fake_image.hpp), one signed build per behaviour: the feed names "serve" except in the modes
// daemon-exit, daemon-no-listen and daemon-no-answer. daemon-blob-N and daemon-chunked-N name a
// daemon of N bytes (declared, or chunked without a length) that fails its signature check;
// daemon-oversize-declared one that declares 268,435,457 bytes. "--relay HOST:PORT" makes the
// image splice its connections to a daemon there (the development daemon in the demo).
// Other paths: "/blob?size=N&chunked=0|1" answers N bytes; "/redirect?hops=N&to=URL" redirects
// N times on this host, then to URL. "GET /control/publish/VERSION" publishes the next daemon
// release: every build made anew at VERSION, which the feed names from then on. Each build's
// update coordinator accepts a shutdown and ends the process 100 ms later.
// "/tarvo/CHANGELOG.md" is the change log of the client releases up to the published client
// (0.900.0 at start); "GET /control/client/VERSION" publishes the client build VERSION instead:
// the feed's version, its signed build and the change log's newest section. The modes feed-404,
// feed-500, feed-oversize and hold-feed answer the change log as they answer the feed.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../../test_certs.hpp"
#include "../fake_image.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace tarvo::conn::testing;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

constexpr std::uint64_t kBridgeLimit = 67'108'864;
constexpr std::uint64_t kDaemonLimit = 268'435'456;
constexpr const char* kDaemonVariants[] = {"serve", "exit", "no-listen", "no-answer"};
constexpr std::size_t kFeedLimit = 1'048'576;
constexpr std::size_t kChangelogLimit = 524'288;

// The change log's releases, newest first: a version and its bullets.
struct Release {
    const char* version;
    std::vector<const char*> notes;
};
const std::vector<Release> kHistory = {
    {"0.900.0",
     {"[client] Settings > About offers this build with its change notes, read through the app.",
      "[client] \"What's new\" installs the new client with its progress and restarts into it.",
      "[daemon] Maintenance records of daemon and provider updates survive a restart.",
      "[both] A graceful pause waits for every agent to finish its step before an update."}},
    {"0.805.1", {"[client] The first run shows the client version and offers a newer one.", "Smaller fixes."}},
    {"0.800.0", {"[client] Update everything runs the agent CLIs, the daemon, then the client."}},
};

// MAJOR.MINOR.PATCH as numbers; none for anything else.
std::optional<std::array<unsigned long, 3>> version_numbers(const std::string& text) {
    std::array<unsigned long, 3> out{};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = text.find('.', at);
        const std::string part = text.substr(at, i == 2 ? std::string::npos : end - at);
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos ||
            (i < 2 && end == std::string::npos))
            return std::nullopt;
        out[i] = std::stoul(part);
        at = end + 1;
    }
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The provenance document of a daemon build, in its canonical form.
std::string provenance_of(const std::string& image, const std::string& version) {
    return "{\"schema\":1,\"role\":\"daemon\",\"platform\":\"linux-x86_64\",\"version\":\"" + version +
           "\",\"native_admin_compatibility\":1,\"sha256\":\"" + sha256_hex(image) + "\",\"size\":" +
           std::to_string(image.size()) + "}";
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

struct KeyPair {
    fs::path pub, sec;
};

KeyPair make_key(const fs::path& dir, const std::string& name) {
    KeyPair key{dir / (name + ".pub"), dir / (name + ".key")};
    if (!run("minisign -G -W -f -p '" + key.pub.string() + "' -s '" + key.sec.string() + "' >/dev/null 2>&1"))
        throw std::runtime_error("minisign could not make a key pair");
    return key;
}

std::string sign(const KeyPair& key, const fs::path& dir, const std::string& name, const std::string& bytes) {
    const fs::path file = dir / name;
    write_file(file, bytes);
    const fs::path sig = dir / (name + ".minisig");
    if (!run("minisign -S -s '" + key.sec.string() + "' -m '" + file.string() + "' -x '" + sig.string() +
             "' -t 'tarvo test release' >/dev/null 2>&1"))
        throw std::runtime_error("minisign could not sign " + name);
    return read_file(sig);
}

// One signed daemon build.
struct DaemonBuild {
    std::string bytes, sig, other_sig;       // signatures base64, by the published and another key
    std::string provenance, provenance_sig;  // its signed provenance document
};

struct Server {
    fs::path dir;
    std::uint16_t port = 0;
    std::optional<KeyPair> key, other_key;
    std::optional<std::string> relay;
    std::string daemon_version = "0.900.0";
    std::map<std::string, DaemonBuild> daemons;  // by behaviour
    std::string bridge;
    std::string bridge_sig;        // by the published key, base64
    std::string other_bridge_sig;  // by another key, base64
    std::string client_version = "0.900.0";
    std::string client;            // the client build the feed offers
    std::string client_sig, other_client_sig;
    std::mutex lock;
    std::string mode = "ok";

    static std::string daemon_variant(const std::string& m) {
        for (const char* variant : kDaemonVariants)
            if (m == std::string("daemon-") + variant) return variant;
        return "serve";
    }

    // Every daemon build at `version`, signed, with its provenance.
    void build_daemons(const std::string& image, const std::string& version) {
        for (const char* variant : kDaemonVariants) {
            nlohmann::json trailer{{"version", version}, {"mode", variant}, {"coordinator", {{"exit_after_ms", 100}}}};
            if (relay) trailer["relay"] = *relay;
            DaemonBuild build;
            build.bytes = tarvo::fake_image::with_trailer(image, trailer);
            const std::string name = std::string("tarvod-") + variant;
            build.sig = base64(sign(*key, dir, name, build.bytes));
            build.other_sig = base64(sign(*other_key, dir, name + "-other", build.bytes));
            build.provenance = provenance_of(build.bytes, version);
            build.provenance_sig = base64(sign(*key, dir, name + ".provenance.json", build.provenance));
            daemons[variant] = std::move(build);
        }
        daemon_version = version;
    }

    // The client build at `version`: a small program that says it is the new build and, when
    // asked, leaves a marker with its arguments; padded to 3 MB, so that a download shows its
    // progress (the shell never reads past exit).
    void build_client(const std::string& version) {
        std::string build =
            "#!/bin/sh\n"
            "[ -n \"$TARVO_NEW_BUILD_MARKER\" ] && echo \"tarvo " + version +
            " new build $*\" > \"$TARVO_NEW_BUILD_MARKER\"\n"
            "echo tarvo " + version + " new build\n"
            "exit 0\n";
        build += "#" + std::string(3'000'000 - build.size() - 2, '-') + "\n";
        client_sig = base64(sign(*key, dir, "tarvo-client", build));
        other_client_sig = base64(sign(*other_key, dir, "tarvo-client-other", build));
        client = std::move(build);
        client_version = version;
    }

    // The releases of the history up to the published client, headed by a section of its own
    // when the history does not name it.
    std::string changelog() const {
        const auto published = version_numbers(client_version);
        std::string out = "# Changelog\n\n";
        bool named = false;
        std::string older;
        for (const Release& release : kHistory) {
            const auto v = version_numbers(release.version);
            if (!published || !v || *v > *published) continue;
            named = named || *v == *published;
            older += std::string("## ") + release.version + "\n\n";
            for (const char* note : release.notes) older += std::string("- ") + note + "\n";
            older += "\n";
        }
        if (!named) out += "## " + client_version + "\n\n- [client] The client build " + client_version + ".\n\n";
        return out + older;
    }

    std::string current_mode() {
        std::lock_guard guard(lock);
        return mode;
    }

    std::string origin(const std::string& host) const { return "https://" + host + ":" + std::to_string(port); }

    std::string feed(const std::string& m) const {
        const bool other = m == "other-key";
        std::string asset_origin = origin("127.0.0.1");
        if (m == "asset-localhost") asset_origin = origin("localhost");
        if (m == "plain-http") asset_origin = "http://127.0.0.1:" + std::to_string(port);
        auto asset = [&](const std::string& name, const std::string& sig, const std::string& other_sig) {
            std::string url = asset_origin + "/assets/" + name;
            if (m == "redirect-off-host")
                url = origin("127.0.0.1") + "/redirect?hops=1&to=" + origin("localhost") + "/assets/" + name;
            return nlohmann::ordered_json{{"url", url}, {"signature", other ? other_sig : sig}};
        };
        const std::string variant = daemon_variant(m);
        const DaemonBuild& build = daemons.at(variant);
        auto daemon_asset = asset("tarvod-" + variant, build.sig, build.other_sig);
        if (m.starts_with("daemon-blob-") || m.starts_with("daemon-chunked-"))
            daemon_asset["url"] = origin("127.0.0.1") + "/blob?size=" + m.substr(m.rfind('-') + 1) +
                                  "&chunked=" + (m.starts_with("daemon-chunked-") ? "1" : "0");
        if (m == "daemon-oversize-declared") daemon_asset["url"] = origin("127.0.0.1") + "/assets/oversize";
        daemon_asset["provenance"] = build.provenance;
        daemon_asset["provenance_signature"] = build.provenance_sig;
        nlohmann::ordered_json doc;
        doc["version"] = client_version;
        doc["notes"] = "a test release";
        doc["platforms"] = {{"linux-x86_64", asset("tarvo-client", client_sig, other_client_sig)}};
        if (m == "daemon-null") {
            doc["daemon"] = nullptr;
        } else {
            doc["daemon"] = {{"version", daemon_version},
                             {"platforms", {{m == "other-platform" ? "windows-x86_64" : "linux-x86_64", daemon_asset}}}};
        }
        if (m != "no-bridge") {
            doc["bridge"] = {{"version", "0.900.0"},
                             {"platforms", {{"linux-x86_64", asset("tarvo-bridge", bridge_sig, other_bridge_sig)}}}};
        }
        return doc.dump(2);
    }
};

std::string head(int status, const std::string& reason, const std::string& type, const std::string& extra) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nConnection: close\r\n" + extra;
}

std::string answer(int status, const std::string& reason, const std::string& type, const std::string& body) {
    return head(status, reason, type, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n") + body;
}

std::map<std::string, std::string> query_of(const std::string& target) {
    std::map<std::string, std::string> out;
    const auto q = target.find('?');
    if (q == std::string::npos) return out;
    std::stringstream in(target.substr(q + 1));
    std::string pair;
    while (std::getline(in, pair, '&')) {
        const auto eq = pair.find('=');
        if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    return out;
}

template <class Stream>
asio::awaitable<void> send_blob(Stream& stream, std::uint64_t size, bool chunked, std::uint64_t declared) {
    std::string start = head(200, "OK", "application/octet-stream",
                             chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                                     : "Content-Length: " + std::to_string(declared) + "\r\n\r\n");
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(start), tuple_awaitable);
    if (ec) co_return;
    std::string chunk(65536, 'b');
    std::uint64_t sent = 0;
    while (sent < size) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - sent));
        std::string out;
        if (chunked) {
            char len[32];
            std::snprintf(len, sizeof len, "%zx\r\n", part);
            out = len + chunk.substr(0, part) + "\r\n";
        } else {
            out = chunk.substr(0, part);
        }
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), tuple_awaitable);
        if (wec) co_return;
        sent += part;
    }
    if (chunked) co_await asio::async_write(stream, asio::buffer(std::string("0\r\n\r\n")), tuple_awaitable);
}

template <class Stream>
asio::awaitable<void> serve(Server& server, Stream& stream) {
    asio::streambuf buffer(16384);
    auto [ec, n] = co_await asio::async_read_until(stream, buffer, "\r\n\r\n", tuple_awaitable);
    if (ec) co_return;
    std::string request(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    const std::string path = target.substr(0, target.find('?'));
    std::string mode = server.current_mode();
    const bool published_file = path == "/tarvo/latest.json" || path == "/tarvo/CHANGELOG.md";
    if (published_file) {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        while (mode == "hold-feed") {
            poll.expires_after(std::chrono::milliseconds(20));
            co_await poll.async_wait(tuple_awaitable);
            mode = server.current_mode();
        }
    }
    std::string reply;
    if (path.starts_with("/control/publish/")) {
        const std::string version = path.substr(17);
        const bool plain = !version.empty() && version.find_first_not_of("0123456789.") == std::string::npos;
        if (!plain) {
            reply = answer(400, "Bad Request", "text/plain", "not a version");
        } else {
            server.build_daemons(read_file(TARVO_FAKE_IMAGE), version);
            reply = answer(200, "OK", "text/plain", version);
        }
    } else if (path.starts_with("/control/client/")) {
        const std::string version = path.substr(16);
        if (!version_numbers(version)) {
            reply = answer(400, "Bad Request", "text/plain", "not a version");
        } else {
            server.build_client(version);
            reply = answer(200, "OK", "text/plain", version);
        }
    } else if (published_file && (mode == "feed-404" || mode == "feed-500")) {
        reply = mode == "feed-404" ? answer(404, "Not Found", "text/plain", "no feed here")
                                   : answer(500, "Internal Server Error", "text/plain", "broken");
    } else if (path == "/tarvo/CHANGELOG.md") {
        std::string body = server.changelog();
        if (mode == "feed-oversize") body += "- " + std::string(kChangelogLimit, 'x') + "\n";
        reply = answer(200, "OK", "text/markdown; charset=utf-8", body);
    } else if (path.starts_with("/control/mode/")) {
        std::lock_guard guard(server.lock);
        server.mode = path.substr(14);
        reply = answer(200, "OK", "text/plain", server.mode);
    } else if (path == "/tarvo/latest.json") {
        if (mode == "feed-html")
            reply = answer(200, "OK", "text/html", "<!doctype html><html><body>Welcome</body></html>");
        else if (mode == "feed-oversize") {
            std::string body = server.feed("ok");
            body.insert(body.size() - 1, ",\"pad\":\"" + std::string(kFeedLimit, 'x') + "\"");
            reply = answer(200, "OK", "application/json", body);
        } else {
            reply = answer(200, "OK", "application/json", server.feed(mode));
        }
    } else if (path == "/assets/oversize") {
        co_await send_blob(stream, 0, false, kDaemonLimit + 1);
        co_return;
    } else if (path == "/assets/tarvo-client" && mode == "client-stall") {
        // Half the build, then nothing until another mode is set.
        std::string start = head(200, "OK", "application/octet-stream",
                                 "Content-Length: " + std::to_string(server.client.size()) + "\r\n\r\n") +
                            server.client.substr(0, server.client.size() / 2);
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(start), tuple_awaitable);
        asio::steady_timer poll(co_await asio::this_coro::executor);
        while (!wec && server.current_mode() == "client-stall") {
            poll.expires_after(std::chrono::milliseconds(20));
            co_await poll.async_wait(tuple_awaitable);
        }
        co_return;
    } else if (path == "/assets/tarvo-client") {
        reply = mode == "asset-404" ? answer(404, "Not Found", "text/plain", "gone")
                                    : answer(200, "OK", "application/octet-stream", server.client);
    } else if (path.starts_with("/assets/tarvod-") || path == "/assets/tarvo-bridge") {
        const auto daemon = server.daemons.find(path.substr(std::min<std::size_t>(path.size(), 15)));
        if (path != "/assets/tarvo-bridge" && daemon == server.daemons.end()) {
            co_await asio::async_write(stream, asio::buffer(answer(404, "Not Found", "text/plain", "no such build")),
                                       tuple_awaitable);
            co_return;
        }
        const std::string& bytes = path == "/assets/tarvo-bridge" ? server.bridge : daemon->second.bytes;
        if (mode == "asset-404") reply = answer(404, "Not Found", "text/plain", "gone");
        else if (mode == "asset-500") reply = answer(500, "Internal Server Error", "text/plain", "broken");
        else if (mode == "asset-oversize-declared") {
            co_await send_blob(stream, 0, false, kBridgeLimit + 1);
            co_return;
        } else if (mode == "asset-oversize-streamed") {
            co_await send_blob(stream, kBridgeLimit + 1, true, 0);
            co_return;
        } else {
            reply = answer(200, "OK", "application/octet-stream", bytes);
        }
    } else if (path == "/blob") {
        auto q = query_of(target);
        const std::uint64_t size = std::stoull(q["size"].empty() ? "0" : q["size"]);
        co_await send_blob(stream, size, q["chunked"] == "1", size);
        co_return;
    } else if (path == "/redirect") {
        auto q = query_of(target);
        const int hops = std::stoi(q["hops"].empty() ? "0" : q["hops"]);
        std::string location = hops > 1 ? server.origin("127.0.0.1") + "/redirect?hops=" + std::to_string(hops - 1) +
                                               "&to=" + q["to"]
                                         : q["to"];
        reply = head(302, "Found", "text/plain", "Location: " + location + "\r\nContent-Length: 0\r\n\r\n");
    } else {
        reply = answer(404, "Not Found", "text/plain", "not found");
    }
    co_await asio::async_write(stream, asio::buffer(reply), tuple_awaitable);
}

asio::awaitable<void> tls_connection(Server& server, asio::ssl::context& tls, tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
    if (ec) co_return;
    co_await serve(server, stream);
    co_await stream.async_shutdown(tuple_awaitable);
}

asio::awaitable<void> plain_or_tls(Server& server, asio::ssl::context& tls, tcp::socket socket) {
    // A first byte of 0x16 begins a TLS handshake; anything else is plain HTTP.
    unsigned char first = 0;
    auto [ec, n] = co_await socket.async_receive(asio::buffer(&first, 1), tcp::socket::message_peek, tuple_awaitable);
    if (ec || n == 0) co_return;
    if (first == 0x16) co_await tls_connection(server, tls, std::move(socket));
    else co_await serve(server, socket);
}

asio::awaitable<void> accept_loop(Server& server, asio::ssl::context& tls, tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
        if (ec) continue;
        asio::co_spawn(acceptor.get_executor(), plain_or_tls(server, tls, std::move(socket)), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Server server;
    std::optional<std::string> relay;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--mode") server.mode = argv[i + 1];
        if (std::string(argv[i]) == "--relay") relay = argv[i + 1];
    }
    char dir_template[] = "/tmp/tarvo-release-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    server.dir = dir_template;
    try {
        const TestCert ca = make_ca("Tarvo test release CA");
        const TestCert leaf = issue_server_cert(ca);
        write_file(server.dir / "ca.pem", ca.cert_pem);
        server.key = make_key(server.dir, "release");
        server.other_key = make_key(server.dir, "other");
        const KeyPair& key = *server.key;
        const KeyPair& other = *server.other_key;
        const std::string image = read_file(TARVO_FAKE_IMAGE);
        if (image.empty()) throw std::runtime_error("the stand-in daemon image is missing");
        server.relay = relay;
        server.build_daemons(image, "0.900.0");
        server.bridge = "#!/bin/sh\necho tarvo-bridge test build\n";
        server.bridge_sig = base64(sign(key, server.dir, "tarvo-bridge", server.bridge));
        server.other_bridge_sig = base64(sign(other, server.dir, "tarvo-bridge-other", server.bridge));
        server.build_client(server.client_version);

        asio::io_context io;
        asio::ssl::context tls(server_ssl_ctx(leaf));
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        server.port = acceptor.local_endpoint().port();
        asio::co_spawn(io, accept_loop(server, tls, acceptor), asio::detached);
        nlohmann::ordered_json ready{{"port", server.port},
                                     {"ca", (server.dir / "ca.pem").string()},
                                     {"pubkey", base64(read_file(key.pub))},
                                     {"origin", server.origin("127.0.0.1")}};
        // Stopped by SIGTERM or SIGINT, it takes its keys and certificates with it.
        asio::signal_set stop(io, SIGTERM, SIGINT);
        stop.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
        std::cout << ready.dump() << std::endl;
        io.run();
        std::error_code ignored;
        fs::remove_all(server.dir, ignored);
    } catch (const std::exception& e) {
        std::error_code ignored;
        fs::remove_all(server.dir, ignored);
        std::cerr << "release_server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
