// GTK 3 + WebKitGTK 4.1 backend of the application shell: the builder, the application's
// life and its windows. Page calls, navigation policy, schemes, automation and window
// requests have their own sources beside this one.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "gtk/app_state.hpp"
#include "os/restart.hpp"

namespace tarvo::appshell {

namespace {

// Owns a heap-allocated function until GLib runs it once on the main context.
gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// GLib calls `work` directly when the calling thread already owns the main context, so on the main
// thread it may have run before this returns; do not hold a lock that `work` also takes. From
// other threads it is queued for the event loop. Either way free_posted deletes the heap copy
// after its single run.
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

// ---- window signal handlers ------------------------------------------------------------

namespace {

// A page that closes its own view takes the whole window with it; the bookkeeping then happens in
// on_window_destroy.
void on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    gtk_widget_destroy(w->window);
}

void fire_window_event(WindowEntry* w, WindowEvent event) {
    if (w->impl->window_hook) w->impl->window_hook(*w->impl->self, WindowRef{w->impl->self, w->label}, event);
}

// Like the two handlers below, this only observes: FALSE lets GTK carry on with its own handling
// of the event.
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

// Plugins are told while the window and its entry still exist, so they can still read its state.
// FALSE then lets GTK go on to destroy the window, which leads to on_window_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    for (auto& p : w->impl->plugins) p->closing(*w->impl->self, w->label);
    return FALSE;
}

// The order matters: the hook runs while the entry is still in the list, and remove_if then frees
// it, so `w` must not be touched afterwards. That is why `impl` is copied out first.
void on_window_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    App::Impl* impl = w->impl;
    fire_window_event(w, WindowEvent::destroyed);
    impl->windows.remove_if([w](const std::unique_ptr<WindowEntry>& e) { return e.get() == w; });
    // The loop is null when a window goes before `run` has created it; `run` checks for an empty
    // window list itself.
    if (impl->windows.empty() && impl->loop != nullptr) g_main_loop_quit(impl->loop);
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
// One hook is held: a second call replaces the first, as with the setup step, the command handler
// and the access check, whereas plugins and schemes add up.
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

// Turns the collected parts into a running application. GTK is initialised first, so without a
// display the parts have not been moved and nothing needs undoing. After a successful build the
// builder has given its parts away and only its state registry is still usable.
std::expected<std::unique_ptr<App>, std::string> AppBuilder::build() {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("cannot open the display"));
    }
    auto impl = std::make_unique<App::Impl>();
    static_cast<AppBuilder::Parts&>(*impl) = std::move(*parts_);
    // The move above emptied this pointer, which `state()` dereferences.
    parts_->state = impl->state;  // the registry stays reachable through the builder

    WebKitWebContext* ctx = webkit_web_context_new();
    impl->context = ctx;
    // WebKit accepts this setting only before the context has launched a web process, so it comes
    // before plugins or windows can create a view.
    webkit_web_context_set_sandbox_enabled(ctx, impl->options.sandbox ? TRUE : FALSE);
    if (impl->options.automation) gtk::allow_automation(*impl);
    gtk::register_schemes(*impl);
    gtk::watch_downloads(*impl);

    // The constructor is private, which rules out make_unique. It also sets the back pointers that
    // plugins may rely on in `start`, so it must come first.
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
    // Cleared before anything is torn down, so that whoever still holds the hub finds null instead
    // of a half-destroyed application.
    impl_->hub->impl = nullptr;
    for (auto& w : impl_->windows) {
        // Without this, destroying the window would run on_window_destroy, which removes the entry
        // from the very list being walked and calls the window hook during destruction.
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        gtk_widget_destroy(w->window);
    }
    impl_->windows.clear();
    if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
    if (impl_->context != nullptr) g_object_unref(impl_->context);
}

int App::run() {
    // Created before the setup step, so that `exit` and a closing window find a loop to quit from
    // then on.
    impl_->loop = g_main_loop_new(nullptr, FALSE);
    if (impl_->setup) {
        if (auto ok = impl_->setup(*this); !ok) {
            g_printerr("error while running the Tarvo client: %s\n", ok.error().c_str());
            return 1;
        }
    }
    // Quitting a loop that has not started has no lasting effect, so an `exit` during setup is
    // caught by the flag: after `exit(3)` there the loop is skipped, the plugins still get their
    // closing call and 3 is returned. With no window open the loop would have nothing to end it.
    if (!impl_->quitting.load() && !impl_->windows.empty()) g_main_loop_run(impl_->loop);
    // Windows left open by `exit` are destroyed only in the destructor, so plugins can still read
    // them here.
    for (auto& p : impl_->plugins) p->closing(*this, std::string());
    return impl_->exit_code.load();
}

