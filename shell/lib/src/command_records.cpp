/*
 * Converts between command records and JSON in both directions. The writers build an ordered
 * object, which keeps keys in the order they are listed, and print it compactly. The readers give
 * read_json_record a key list and a callback that stores each member by its position in that list,
 * so the list and the stored fields must stay in step. Records nested in an argument ignore
 * unknown keys, while the whole-argument records at the end refuse them.
 */
#include "command_records.hpp"

#include <array>

namespace tarvo::shell {

namespace {

using nlohmann::ordered_json;

ordered_json target_json(const LocalDaemonTarget& target) {
    return ordered_json{
        {"id", target.id},
        {"label", target.label},
        {"kind", target.kind == LocalDaemonTargetKind::Native ? "native" : "wsl"},
        {"available", target.available},
        {"reason", target.reason ? ordered_json(*target.reason) : ordered_json(nullptr)}};
}

ordered_json trace_entry_json(const NavigationTraceEntry& entry) {
    ordered_json out;
    out["seq"] = entry.seq;
    out["event"] = entry.event;
    out["window"] = entry.window;
    out["destination"] = entry.destination;
    out["current"] = entry.current;
    // Unlike the reason of a target, an absent outcome leaves the key out, which is why the object
    // is filled step by step.
    if (entry.outcome) out["outcome"] = *entry.outcome;
    return out;
}

// Reads the object `value` as a record `name` whose members are all texts.
template <std::size_t N>
std::expected<void, std::string> read_text_record(const nlohmann::json& value,
                                                  std::string_view name,
                                                  std::initializer_list<std::string_view> keys,
                                                  std::array<std::string*, N> fields) {
    // The index is the key's place in the key list and picks the field to fill. Only the number of
    // fields is fixed by N, so the caller must list as many keys, in the same order. The pointers
    // refer to the caller's record, which has to live through this call.
    return read_json_record(value, name, keys, UnknownKeys::Ignore,
                            [&](std::size_t index, const nlohmann::json& member) {
                                return store_read(read_json_string(member), *fields[index]);
                            });
}

}  // namespace

std::string encode_proxy_endpoint(const ProxyEndpoint& endpoint) {
    return compact_json(
        ordered_json{{"proxyPort", endpoint.proxyPort}, {"proxyToken", endpoint.proxyToken}});
}

std::string encode_device_enroll_key(const DeviceEnrollKey& key) {
    return compact_json(ordered_json{{"fingerprint", key.fingerprint}, {"deviceId", key.deviceId}});
}

// Rows keep the order of the span, each turned into an object by target_json.
std::string encode_local_daemon_targets(std::span<const LocalDaemonTarget> targets) {
    return compact_json_array(targets, target_json);
}

std::string encode_navigation_trace(std::span<const NavigationTraceEntry> entries) {
    return compact_json_array(entries, trace_entry_json);
}

std::string encode_native_admin_status(const NativeAdminStatus& status) {
    return compact_json(
        ordered_json{{"available", status.available}, {"administrator", status.administrator}});
}

std::string encode_toast_target(const ToastTarget& target) {
    return compact_json(ordered_json{{"machine", target.machine},
                                     {"workspace", target.workspace},
                                     {"tab", target.tab},
                                     {"pane", target.pane}});
}

std::string encode_chrome_bridge_setup(const ChromeBridgeSetup& setup) {
    return compact_json(
        ordered_json{{"extensionPath", setup.extensionPath}, {"extensionId", setup.extensionId}});
}

std::string encode_installed_daemon(const InstalledDaemon& installed) {
    return compact_json(ordered_json{{"version", installed.version}});
}

std::string encode_open_chat_path_outcome(bool revealed) {
    // The quotes are part of the raw literal, so the result is already a complete JSON string and
    // needs no encoder.
    return revealed ? R"("revealed")" : R"("opened")";
}

std::string encode_save_image_outcome(bool saved) {
    return saved ? R"("saved")" : R"("cancelled")";
}

std::expected<ToastTarget, std::string> read_toast_target(const nlohmann::json& value) {
    ToastTarget target;
    // Keys and pointers pair up by position: swapping two on one side alone would still compile
    // and put texts into the wrong fields.
    auto read =
        read_text_record<4>(value, "ToastTarget", {"machine", "workspace", "tab", "pane"},
                            {&target.machine, &target.workspace, &target.tab, &target.pane});
    // On a refusal the partly filled record is dropped and only the message is returned.
    if (!read) return std::unexpected(read.error());
    return target;
}

std::expected<SetupArgs, std::string> read_setup_args(const nlohmann::json& value) {
    SetupArgs args;
    auto read = read_text_record<1>(value, "SetupArgs", {"daemonAddr"}, {&args.daemonAddr});
    if (!read) return std::unexpected(read.error());
    return args;
}

std::expected<std::vector<BundleFile>, std::string> read_bundle_files(const nlohmann::json& value) {
    // Checked before anything else, so an object or a single value is refused as not being a
    // sequence. An empty array is accepted and gives an empty list.
    if (!value.is_array()) return std::unexpected(invalid_type_message(value, "a sequence"));
    std::vector<BundleFile> files;
    files.reserve(value.size());
    for (const auto& entry : value) {
        // A new record for each entry, so nothing carries over from the one before.
        BundleFile file;
        // The data stays base64 text; it is not decoded or checked here.
        auto read = read_text_record<2>(entry, "BundleFile", {"path", "data"}, {&file.path, &file.data});
        // The first bad entry refuses the whole list, and the files read before it are dropped.
        if (!read) return std::unexpected(read.error());
        files.push_back(std::move(file));
    }
    return files;
}

std::expected<OpenArgs, std::string> read_open_args(const nlohmann::json& args) {
    OpenArgs out;
    // Refusing unknown keys makes a misspelt or extra argument an error. With a single key in the
    // list, the callback has no need of the index.
    auto read = read_json_record(args, "OpenArgs", {"documentNonce"}, UnknownKeys::Refuse,
                                 [&](std::size_t, const nlohmann::json& value) {
                                     return store_read(read_json_string(value), out.documentNonce);
                                 });
    if (!read) return std::unexpected(read.error());
    return out;
}

std::expected<HandleArgs, std::string> read_handle_args(const nlohmann::json& args) {
    HandleArgs out;
    auto read = read_json_record(
        args, "HandleArgs", {"documentNonce", "connectionId"}, UnknownKeys::Refuse,
        [&](std::size_t index, const nlohmann::json& value) {
            // Index 0 is documentNonce and anything else is connectionId, following the key list
            // above. A third key would need its own branch, or its value would be stored as the
            // connection id.
            return index == 0 ? store_read(read_json_string(value), out.documentNonce)
                              : store_read(read_json_u64(value), out.connectionId);
        });
    if (!read) return std::unexpected(read.error());
    return out;
}

}  // namespace tarvo::shell
