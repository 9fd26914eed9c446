// GTK 3 + WebKitGTK 4.1 backend of the application shell.
#include "appshell/app.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>

#include "gtk/ipc_scripts.hpp"

namespace tarvo::appshell {

namespace {

std::string base64_decode(std::string_view text, bool& ok) {
    gsize len = 0;
    std::string copy(text);
    guchar* data = g_base64_decode(copy.c_str(), &len);
    ok = data != nullptr || text.empty();
    std::string out(reinterpret_cast<char*>(data), len);
    g_free(data);
    return out;
}

// Owns a heap-allocated function until GLib runs it once on the main context.
gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_main(std::function<void()> work) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                               new std::function<void()>(std::move(work)), free_posted);
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

struct WindowEntry {
    std::uint64_t id = 0;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowHooks hooks;
    App::Impl* impl = nullptr;
    int min_width = 0, min_height = 0;
    // Events the page listens to, by listener id (the page's own ids).
    std::map<std::int64_t, std::string> listeners;
    bool listens(std::string_view event) const {
        for (const auto& [id, name] : listeners)
            if (name == event) return true;
        return false;
    }
};

// Outlives the App: answers that arrive after the App is gone find `impl` null and drop.
struct Hub {
    App::Impl* impl = nullptr;  // main thread only
};

struct AppBuilder::Parts {
    AppOptions options;
    std::shared_ptr<StateRegistry> state = std::make_shared<StateRegistry>();
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    WindowEventHook window_hook;
    SetupStep setup;
    CommandHandler handler;
    PluginAccessCheck access;
};

// Takes over everything the builder gathered, then adds the live web view state.
struct App::Impl : AppBuilder::Parts {
    App* self = nullptr;
    LinkClickHandler link_click;

    WebKitWebContext* context = nullptr;
    std::list<std::unique_ptr<WindowEntry>> windows;
    std::uint64_t next_window_id = 1;
    GMainLoop* loop = nullptr;
    std::atomic<int> exit_code{0};
    std::atomic<bool> restart{false};
    std::atomic<bool> quitting{false};
    std::shared_ptr<Hub> hub = std::make_shared<Hub>();

    WindowEntry* find(std::string_view label) {
        for (auto& w : windows)
            if (w->label == label) return w.get();
        return nullptr;
    }
    WindowEntry* find(std::uint64_t id) {
        for (auto& w : windows)
            if (w->id == id) return w.get();
        return nullptr;
    }
    WindowEntry* find(WebKitWebView* view) {
        for (auto& w : windows)
            if (w->view == view) return w.get();
        return nullptr;
    }

