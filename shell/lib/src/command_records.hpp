#pragma once
// The JSON forms of command arguments and answers: record readers and the writers of the
// answers, which are compact JSON with the keys in record order. Pure; any thread.
// Writers never fail: text that is not valid UTF-8 is written with U+FFFD in its place.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json_reader.hpp"
#include "localdaemon/install_targets.hpp"

namespace tarvo::shell {

// The loopback endpoint of a machine: answer of connect_machine and peek_machine.
struct ProxyEndpoint {
    std::uint16_t proxyPort = 0;
    std::string proxyToken;
};

// This device's enrolment identity: answer of device_enroll_key.
struct DeviceEnrollKey {
    std::string fingerprint;
    std::string deviceId;
};

// One install target: the rows of local_daemon_targets.
using conn::localdaemon::LocalDaemonTarget;
using conn::localdaemon::LocalDaemonTargetKind;

// One entry of the main window's navigation trace, its kinds as their names.
struct NavigationTraceEntry {
    std::uint64_t seq = 0;
    std::string event;
    std::string window;
    std::string destination;
    std::string current;
    std::optional<std::string> outcome;  // left out when absent
};

// Answer of native_admin_status.
struct NativeAdminStatus {
    bool available = false;
    bool administrator = false;
};

// The address of one pane: the `target` argument of notify_with_target and the payload of
// "toast-activated". Keys it does not know are ignored.
struct ToastTarget {
    std::string machine;
    std::string workspace;
    std::string tab;
    std::string pane;
    friend bool operator==(const ToastTarget&, const ToastTarget&) = default;
};

// The `args` argument of chrome_bridge_setup. Keys it does not know are ignored.
struct SetupArgs {
    std::string daemonAddr;
};

// Answer of chrome_bridge_setup.
struct ChromeBridgeSetup {
    std::string extensionPath;
    std::string extensionId;
};

// Answer of install_local_daemon.
struct InstalledDaemon {
    std::string version;
};

std::string encode_proxy_endpoint(const ProxyEndpoint& endpoint);
std::string encode_device_enroll_key(const DeviceEnrollKey& key);
std::string encode_local_daemon_targets(std::span<const LocalDaemonTarget> targets);
std::string encode_navigation_trace(std::span<const NavigationTraceEntry> entries);
std::string encode_native_admin_status(const NativeAdminStatus& status);
std::string encode_toast_target(const ToastTarget& target);
std::string encode_chrome_bridge_setup(const ChromeBridgeSetup& setup);
std::string encode_installed_daemon(const InstalledDaemon& installed);
// The JSON strings "revealed" / "opened" (open_chat_path) and "saved" / "cancelled" (save_image).
std::string encode_open_chat_path_outcome(bool revealed);
std::string encode_save_image_outcome(bool saved);

std::expected<ToastTarget, std::string> read_toast_target(const nlohmann::json& value);
std::expected<SetupArgs, std::string> read_setup_args(const nlohmann::json& value);

// One file of a pane's file set as the page sends it: its path inside the set and its bytes in
// base64. Other keys of the object are ignored.
struct BundleFile {
    std::string path;
    std::string data;
};

// A pane's file set: a sequence of BundleFile records.
std::expected<std::vector<BundleFile>, std::string> read_bundle_files(const nlohmann::json& value);

// Argument records of the native administrator commands, read from the whole arguments
// object. Every key is required and no other key is accepted.
struct OpenArgs {
    std::string documentNonce;
};

struct HandleArgs {
    std::string documentNonce;
    std::uint64_t connectionId = 0;
};

template <class Request>
struct SendArgs {
    std::string documentNonce;
    std::uint64_t connectionId = 0;
    Request request;
};

std::expected<OpenArgs, std::string> read_open_args(const nlohmann::json& args);
std::expected<HandleArgs, std::string> read_handle_args(const nlohmann::json& args);

// `read_request` is the control request reader: const nlohmann::json& ->
// std::expected<Request, std::string>; its refusal text is passed on unchanged.
template <class Request, class RequestReader>
std::expected<SendArgs<Request>, std::string> read_send_args(const nlohmann::json& args,
                                                             RequestReader&& read_request) {
    std::string nonce;
    std::uint64_t connection = 0;
    std::optional<Request> request;
    auto read = read_json_record(
        args, "SendArgs", {"documentNonce", "connectionId", "request"}, UnknownKeys::Refuse,
        [&](std::size_t index, const nlohmann::json& value) -> std::expected<void, std::string> {
            if (index == 0) return store_read(read_json_string(value), nonce);
            if (index == 1) return store_read(read_json_u64(value), connection);
            return store_read(read_request(value), request);
        });
    if (!read) return std::unexpected(read.error());
    return SendArgs<Request>{std::move(nonce), connection, std::move(*request)};
}

}  // namespace tarvo::shell
