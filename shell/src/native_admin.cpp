/*
 * Carries the page's admin commands to the admin relay and brings the answers back.
 * native_admin_command parses the arguments, which also exchanges the document nonce for a lease,
 * then starts run_native_admin_command. That coroutine reads the window's current URL on the main
 * thread and refuses anything but the packaged main window before it calls the relay with the
 * lease. Open and receive check the window again after their wait. native_admin_status stands
 * apart: it answers at once, from the state and the invocation alone.
 */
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

const std::string kInvalidFrame =
    admin::admin_error_text(admin::admin_error(admin::AdminErrorKind::invalid_frame));

const sj::Schema open_args{.type = Type::record,
                           .expecting = "struct OpenArgs",
                           .fields = {{"documentNonce", &sj::string_schema}},
                           .refuse_unknown = true};
// The request may have any shape at this stage; parse_native_admin_command passes it to
// read_control_request, which decides whether it is valid.
const sj::Schema send_args{.type = Type::record,
                           .expecting = "struct SendArgs",
                           .fields = {{"connectionId", &sj::u64_schema},
                                      {"request", &sj::any_schema},
                                      {"documentNonce", &sj::string_schema}},
                           .refuse_unknown = true};
// Shared by receive and close, which both need just a connection and the document that asks.
const sj::Schema handle_args{
    .type = Type::record,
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

CommandAnswer refusal(std::string_view text) { return std::unexpected(json_text(text)); }
CommandAnswer refusal(const admin::AdminError& error) {
    return refusal(admin::admin_error_text(error));
}

}  // namespace

// Checks run from the cheapest to the one that needs state: the name and raw body, the argument
// shape, the control request, and last the nonce. A malformed command therefore never reaches
// authorize_document, and a returned command always carries a lease.
std::expected<NativeAdminCommand, std::string> parse_native_admin_command(
    NativeAdminState& state, std::string_view name, const appshell::Json& args, bool raw) {
    const auto kind = kind_of(name);
    if (raw || !kind) return std::unexpected(kInvalidFrame);
    // The arguments are written out as text and read again so that the strict reader applies the
    // schema. The replace handler substitutes invalid UTF-8, where the default handler would
    // throw.
    auto read = sj::read(args.dump(-1, ' ', false, appshell::Json::error_handler_t::replace),
                         schema_of(*kind));
    if (!read) return std::unexpected(read.error());
    NativeAdminCommand command{.kind = *kind};
    // An open has no connection yet and its schema has no connectionId, so the field keeps its
    // initial value.
    if (*kind != NativeAdminCommandKind::open)
        command.connection_id = (*read)["connectionId"].get<std::uint64_t>();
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
    // A window whose URL is not known is refused just like one on a foreign page.
    if (!url || !is_packaged_origin(label, *url))
        return std::unexpected(std::string(kPackagedMainWindowRefusal));
    return {};
}

// The returned function keeps a reference to app, so app must outlive every read made through it.
CurrentUrlRead main_thread_webview_url(appshell::App& app) {
    return [&app](std::string label) -> boost::asio::awaitable<std::optional<std::string>> {
        // The initiation is a named value: use_awaitable runs it inside a coroutine of its own,
        // and GCC 12 destroys a temporary argument of a coroutine twice.
        auto initiation = [&app, label](auto handler) {
            // The handler may be move-only, and two nested closures have to reach it, so it lives
            // behind a shared pointer.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            appshell::post_main([&app, label, shared] {
                auto url = app.webview_url(label);
                // The URL is read on the main thread, but the completion is posted to the
                // handler's own executor, so the waiting coroutine does not resume on the main
                // thread.
                auto executor = boost::asio::get_associated_executor(*shared);
                boost::asio::post(executor, [shared, url = std::move(url)]() mutable {
                    (*shared)(std::move(url));
                });
            });
        };
        std::optional<std::string> url =
            co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                 void(std::optional<std::string>)>(
                initiation, boost::asio::use_awaitable);
        co_return url;
    };
}