    void deliver(WindowEntry& w, const Json& message) {
        deliver_text(w, message.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    void deliver_text(WindowEntry& w, const std::string& message) {
        std::string script = "window.__tarvoDeliver && window.__tarvoDeliver(" +
                             Json(message).dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                            gtk::kIpcWorld, nullptr, nullptr, nullptr, nullptr);
    }

    void on_message(WindowEntry& w, const std::string& text);
    bool handle_event_command(WindowEntry& w, std::string_view command, Invocation& call);
};

struct Responder::Target {
    std::weak_ptr<Hub> hub;
    std::uint64_t window_id = 0;
    Json call_id;
    std::atomic<bool> done{false};
    std::function<void(bool, std::string)> callback;
};

Responder Responder::to_callback(std::function<void(bool ok, std::string json_text)> receive) {
    auto target = std::make_shared<Target>();
    target->callback = std::move(receive);
    return Responder(target);
}

namespace {

void answer(const std::shared_ptr<Responder::Target>& target, bool ok, std::string text) {
    if (!target || target->done.exchange(true)) return;
    if (target->callback) {
        target->callback(ok, std::move(text));
        return;
    }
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

namespace {
// Texts from outside may hold invalid UTF-8; it is replaced rather than failing the answer.
std::string write_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

void Responder::resolve(const Json& value) const { answer(target_, true, write_json(value)); }
void Responder::reject(const Json& value) const { answer(target_, false, write_json(value)); }
void Responder::resolve_json(std::string json_text) const { answer(target_, true, std::move(json_text)); }
void Responder::reject_json(std::string json_text) const { answer(target_, false, std::move(json_text)); }
bool Responder::answered() const { return target_ && target_->done.load(); }

// ---- page calls ------------------------------------------------------------------------

void App::Impl::on_message(WindowEntry& w, const std::string& text) {
    // The bridge wraps the page's message with its own frame's origin and address.
    Json envelope = Json::parse(text, nullptr, false);
    if (!envelope.is_object() || !envelope["message"].is_string()) return;
    Json message = Json::parse(envelope["message"].get<std::string>(), nullptr, false);
    if (!message.is_object() || !message.contains("id")) return;

    auto target = std::make_shared<Responder::Target>();
    target->hub = hub;
    target->window_id = w.id;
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
            for (auto& [k, v] : message["headers"].items())
                if (v.is_string()) raw.headers[k] = v.get<std::string>();
        }
        call.raw = std::move(raw);
    } else {
        call.args = message.contains("args") ? message["args"] : Json::object();
    }

    const std::string name = call.command;
    static constexpr std::string_view kPluginPrefix = "plugin:";
    if (name.starts_with(kPluginPrefix)) {
        auto bar = name.find('|');
        if (bar == std::string::npos) {
            respond.reject("Command " + name + " not found");
            return;
        }
        std::string plugin_name = name.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
        std::string plugin_command = name.substr(bar + 1);
        Plugin* plugin = nullptr;
        for (auto& p : plugins)
            if (p->name() == plugin_name) plugin = p.get();
        if (plugin == nullptr && plugin_name != "event") {
            respond.reject("Command " + name + " not found");
            return;
        }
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
    if (!handler || !handler(*self, std::move(call))) respond.reject("Command " + name + " not found");
}

// The core event commands: the page's subscriptions are kept per web view, so that an event
// reaches only pages that listen to it; emit and emit_to let a page send events too.
bool App::Impl::handle_event_command(WindowEntry& w, std::string_view command, Invocation& call) {
    const Json& args = call.args;
    auto event_name = [&]() -> std::optional<std::string> {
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
        w.listeners[args["handler"].get<std::int64_t>()] = *e;
        call.respond.resolve(args["handler"]);
        return true;
    }
    if (command == "unlisten") {
        if (args.is_object() && args.contains("eventId") && args["eventId"].is_number_integer()) {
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
            std::string label = target.is_string() ? target.get<std::string>()
                                : target.is_object() ? target.value("label", std::string())
                                                     : std::string();
            sent = self->emit_to(label, *e, payload);
        }
        if (sent) call.respond.resolve(nullptr); else call.respond.reject(sent.error());
        return true;
    }
    return false;
}

// ---- GTK/WebKit signal handlers --------------------------------------------------------

namespace {

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string copy(text != nullptr ? text : "");
    g_free(text);
    w->impl->on_message(*w, copy);
}

// Offers a link click to the link handler; true when it took it.
bool offer_link_click(WindowEntry* w, WebKitNavigationAction* action, bool new_window) {
    if (!w->impl->link_click) return false;
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    guint mods = webkit_navigation_action_get_modifiers(action);
    LinkClick click{
        .url = uri != nullptr ? uri : "",
        .new_window = new_window,
        .button = webkit_navigation_action_get_mouse_button(action),
        .ctrl = (mods & GDK_CONTROL_MASK) != 0,
        .shift = (mods & GDK_SHIFT_MASK) != 0,
        .alt = (mods & GDK_MOD1_MASK) != 0,
        .meta = (mods & (GDK_META_MASK | GDK_SUPER_MASK)) != 0,
    };
    return w->impl->link_click(click);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        if (offer_link_click(w, action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (w->hooks.on_new_window) w->hooks.on_new_window(uri != nullptr ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string url = uri != nullptr ? uri : "";
        if (w->impl->options.automation && url == "about:blank") {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        if (w->hooks.on_navigation && w->hooks.on_navigation(url) == NavigationDecision::cancel) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (w->hooks.on_new_window) w->hooks.on_new_window(uri != nullptr ? uri : "");
    return nullptr;  // refused: no new web view
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !w->hooks.on_page_load) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    w->hooks.on_page_load(*w->impl->self, WindowRef{w->impl->self, w->label}, uri != nullptr ? uri : "");
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    gtk_widget_destroy(w->window);
}

void fire_window_event(WindowEntry* w, WindowEvent event) {
    if (w->impl->window_hook) w->impl->window_hook(*w->impl->self, WindowRef{w->impl->self, w->label}, event);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    fire_window_event(static_cast<WindowEntry*>(data), WindowEvent::focused);
    return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    fire_window_event(static_cast<WindowEntry*>(data), WindowEvent::unfocused);
    return FALSE;
}
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    fire_window_event(static_cast<WindowEntry*>(data), WindowEvent::resized);
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    for (auto& p : w->impl->plugins) p->closing(*w->impl->self, w->label);
    return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    App::Impl* impl = w->impl;
    fire_window_event(w, WindowEvent::destroyed);
    impl->windows.remove_if([w](const std::unique_ptr<WindowEntry>& e) { return e.get() == w; });
    if (impl->windows.empty() && impl->loop != nullptr) g_main_loop_quit(impl->loop);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<std::pair<App::Impl*, std::size_t>*>(data);
    App::Impl* impl = entry->first;
    const auto& [scheme_name, handler] = impl->schemes[entry->second];
    (void)scheme_name;

    SchemeRequest req;
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    req.uri = uri != nullptr ? uri : "";
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method != nullptr ? method : "GET";
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    req.path = path != nullptr && *path != '\0' ? path : "/";
    if (GUri* parsed = g_uri_parse(req.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
        if (const gchar* q = g_uri_get_query(parsed)) req.query = q;
        g_uri_unref(parsed);
    }
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
        if (WindowEntry* w = impl->find(view)) req.webview_label = w->label;
    }

    SchemeResponse res = handler(*impl->self, req);
    GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(res.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", res.content_type.c_str());
    for (const auto& [k, v] : res.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<App::Impl*>(data);
    if (impl->windows.empty()) return nullptr;
    return impl->windows.front()->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "tarvo");
    webkit_application_info_set_version(info, 0, 805, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

// ---- builder ---------------------------------------------------------------------------

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::options(AppOptions options) {
    parts_->options = std::move(options);
    return *this;
}
AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    parts_->plugins.push_back(std::move(plugin));
    return *this;
}
AppBuilder& AppBuilder::scheme(std::string name, SchemeHandler handler) {
    parts_->schemes.emplace_back(std::move(name), std::move(handler));
    return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHook hook) {
    parts_->window_hook = std::move(hook);
    return *this;
}
AppBuilder& AppBuilder::setup(SetupStep step) {
    parts_->setup = std::move(step);
    return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    parts_->handler = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::plugin_access(PluginAccessCheck check) {
    parts_->access = std::move(check);
    return *this;
}
StateRegistry& AppBuilder::state() { return *parts_->state; }

std::expected<std::unique_ptr<App>, std::string> AppBuilder::build() {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("cannot open the display"));
    }
    auto impl = std::make_unique<App::Impl>();
    static_cast<AppBuilder::Parts&>(*impl) = std::move(*parts_);
    parts_->state = impl->state;  // the registry stays reachable through the builder

    WebKitWebContext* ctx = webkit_web_context_new();
    impl->context = ctx;
    webkit_web_context_set_sandbox_enabled(ctx, impl->options.sandbox ? TRUE : FALSE);
    if (impl->options.automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), impl.get());
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    for (std::size_t i = 0; i < impl->schemes.size(); ++i) {
        const std::string& name = impl->schemes[i].first;
        auto* entry = new std::pair<App::Impl*, std::size_t>(impl.get(), i);
        webkit_web_context_register_uri_scheme(
            ctx, name.c_str(), on_scheme_request, entry,
            [](gpointer p) { delete static_cast<std::pair<App::Impl*, std::size_t>*>(p); });
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        if (name == impl->options.app_scheme) {
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
        }
    }

    auto app = std::unique_ptr<App>(new App(std::move(impl)));
    for (auto& plugin : app->impl().plugins) plugin->start(*app);
    return app;
}

// ---- app -------------------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->self = this;
    impl_->hub->impl = impl_.get();
}

App::~App() {
    impl_->hub->impl = nullptr;
    for (auto& w : impl_->windows) {
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        gtk_widget_destroy(w->window);
    }
    impl_->windows.clear();
    if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
    if (impl_->context != nullptr) g_object_unref(impl_->context);
}

int App::run() {
    impl_->loop = g_main_loop_new(nullptr, FALSE);
    if (impl_->setup) {
        if (auto ok = impl_->setup(*this); !ok) {
            g_printerr("error while running the Tarvo client: %s\n", ok.error().c_str());
            return 1;
        }
    }
    if (!impl_->quitting.load() && !impl_->windows.empty()) g_main_loop_run(impl_->loop);
    for (auto& p : impl_->plugins) p->closing(*this, std::string());
    return impl_->exit_code.load();
}

void App::exit(int code) {
    impl_->exit_code.store(code);
    impl_->quitting.store(true);
    GMainLoop* loop = impl_->loop;
    post_main([loop] {
        if (loop != nullptr) g_main_loop_quit(loop);
    });
}

void App::restart() {
    impl_->restart.store(true);
    exit(0);
}
bool App::restart_requested() const { return impl_->restart.load(); }

void App::on_link_click(LinkClickHandler handler) { impl_->link_click = std::move(handler); }

void App::add_plugin(std::unique_ptr<Plugin> plugin) {
    Plugin* raw = plugin.get();
    impl_->plugins.push_back(std::move(plugin));
    raw->start(*this);
}

StateRegistry& App::state() { return *impl_->state; }
const AppOptions& App::options() const { return impl_->options; }

std::expected<WindowRef, std::string> App::create_window(const WindowConfig& config, WindowHooks hooks) {
    if (config.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (impl_->find(config.label) != nullptr) {
        return std::unexpected("a window labelled " + config.label + " already exists");
    }
    auto entry = std::make_unique<WindowEntry>();
    WindowEntry* w = entry.get();
    w->id = impl_->next_window_id++;
    w->label = config.label;
    w->hooks = std::move(hooks);
    w->impl = impl_.get();
    w->min_width = config.min_width;
    w->min_height = config.min_height;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, (std::string("script-message-received::") + gtk::kIpcHandler).c_str(),
                     G_CALLBACK(on_script_message), w);
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, gtk::kIpcHandler,
                                                                         gtk::kIpcWorld);
    auto add_script = [&](const char* source, bool all_frames, const char* world) {
        WebKitUserScript* script =
            world == nullptr
                ? webkit_user_script_new(source,
                                         all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                    : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                : webkit_user_script_new_for_world(
                      source,
                      all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    };
    // The page's own init scripts come first so that they run before anything else.
    for (const auto& s : w->hooks.init_scripts) add_script(s.source.c_str(), s.all_frames, nullptr);
    add_script(gtk::kBridgeScript, false, gtk::kIpcWorld);
    add_script(gtk::kPageScript, false, nullptr);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                              "user-content-manager", ucm, "is-controlled-by-automation",
                                              impl_->options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    w->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (impl_->options.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(view, "create", G_CALLBACK(on_create), w);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), w);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_width;
        geometry.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), w);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), w);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), w);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w);

    impl_->windows.push_back(std::move(entry));
    for (auto& p : impl_->plugins) p->window_created(*this, WindowRef{this, config.label});
    if (!config.url.empty()) webkit_web_view_load_uri(view, config.url.c_str());
    if (config.visible) gtk_widget_show_all(window);
    return WindowRef{this, config.label};
}

