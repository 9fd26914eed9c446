#include "localdaemon/admin/transport.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <vector>

#include "text.hpp"

namespace tarvo::conn::localdaemon::admin {
namespace {

constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

AdminError invalid() { return admin_error(AdminErrorKind::invalid_frame); }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool connection_lists_upgrade(std::string_view value) {
    for (;;) {
        const auto comma = value.find(',');
        if (lower(trim(value.substr(0, comma))) == "upgrade") return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

std::string websocket_accept(std::string_view key) {
    std::string joined(key);
    joined += kWebSocketGuid;
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest.data());
    std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
    const int n = EVP_EncodeBlock(encoded.data(), digest.data(), SHA_DIGEST_LENGTH);
    return {reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n)};
}

std::expected<void, AdminError> check_upgrade_answer(std::string_view head) {
    if (!decode_utf8(head)) return std::unexpected(invalid());
    const std::string accept = websocket_accept(kAdminUpgradeKey);
    bool upgrade = false, connection = false, accepted = false;
    bool first = true;
    while (!head.empty()) {
        const auto end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
        if (first) {
            if (line != "HTTP/1.1 101 Switching Protocols") return std::unexpected(admin_error(AdminErrorKind::identity_lost));
            first = false;
            continue;
        }
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::unexpected(invalid());
        const std::string name = lower(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "upgrade") {
            if (upgrade || lower(value) != "websocket") return std::unexpected(invalid());
            upgrade = true;
        } else if (name == "connection") {
            if (connection || !connection_lists_upgrade(value)) return std::unexpected(invalid());
            connection = true;
        } else if (name == "sec-websocket-accept") {
            if (accepted || value != accept) return std::unexpected(invalid());
            accepted = true;
        } else if (name == "sec-websocket-protocol" || name == "sec-websocket-extensions") {
            return std::unexpected(invalid());
        }
    }
    if (first) return std::unexpected(admin_error(AdminErrorKind::identity_lost));
    if (!upgrade || !connection || !accepted) return std::unexpected(invalid());
    return {};
}

boost::asio::awaitable<std::expected<void, AdminError>> upgrade_admin_channel(AdminSocket& socket) {
    using boost::asio::redirect_error;
    using boost::asio::use_awaitable;
    boost::system::error_code ec;
    co_await boost::asio::async_write(socket, boost::asio::buffer(kAdminUpgradeRequest.data(), kAdminUpgradeRequest.size()),
                                      redirect_error(use_awaitable, ec));
    if (ec) co_return std::unexpected(admin_io_error(ec.message()));
    std::string head;
    for (;;) {
        char byte = 0;
        co_await boost::asio::async_read(socket, boost::asio::buffer(&byte, 1), redirect_error(use_awaitable, ec));
        if (ec == boost::asio::error::eof) co_return std::unexpected(admin_io_error("unexpected end of stream"));
        if (ec) co_return std::unexpected(admin_io_error(ec.message()));
        head.push_back(byte);
        if (head.size() >= 4 && head.ends_with("\r\n\r\n")) break;
        if (head.size() >= kMaxUpgradeHead) co_return std::unexpected(invalid());
    }
    co_return check_upgrade_answer(head);
}

}  // namespace tarvo::conn::localdaemon::admin