// Code and flag are stored at once, for a `run` that has not reached its loop yet; quitting the
// loop itself is posted to the main thread. The code is stored before the flag, so a thread that
// sees the flag also sees the code.
void App::exit(int code) {
    impl_->exit_code.store(code);
    impl_->quitting.store(true);
    GMainLoop* loop = impl_->loop;
    post_main([loop] {
        if (loop != nullptr) g_main_loop_quit(loop);
    });
}

std::expected<void, std::string> App::restart() {
    // Refused while the client could not be started again; it then keeps running.
    auto executable = os::current_executable();
    if (!executable) return std::unexpected("the client cannot restart: " + executable.error());
    // Set before `exit`, so that the flag is already true when `run` returns to its caller.
    impl_->restart.store(true);
    exit(0);
    return {};
}
bool App::restart_requested() const { return impl_->restart.load(); }

void App::on_link_click(LinkClickHandler handler) { impl_->link_click = std::move(handler); }
void App::on_download(DownloadHook hook) { impl_->download_hook = std::move(hook); }

void App::add_plugin(std::unique_ptr<Plugin> plugin) {
    // Kept because `plugin` is empty after the move. A plugin added here gets `window_created`
    // only for windows made later, not for those already open.
    Plugin* raw = plugin.get();
    impl_->plugins.push_back(std::move(plugin));
    raw->start(*this);
}

StateRegistry& App::state() { return *impl_->state; }
const AppOptions& App::options() const { return impl_->options; }

// Both refusals come before anything is created. The signal handlers below receive the raw entry
// pointer, which stays valid because the list owns the entry through a unique_ptr and never moves
// the entry itself.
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
    // Connected before the handler is registered, so that no message can arrive unheard.
    // Registration covers only the named script world; scripts in the page's own world do not see
    // the handler.
    g_signal_connect(ucm, (std::string("script-message-received::") + gtk::kIpcHandler).c_str(),
                     G_CALLBACK(gtk::on_script_message), w);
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
        // The manager takes its own reference, so ours is dropped right after. A null `world`
        // above means the page's own world, and the null lists mean the script applies to every
        // address.
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    };
    // The page's own init scripts come first so that they run before anything else.
    for (const auto& s : w->hooks.init_scripts) add_script(s.source.c_str(), s.all_frames, nullptr);
    // The bridge goes into the world where the message handler is registered, the page script into
    // the page's own; both run in the top frame only.
    add_script(gtk::kBridgeScript, false, gtk::kIpcWorld);
    add_script(gtk::kPageScript, false, nullptr);

    // These properties can be set only at construction, hence g_object_new. The view keeps its own
    // reference to the content manager.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                              "user-content-manager", ucm, "is-controlled-by-automation",
                                              impl_->options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    w->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (impl_->options.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(gtk::on_decide_policy), w);
    g_signal_connect(view, "create", G_CALLBACK(gtk::on_create), w);
    g_signal_connect(view, "load-changed", G_CALLBACK(gtk::on_load_changed), w);
    g_signal_connect(view, "load-failed", G_CALLBACK(gtk::on_load_failed), w);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(gtk::on_web_process_terminated), w);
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

    // Listed before the plugins are told, so that they can look the window up by its label.
    // Loading and showing come last: the hooks then see the first load from its start, and
    // whatever size or position a plugin sets is in place before the window appears.
    impl_->windows.push_back(std::move(entry));
    for (auto& p : impl_->plugins) p->window_created(*this, WindowRef{this, config.label});
    if (!config.url.empty()) webkit_web_view_load_uri(view, config.url.c_str());
    if (config.visible) gtk_widget_show_all(window);
    return WindowRef{this, config.label};
}

// The reference holds only the label, so it does not keep the window alive.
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
    // The address is null until something has been loaded; that and an empty one both count as
    // none.
    const gchar* uri = webkit_web_view_get_uri(w->view);
    if (uri == nullptr || *uri == '\0') return std::nullopt;
    return std::string(uri);
}

std::pair<int, int> App::window_min_size(std::string_view label) const {
    WindowEntry* w = impl_->find(label);
    return w != nullptr ? std::pair{w->min_width, w->min_height} : std::pair{0, 0};
}

// The pointer is borrowed: it is good only until the window is destroyed, and null for an unknown
// label. The same holds for native_window.
void* App::native_webview(std::string_view label) const {
    WindowEntry* w = impl_->find(label);
    return w != nullptr ? w->view : nullptr;
}
void* App::native_window(std::string_view label) const {
    WindowEntry* w = impl_->find(label);
    return w != nullptr ? w->window : nullptr;
}

}  // namespace tarvo::appshell