boost::asio::awaitable<CommandAnswer> run_native_admin_command(
    std::shared_ptr<NativeAdminState> state, NativeAdminCommand command, std::string label,
    CurrentUrlRead read_url) {
    // Named results rather than temporaries inside the awaiting expressions: GCC 12 mishandles
    // temporaries that live across a suspension.
    const std::optional<std::string> url = co_await read_url(label);
    // This tests the URL just read, not the one stored in the invocation, because the window can
    // navigate between the call and this point.
    if (auto guard = check_packaged_main_window(label, url); !guard)
        co_return refusal(guard.error());
    const auto& relay = state->relay_state;
    switch (command.kind) {
        case NativeAdminCommandKind::open: {
            // A connector set in the relay state takes precedence; the default serves only when
            // none is set.
            admin::AdminConnector connector =
                relay->connector ? relay->connector : admin::default_admin_connector();
            auto id =
                co_await admin::open_admin_connection(relay, command.lease, std::move(connector));
            if (!id) co_return refusal(id.error());
            // The window may have moved on while the channel opened.
            const std::optional<std::string> now = co_await read_url(label);
            // The new connection is closed before the refusal, as the page never learns its id and
            // could not close it. The result of closing is dropped because the refusal is the
            // answer either way.
            if (auto guard = check_packaged_main_window(label, now); !guard) {
                (void)admin::close_connection(*relay, command.lease, *id);
                co_return refusal(guard.error());
            }
            // The id is sent as a bare JSON number: connection 7 answers 7, which the page passes
            // back as connectionId.
            co_return std::to_string(*id);
        }
        case NativeAdminCommandKind::send: {
            auto sent = co_await admin::send_admin_request(relay, command.lease,
                                                           command.connection_id, command.request);
            if (!sent) co_return refusal(sent.error());
            co_return std::string("null");
        }
        case NativeAdminCommandKind::receive: {
            auto message =
                co_await admin::receive_admin_message(relay, command.lease, command.connection_id);
            if (!message) co_return refusal(message.error());
            // The page may have moved on while the message was awaited.
            const std::optional<std::string> now = co_await read_url(label);
            if (auto guard = check_packaged_main_window(label, now); !guard)
                co_return refusal(guard.error());
            // A reload can leave the URL unchanged, so the lease is checked as well. If either
            // check fails, the message already taken from the relay is not delivered.
            if (auto current = lease_is_current(*state, command.lease); !current)
                co_return refusal(current.error());
            co_return json_text(*message);
        }
        case NativeAdminCommandKind::close: {
            if (auto closed = admin::close_connection(*relay, command.lease, command.connection_id);
                !closed)
                co_return refusal(closed.error());
            co_return std::string("null");
        }
    }
    // Each case above returns, so this is reached only if kind holds a value outside the four.
    co_return refusal(error_of(admin::AdminErrorKind::closed));
}

// The presence of an authorizer decides both the administrator flag and which window check
// applies; available also needs verify to succeed. With an authorizer whose verify fails, the
// answer is available false and administrator true; with no state or no authorizer, both are
// false.
std::expected<std::string, std::string> native_admin_status(NativeAdminState* state,
                                                            const appshell::Invocation& call) {
    const admin::AdminAuthorizer* authorizer =
        state != nullptr ? state->relay.authorizer.get() : nullptr;
    const bool administrator = authorizer != nullptr;
    const bool available = administrator && authorizer->verify().has_value();
    if (administrator) {
        if (auto guard = check_packaged_main_window(call.webview_label, call.webview_url); !guard)
            return std::unexpected(guard.error());
    } else if (!is_main_app_window(call)) {
        return std::unexpected(std::string(kNativeStatusRefusal));
    }
    return encode_native_admin_status(
        NativeAdminStatus{.available = available, .administrator = administrator});
}

void native_admin_command(appshell::App& app, appshell::Invocation& call) {
    auto state = app.try_state<NativeAdminState>();
    if (!state)
        return call.respond.reject(
            admin::admin_error_text(error_of(admin::AdminErrorKind::unavailable)));
    // Parsing finishes before any coroutine starts, so a bad command is rejected straight away. A
    // call with a raw body is refused whatever its name.
    auto command =
        parse_native_admin_command(*state, call.command, call.args, call.raw.has_value());
    if (!command) return call.respond.reject(command.error());
    // Named arguments, not temporaries: GCC 12 destroys temporary arguments of a coroutine twice.
    CurrentUrlRead read_url = main_thread_webview_url(app);
    std::string label = call.webview_label;
    run_command(call.respond, run_native_admin_command(std::move(state), std::move(*command),
                                                       std::move(label), std::move(read_url)));
}

}  // namespace tarvo::shell