std::optional<WindowRef> App::window(std::string_view label) {
    if (impl_->find(label) == nullptr) return std::nullopt;
    return WindowRef{this, std::string(label)};
}

std::vector<std::string> App::window_labels() const {
    std::vector<std::string> out;
    for (const auto& w : impl_->windows) out.push_back(w->label);
    return out;
}

std::optional<std::string> App::webview_url(std::string_view label) const {
    WindowEntry* w = impl_->find(label);
    if (w == nullptr) return std::nullopt;
    const gchar* uri = webkit_web_view_get_uri(w->view);
    if (uri == nullptr || *uri == '\0') return std::nullopt;
    return std::string(uri);
}

std::pair<int, int> App::window_min_size(std::string_view label) const {
    WindowEntry* w = impl_->find(label);
    return w != nullptr ? std::pair{w->min_width, w->min_height} : std::pair{0, 0};
}

void* App::native_webview(std::string_view label) const {
    WindowEntry* w = impl_->find(label);
    return w != nullptr ? w->view : nullptr;
}
void* App::native_window(std::string_view label) const {
    WindowEntry* w = impl_->find(label);
    return w != nullptr ? w->window : nullptr;
}

namespace {

std::expected<void, std::string> emit_where(App::Impl& impl, std::optional<std::string> label,
                                            std::string_view event, std::string payload_json) {
    if (!is_valid_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
    std::string message = R"({"t":"event","event":)" + Json(std::string(event)).dump() + R"(,"payload":)" +
                          payload_json + "}";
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
std::expected<void, std::string> App::emit_json(std::string_view event, std::string payload_json) {
    return emit_where(*impl_, std::nullopt, event, std::move(payload_json));
}
std::expected<void, std::string> App::emit_to_json(std::string_view label, std::string_view event,
                                                   std::string payload_json) {
    return emit_where(*impl_, std::string(label), event, std::move(payload_json));
}

// ---- window requests -------------------------------------------------------------------

namespace {

// Runs `op` on the window from the main thread. From the main thread it runs at once and
// reports a missing window; from any other thread it is queued (a window gone by then is
// skipped) and only a missing App is reported.
std::expected<void, std::string> on_window(const WindowRef& ref, std::function<void(WindowEntry&)> op) {
    if (ref.app == nullptr) return std::unexpected(std::string("the window is gone"));
    if (g_main_context_is_owner(g_main_context_default())) {
        WindowEntry* w = ref.app->impl().find(ref.label);
        if (w == nullptr) return std::unexpected("the window " + ref.label + " is gone");
        op(*w);
        return {};
    }
    post_main([hub = std::weak_ptr<Hub>(ref.app->impl().hub), label = ref.label, op = std::move(op)] {
        auto h = hub.lock();
        if (!h || h->impl == nullptr) return;
        if (WindowEntry* w = h->impl->find(label)) op(*w);
    });
    return {};
}

}  // namespace

std::expected<void, std::string> WindowRef::show() const {
    return on_window(*this, [](WindowEntry& w) { gtk_widget_show_all(w.window); });
}
std::expected<void, std::string> WindowRef::unminimize() const {
    return on_window(*this, [](WindowEntry& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}
std::expected<void, std::string> WindowRef::set_focus() const {
    return on_window(*this, [](WindowEntry& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}
std::expected<void, std::string> WindowRef::request_user_attention(bool /*critical*/) const {
    return on_window(*this, [](WindowEntry& w) { gtk_window_set_urgency_hint(GTK_WINDOW(w.window), TRUE); });
}
std::expected<void, std::string> WindowRef::open_devtools() const {
    return on_window(*this, [](WindowEntry& w) {
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), TRUE);
        webkit_web_inspector_show(webkit_web_view_get_inspector(w.view));
    });
}
std::expected<void, std::string> WindowRef::set_devtools_allowed(bool allowed) const {
    return on_window(*this, [allowed](WindowEntry& w) {
        if (!allowed) webkit_web_inspector_close(webkit_web_view_get_inspector(w.view));
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), allowed ? TRUE : FALSE);
    });
}
std::expected<void, std::string> WindowRef::close() const {
    return on_window(*this, [](WindowEntry& w) { gtk_window_close(GTK_WINDOW(w.window)); });
}
std::expected<void, std::string> WindowRef::eval(std::string script) const {
    return on_window(*this, [script = std::move(script)](WindowEntry& w) {
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace tarvo::appshell
