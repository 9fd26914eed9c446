#include "native_admin.hpp"

#include <array>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "command_records.hpp"
#include "dispatcher.hpp"
#include "localdaemon/admin/session.hpp"
#include "navigation.hpp"
#include "strict_json.hpp"

namespace tarvo::shell {
namespace {

namespace admin = conn::localdaemon::admin;
namespace sj = conn::strict_json;
using Type = sj::Schema::Type;

const std::string kInvalidFrame = admin::admin_error_text(admin::admin_error(admin::AdminErrorKind::invalid_frame));

const sj::Schema open_args{.type = Type::record,
                           .expecting = "struct OpenArgs",
                           .fields = {{"documentNonce", &sj::string_schema}},
                           .refuse_unknown = true};
const sj::Schema send_args{.type = Type::record,
                           .expecting = "struct SendArgs",
                           .fields = {{"connectionId", &sj::u64_schema},
                                      {"request", &sj::any_schema},
                                      {"documentNonce", &sj::string_schema}},
                           .refuse_unknown = true};
const sj::Schema handle_args{.type = Type::record,
                             .expecting = "struct HandleArgs",
                             .fields = {{"connectionId", &sj::u64_schema}, {"documentNonce", &sj::string_schema}},
                             .refuse_unknown = true};

std::optional<NativeAdminCommandKind> kind_of(std::string_view name) {
    if (name == "native_admin_open") return NativeAdminCommandKind::open;
    if (name == "native_admin_send") return NativeAdminCommandKind::send;
    if (name == "native_admin_receive") return NativeAdminCommandKind::receive;
    if (name == "native_admin_close") return NativeAdminCommandKind::close;
    return std::nullopt;
}

const sj::Schema& schema_of(NativeAdminCommandKind kind) {
    switch (kind) {
        case NativeAdminCommandKind::open:
            return open_args;
        case NativeAdminCommandKind::send:
            return send_args;
        case NativeAdminCommandKind::receive:
        case NativeAdminCommandKind::close:
            break;
    }
    return handle_args;
}

admin::AdminError error_of(admin::AdminErrorKind kind) { return admin::admin_error(kind); }

// Under the relay's lock: `closed` unless the lease is current.
std::expected<void, admin::AdminError> lease_current_locked(const admin::AdminRelayState& relay,
                                                            const DocumentLease& lease) {
    if (relay.document.pending || relay.version != lease.version) return std::unexpected(error_of(admin::AdminErrorKind::closed));
    return {};
}

// The first step of an open: checks and a reservation of the next id, all under the lock.
std::expected<std::uint64_t, admin::AdminError> reserve_connection(admin::AdminRelayState& relay,
                                                                   const DocumentLease& lease) {
    std::lock_guard lock(relay.mutex);
    if (auto current = lease_current_locked(relay, lease); !current) return std::unexpected(current.error());
    if (!relay.authorizer) return std::unexpected(error_of(admin::AdminErrorKind::unavailable));
    if (relay.connections.size() >= admin::kMaxAdminConnections)
        return std::unexpected(error_of(admin::AdminErrorKind::pipe_busy));
    const std::uint64_t id = relay.next_id.fetch_add(1);
    if (id == 0 || id >= (1ULL << 53U)) return std::unexpected(error_of(admin::AdminErrorKind::identity_lost));
    relay.connections.emplace(id, nullptr);
    return id;
}

void release_reservation(admin::AdminRelayState& relay, std::uint64_t id) {
    std::lock_guard lock(relay.mutex);
    if (auto it = relay.connections.find(id); it != relay.connections.end() && !it->second) relay.connections.erase(it);
}

std::expected<std::uint64_t, admin::AdminError> open_admin_connection(NativeAdminState& state,
                                                                      const DocumentLease& lease) {
    auto id = reserve_connection(state.relay, lease);
    if (!id) return id;
    // The channel to the elevated daemon is not part of this build: nothing can be opened.
    release_reservation(state.relay, *id);
    return std::unexpected(error_of(admin::AdminErrorKind::unavailable));
}

// The registered connection under `id`; `closed` for a stale lease, a missing id or a
// reservation.
std::expected<std::shared_ptr<admin::AdminConnection>, admin::AdminError> find_connection(
    NativeAdminState& state, const DocumentLease& lease, std::uint64_t id) {
    std::lock_guard lock(state.relay.mutex);
    if (auto current = lease_current_locked(state.relay, lease); !current) return std::unexpected(current.error());
    auto it = state.relay.connections.find(id);
    if (it == state.relay.connections.end() || !it->second) return std::unexpected(error_of(admin::AdminErrorKind::closed));
    return it->second;
}

std::expected<void, admin::AdminError> close_connection(NativeAdminState& state, const DocumentLease& lease,
                                                        std::uint64_t id) {
    std::shared_ptr<admin::AdminConnection> removed;
    {
        std::lock_guard lock(state.relay.mutex);
        if (auto current = lease_current_locked(state.relay, lease); !current) return current;
        if (auto it = state.relay.connections.find(id); it != state.relay.connections.end()) {
            removed = std::move(it->second);
            state.relay.connections.erase(it);
        }
    }
    if (removed) admin::revoke_admin_session(*removed);
    return {};
}

CommandAnswer refusal(std::string_view text) { return std::unexpected(json_text(text)); }
CommandAnswer refusal(const admin::AdminError& error) { return refusal(admin::admin_error_text(error)); }

}  // namespace

std::expected<NativeAdminCommand, std::string> parse_native_admin_command(NativeAdminState& state,
                                                                          std::string_view name,
                                                                          const appshell::Json& args, bool raw) {
    const auto kind = kind_of(name);
    if (raw || !kind) return std::unexpected(kInvalidFrame);
    auto read = sj::read(args.dump(-1, ' ', false, appshell::Json::error_handler_t::replace), schema_of(*kind));
    if (!read) return std::unexpected(read.error());
    NativeAdminCommand command{.kind = *kind};
    if (*kind != NativeAdminCommandKind::open) command.connection_id = (*read)["connectionId"].get<std::uint64_t>();
    if (*kind == NativeAdminCommandKind::send) {
        auto request = admin::read_control_request((*read)["request"].dump());
        if (!request) return std::unexpected(request.error());
        command.request = std::move(*request);
    }
    auto lease = authorize_document(state, (*read)["documentNonce"].get_ref<const std::string&>());
    if (!lease) return std::unexpected(admin::admin_error_text(lease.error()));
    command.lease = *lease;
    return command;
}

std::expected<void, std::string> check_packaged_main_window(std::string_view label,
                                                            const std::optional<std::string>& url) {
    if (!url || !is_packaged_origin(label, *url)) return std::unexpected(std::string(kPackagedMainWindowRefusal));
    return {};
}

CurrentUrlRead main_thread_webview_url(appshell::App& app) {
    return [&app](std::string label) -> boost::asio::awaitable<std::optional<std::string>> {
        co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                       void(std::optional<std::string>)>(
            [&app, label = std::move(label)](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                appshell::post_main([&app, label, shared] {
                    auto url = app.webview_url(label);
                    auto executor = boost::asio::get_associated_executor(*shared);
                    boost::asio::post(executor, [shared, url = std::move(url)]() mutable { (*shared)(std::move(url)); });
                });
            },
            boost::asio::use_awaitable);
    };
}

boost::asio::awaitable<CommandAnswer> run_native_admin_command(std::shared_ptr<NativeAdminState> state,
                                                              NativeAdminCommand command, std::string label,
                                                              CurrentUrlRead read_url) {
    if (auto guard = check_packaged_main_window(label, co_await read_url(label)); !guard) co_return refusal(guard.error());
    switch (command.kind) {
        case NativeAdminCommandKind::open: {
            auto id = open_admin_connection(*state, command.lease);
            if (!id) co_return refusal(id.error());
            // The window may have moved on while the channel opened.
            if (auto guard = check_packaged_main_window(label, co_await read_url(label)); !guard) {
                (void)close_connection(*state, command.lease, *id);
                co_return refusal(guard.error());
            }
            co_return std::to_string(*id);
        }
        case NativeAdminCommandKind::send:
        case NativeAdminCommandKind::receive: {
            // With no channel to the daemon in this build no connection is ever registered,
            // so this answers why the id is not usable.
            auto connection = find_connection(*state, command.lease, command.connection_id);
            if (!connection) co_return refusal(connection.error());
            co_return refusal(error_of(admin::AdminErrorKind::closed));
        }
        case NativeAdminCommandKind::close: {
            if (auto closed = close_connection(*state, command.lease, command.connection_id); !closed)
                co_return refusal(closed.error());
            co_return std::string("null");
        }
    }
    co_return refusal(error_of(admin::AdminErrorKind::closed));
}

std::expected<std::string, std::string> native_admin_status(NativeAdminState* state, const appshell::Invocation& call) {
    const admin::AdminAuthorizer* authorizer = state != nullptr ? state->relay.authorizer.get() : nullptr;
    const bool administrator = authorizer != nullptr;
    const bool available = administrator && authorizer->verify().has_value();
    if (administrator) {
        if (auto guard = check_packaged_main_window(call.webview_label, call.webview_url); !guard)
            return std::unexpected(guard.error());
    } else if (!is_main_app_window(call)) {
        return std::unexpected(std::string(kNativeStatusRefusal));
    }
    return encode_native_admin_status(NativeAdminStatus{.available = available, .administrator = administrator});
}

void native_admin_command(appshell::App& app, appshell::Invocation& call) {
    auto state = app.try_state<NativeAdminState>();
    if (!state) return call.respond.reject(admin::admin_error_text(error_of(admin::AdminErrorKind::unavailable)));
    auto command = parse_native_admin_command(*state, call.command, call.args, call.raw.has_value());
    if (!command) return call.respond.reject(command.error());
    run_command(call.respond,
                run_native_admin_command(std::move(state), std::move(*command), call.webview_label,
                                         main_thread_webview_url(app)));
}

}  // namespace tarvo::shell
