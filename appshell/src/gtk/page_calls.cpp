// Page calls: the invoke channel's answers, the calls a page makes, the event commands, and
// events delivered to the pages that listen.
#include <glib.h>

#include <cstring>

#include "gtk/app_state.hpp"

namespace tarvo::appshell {

namespace {

// Carries calls from a page to native code, and answers and events back to it. on_script_message
// passes the bridge's text to on_message, which builds an Invocation and routes it to a plugin,
// the core event commands or the application's handler. Each call has a Responder whose shared
// Target accepts one answer. Answers and events are posted with post_main and look the app up
// through the Hub when they run, so those that come too late are dropped.
std::string base64_decode(std::string_view text, bool& ok) {
    gsize len = 0;
    // g_base64_decode expects a terminated string, which a string_view does not promise.
    std::string copy(text);
    guchar* data = g_base64_decode(copy.c_str(), &len);
    ok = data != nullptr || text.empty();
    std::string out(reinterpret_cast<char*>(data), len);
    g_free(data);
    return out;
}

}  // namespace

// ---- answers ---------------------------------------------------------------------------

Responder Responder::to_callback(std::function<void(bool ok, std::string json_text)> receive) {
    // The target gets a callback but no hub or window, so answer() hands the result straight to
    // the callback, on whichever thread answers.
    auto target = std::make_shared<Target>();
    target->callback = std::move(receive);
    return Responder(target);
}

namespace {

void answer(const std::shared_ptr<Responder::Target>& target, bool ok, std::string text) {
    // The atomic exchange lets the first answer win, even between threads; later ones are ignored.
    // Callers may therefore reject as a fallback without checking whether the call was answered.
    if (!target || target->done.exchange(true)) return;
    if (target->callback) {
        target->callback(ok, std::move(text));
        return;
    }
    // Hub::impl belongs to the main thread, so the lookup waits until the posted task runs. The
    // window is found by id rather than kept as a pointer, because it may have closed in the
    // meantime.
    post_main([target, ok, text = std::move(text)]() mutable {
        auto hub = target->hub.lock();
        if (!hub || hub->impl == nullptr) return;
        WindowEntry* w = hub->impl->find(target->window_id);
        if (w == nullptr) return;
        // The value is spliced in as written so that records keep their key order.
        std::string message = R"({"t":"reply","id":)" + target->call_id.dump() + R"(,"ok":)" +
                              (ok ? "true" : "false") + R"(,"value":)" + text + "}";
        hub->impl->deliver_text(*w, message);
    });
}

}  // namespace

namespace gtk {
std::string write_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace gtk

using gtk::write_json;

void Responder::resolve(const Json& value) const { answer(target_, true, write_json(value)); }
void Responder::reject(const Json& value) const { answer(target_, false, write_json(value)); }
// The text must be one complete JSON value, since it goes into the reply unchecked. If it is
// malformed, the page script cannot parse the message and the promise stays pending.
void Responder::resolve_json(std::string json_text) const { answer(target_, true, std::move(json_text)); }
void Responder::reject_json(std::string json_text) const { answer(target_, false, std::move(json_text)); }
// Turns true once an answer is accepted, which can be before the page has received it.
bool Responder::answered() const { return target_ && target_->done.load(); }

// ---- page calls ------------------------------------------------------------------------

void App::Impl::on_message(WindowEntry& w, const std::string& text) {
    // The bridge wraps the page's message with its own frame's origin and address.
    Json envelope = Json::parse(text, nullptr, false);
    // Parsing without exceptions yields a discarded value on bad input, which is not an object. A
    // missing "message" reads as null and is dropped here too.
    if (!envelope.is_object() || !envelope["message"].is_string()) return;
    Json message = Json::parse(envelope["message"].get<std::string>(), nullptr, false);
    // Without an id the page could not match a reply to its call, so there is nobody to reject to.
    // From here on, errors are answered.
    if (!message.is_object() || !message.contains("id")) return;

    auto target = std::make_shared<Responder::Target>();
    target->hub = hub;
    target->window_id = w.id;
    // The id is echoed back as the JSON value the page sent; the page uses it to find the pending
    // promise.
    target->call_id = message["id"];
    Responder respond(target);

    const Json& command = message["command"];
    if (!command.is_string()) {
        respond.reject("invalid call: the command name must be a text");
        return;
    }
    Invocation call;
    call.command = command.get<std::string>();
    call.webview_label = w.label;
    if (const gchar* uri = webkit_web_view_get_uri(w.view); uri != nullptr && *uri != '\0') {
        call.webview_url = uri;
    }
    call.frame_origin = envelope.value("origin", std::string());
    call.window = WindowRef{self, w.label};
    call.respond = respond;

    if (message["t"] == "raw") {
        // Stays false when the body is not a string, so a missing body is rejected like
        // undecodable text.
        bool ok = false;
        const Json& body = message["body"];
        std::string bytes = body.is_string() ? base64_decode(body.get<std::string>(), ok) : "";
        if (!ok) {
            respond.reject("invalid call: the body is not base64");
            return;
        }
        RawBody raw;
        raw.bytes.resize(bytes.size());
        std::memcpy(raw.bytes.data(), bytes.data(), bytes.size());
        if (message["headers"].is_object()) {
            // Header values that are not strings are skipped without failing the call.
            for (auto& [k, v] : message["headers"].items())
                if (v.is_string()) raw.headers[k] = v.get<std::string>();
        }
        call.raw = std::move(raw);
    } else {
        call.args = message.contains("args") ? message["args"] : Json::object();
    }

    // Copied because call is moved into the handler below, while the rejection after it still
    // needs the name.
    const std::string name = call.command;
    static constexpr std::string_view kPluginPrefix = "plugin:";
    if (name.starts_with(kPluginPrefix)) {
        auto bar = name.find('|');
        if (bar == std::string::npos) {
            respond.reject("Command " + name + " not found");
            return;
        }
        // For "plugin:event|listen" the prefix is 7 characters long and the bar is at 12, so the
        // plugin name is the 5 characters "event" and the command is "listen".
        std::string plugin_name = name.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
        std::string plugin_command = name.substr(bar + 1);
        Plugin* plugin = nullptr;
        for (auto& p : plugins)
            if (p->name() == plugin_name) plugin = p.get();
        // "event" needs no registered plugin, as the core commands serve it. A plugin registered
        // under that name takes precedence over them.
        if (plugin == nullptr && plugin_name != "event") {
            respond.reject("Command " + name + " not found");
            return;
        }
        // Runs before either kind of handler, so the core event commands are subject to it as
        // well. A returned value is the refusal sent to the page.
        if (access) {
            if (auto refusal = access(w.label, name, call.args)) {
                respond.reject(*refusal);
                return;
            }
        }
        bool known = plugin != nullptr ? plugin->handle(*self, plugin_command, call)
                                       : handle_event_command(w, plugin_command, call);
        if (!known) respond.reject("Command " + name + " not found");
        return;
    }
    // respond shares its target with the moved call, so it can still reject here; if the handler
    // has already answered, the rejection has no effect.
    if (!handler || !handler(*self, std::move(call))) respond.reject("Command " + name + " not found");
}

// The core event commands: the page's subscriptions are kept per web view, so that an event
// reaches only pages that listen to it; emit and emit_to let a page send events too.
bool App::Impl::handle_event_command(WindowEntry& w, std::string_view command, Invocation& call) {
    const Json& args = call.args;
    auto event_name = [&]() -> std::optional<std::string> {
        // Raw calls leave args unset, so the type is checked before any key is read.
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) return std::nullopt;
        std::string e = args["event"].get<std::string>();
        if (!is_valid_event_name(e)) return std::nullopt;
        return e;
    };
    if (command == "listen") {
        auto e = event_name();
        if (!e || !args.contains("handler") || !args["handler"].is_number_integer()) {
            call.respond.reject("invalid args for command listen: an event name and a handler id are required");
            return true;
        }
        // The id is chosen by the page; reusing one replaces the event it stood for.
        w.listeners[args["handler"].get<std::int64_t>()] = *e;
        call.respond.resolve(args["handler"]);
        return true;
    }
    if (command == "unlisten") {
        if (args.is_object() && args.contains("eventId") && args["eventId"].is_number_integer()) {
            // Erasing an unknown id does nothing, and the call still resolves, so unlistening
            // twice is harmless.
            w.listeners.erase(args["eventId"].get<std::int64_t>());
        }
        call.respond.resolve(nullptr);
        return true;
    }
    if (command == "emit" || command == "emit_to") {
        auto e = event_name();
        if (!e) {
            call.respond.reject("invalid args for command " + std::string(command) + ": invalid event name");
            return true;
        }
        Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
        std::expected<void, std::string> sent;
        if (command == "emit") {
            sent = self->emit(*e, payload);
        } else {
            const Json& target = args.contains("target") ? args["target"] : Json();
            // The target may be a plain label or an object with a "label" key.
            std::string label = target.is_string() ? target.get<std::string>()
                                : target.is_object() ? target.value("label", std::string())
                                                     : std::string();
            sent = self->emit_to(label, *e, payload);
        }
        // Success means the event was queued, not that some window listened to it.
        if (sent) call.respond.resolve(nullptr); else call.respond.reject(sent.error());
        return true;
    }
    // Tells on_message that the command is unknown; the branches above return true even after
    // rejecting, because they have answered.
    return false;
}

namespace gtk {

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    // The string from JSC is owned here, so it is copied and freed before the call is handled.
    std::string copy(text != nullptr ? text : "");
    g_free(text);
    w->impl->on_message(*w, copy);
}

}  // namespace gtk

namespace {

// Without a label every listening window is addressed. The payload must already be valid JSON, as
// it is spliced in as written.
std::expected<void, std::string> emit_where(App::Impl& impl, std::optional<std::string> label,
                                            std::string_view event, std::string payload_json) {
    if (!is_valid_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
    std::string message = R"({"t":"event","event":)" + Json(std::string(event)).dump() + R"(,"payload":)" +
                          payload_json + "}";
    // The task owns copies of the label and event name, since the caller's views may be gone when
    // it runs. Windows and their listeners are checked at that moment, not when the event was
    // emitted.
    post_main([hub = std::weak_ptr<Hub>(impl.hub), label = std::move(label), event = std::string(event),
               message = std::move(message)] {
        auto h = hub.lock();
        if (!h || h->impl == nullptr) return;
        for (auto& w : h->impl->windows)
            if ((!label || w->label == *label) && w->listens(event)) h->impl->deliver_text(*w, message);
    });
    return {};
}

}  // namespace

std::expected<void, std::string> App::emit(std::string_view event, const Json& payload) {
    return emit_where(*impl_, std::nullopt, event, write_json(payload));
}
std::expected<void, std::string> App::emit_to(std::string_view label, std::string_view event,
                                              const Json& payload) {
    return emit_where(*impl_, std::string(label), event, write_json(payload));
}
// Skips the Json round trip, so the payload's key order is kept; the caller must supply valid
// JSON.
std::expected<void, std::string> App::emit_json(std::string_view event, std::string payload_json) {
    return emit_where(*impl_, std::nullopt, event, std::move(payload_json));
}
std::expected<void, std::string> App::emit_to_json(std::string_view label, std::string_view event,
                                                   std::string payload_json) {
    return emit_where(*impl_, std::string(label), event, std::move(payload_json));
}

}  // namespace tarvo::appshell
