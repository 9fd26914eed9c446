#pragma once
// The desktop web-view application shell: windows with one web view each, custom URI
// schemes, the invoke channel between page and native code, events to the page, platform
// plugins, shared state and the event loop. This header is the only face the rest of the
// client sees; the GTK/WebKit backend lives in src/gtk.
//
// Threads: unless a member says otherwise it must be called on the main thread (the thread
// that runs the event loop). `post_main`, `Responder`, `emit`, `emit_to` and the `WindowRef`
// requests may be called from any thread.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appshell/downloads.hpp"
#include "appshell/state.hpp"

namespace tarvo::appshell {

using Json = nlohmann::json;

class App;

// Runs `work` on the main thread, soon. Any thread; never blocks.
void post_main(std::function<void()> work);

// A window named by its label. Requests go through the event loop, so the handle may be
// used from any thread; each answers an error when the window is gone.
struct WindowRef {
    App* app = nullptr;
    std::string label;

    std::expected<void, std::string> show() const;
    std::expected<void, std::string> unminimize() const;
    std::expected<void, std::string> set_focus() const;
    std::expected<void, std::string> request_user_attention(bool critical) const;
    std::expected<void, std::string> open_devtools() const;
    // Whether the web view's developer tools may open at all; false closes them.
    std::expected<void, std::string> set_devtools_allowed(bool allowed) const;
    std::expected<void, std::string> close() const;
    // Runs a script in the top document of the window's web view; the result is dropped.
    std::expected<void, std::string> eval(std::string script) const;
    // Loads `url` into the window's web view.
    std::expected<void, std::string> load_url(std::string url) const;
    // Runs `script` at the start of every later top document of the window's web view whose
    // address matches `url_pattern` ("scheme://host/path" with "*"), in the page's own script
    // world and before the page's scripts, until it is replaced; an empty script removes it.
    std::expected<void, std::string> set_document_script(std::string script, std::string url_pattern) const;
};

// Answers one page call exactly once. Copies share the call; the first answer wins and
// later ones are ignored. Any thread: the answer is delivered on the main thread, and is
// dropped when the calling page has gone.
class Responder {
public:
    struct Target;
    Responder() = default;
    explicit Responder(std::shared_ptr<Target> target) : target_(std::move(target)) {}
    // A responder that hands the answer, as compact JSON text, to `receive` on the answering
    // thread: for calls made by native code itself and for tests.
    static Responder to_callback(std::function<void(bool ok, std::string json_text)> receive);
    void resolve(const Json& value) const;
    void reject(const Json& value) const;
    // The answer as JSON text already written (records keep their key order this way).
    void resolve_json(std::string json_text) const;
    void reject_json(std::string json_text) const;
    bool answered() const;

private:
    std::shared_ptr<Target> target_;
};

// A raw call carries bytes and text headers instead of a JSON arguments object.
struct RawBody {
    std::vector<std::byte> bytes;
    std::map<std::string, std::string> headers;
};

// One call from a page, as the shell delivers it to the command handler.
struct Invocation {
    std::string command;
    Json args = Json::object();            // the arguments object (empty for raw calls)
    std::optional<RawBody> raw;            // set for raw calls only
    std::string webview_label;             // label of the calling web view
    std::optional<std::string> webview_url;  // its top-level address; none when unreadable
    std::string frame_origin;              // origin of the sending frame (always the top frame)
    WindowRef window;                      // the window hosting the web view
    Responder respond;
};

// The page command handler. Answers false when it does not know the command; the shell
// then rejects the call with "Command <name> not found".
using CommandHandler = std::function<bool(App&, Invocation)>;

// Custom URI schemes. The handler runs on the main thread and answers before it returns.
struct SchemeRequest {
    std::string uri;    // the whole address as requested, percent-encoding and fragment kept
    std::string method;
    std::string path;   // the path as the web view gives it (still percent-encoded), "/" when empty
    std::string query;  // without the "?"
    std::string webview_label;
};
struct SchemeResponse {
    int status = 200;
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
using SchemeHandler = std::function<SchemeResponse(App&, const SchemeRequest&)>;

struct UserScript {
    std::string source;
    bool all_frames = true;  // false: the top frame only
};

enum class NavigationDecision { allow, cancel };

struct WindowConfig {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    std::string url;  // start page
    bool resizable = true;
    bool visible = true;
};

enum class PageLoad { started, finished };

struct WindowHooks {
    std::vector<UserScript> init_scripts;  // injected at document start
    // Navigations of the window's top document go ahead only when this answers allow (no
    // hook: allow).
    std::function<NavigationDecision(const std::string& url)> on_navigation;
    // Navigations of the frames inside the page go ahead only when this answers allow. Without
    // it `on_navigation` judges every navigation, the frames' as well.
    //
    // The web view names a navigation's frame only once its response arrives. Until then a
    // navigation goes ahead when either hook allows it; when the response comes it is judged
    // again by the hook of the frame it turned out to be for, before anything of it is shown.
    std::function<NavigationDecision(const std::string& url)> on_frame_navigation;
    // Called when a load of the top document starts (with the address it loads) and when it
    // has finished (with the address then shown). Each load reports its start before its end.
    std::function<void(App&, const WindowRef&, const std::string& url, PageLoad event)> on_page_load;
    // Called for every request of a page to open a new window; the request is refused.
    std::function<void(const std::string& url)> on_new_window;
};

// A click on a link, as the web view reports it before navigating.
struct LinkClick {
    std::string url;
    bool new_window = false;  // the link asks for a new window (target "_blank")
    unsigned button = 1;      // 0 none (keyboard or script), 1 primary, 2 middle, 3 secondary
    bool ctrl = false, shift = false, alt = false, meta = false;
};
// Answers true when it took the link (the web view then does not navigate).
using LinkClickHandler = std::function<bool(const LinkClick&)>;
// Told on the main thread when a kept download has ended.
using DownloadHook = std::function<void(App&, const DownloadResult&)>;

enum class WindowEvent { destroyed, focused, unfocused, moved, resized };
using WindowEventHook = std::function<void(App&, const WindowRef&, WindowEvent)>;

// A platform plugin: receives the calls "plugin:<name>|<command>" that the access check let
// through. `start` runs when the application is built, in the order plugins were added.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    virtual void start(App&) {}
    // Answers false for a command the plugin does not have ("Command ... not found").
    virtual bool handle(App& app, std::string_view command, Invocation& call) = 0;
    // A window was created (before it is shown).
    virtual void window_created(App&, const WindowRef&) {}
    // A window is about to close, or the event loop is about to end (label empty).
    virtual void closing(App&, const std::string& /*label*/) {}
};

// The access check for plugin calls: given the calling window's label and the key
// "plugin:<plugin>|<command>" with the call's arguments, answers nothing when the call may
// go ahead, or the refusal text.
using PluginAccessCheck = std::function<std::optional<std::string>(
    const std::string& window_label, const std::string& key, const Json& args)>;

using SetupStep = std::function<std::expected<void, std::string>(App&)>;

struct AppOptions {
    std::string app_id;          // names the per-user folders
    std::string app_scheme = "tarvo";  // the app's own origin is <scheme>://localhost
    bool automation = false;     // let WebKitWebDriver drive the web views
    bool sandbox = true;         // run the web process sandboxed
    bool console_to_stdout = false;
};

class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(const AppBuilder&) = delete;
    AppBuilder& operator=(const AppBuilder&) = delete;

    AppBuilder& options(AppOptions options);
    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    template <typename T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        state().manage(std::move(value));
        return *this;
    }
    // Registers a custom scheme, secure and CORS-enabled.
    AppBuilder& scheme(std::string name, SchemeHandler handler);
    AppBuilder& on_window_event(WindowEventHook hook);
    AppBuilder& setup(SetupStep step);
    AppBuilder& invoke_handler(CommandHandler handler);
    AppBuilder& plugin_access(PluginAccessCheck check);

    StateRegistry& state();

    // Builds the application: creates the web context and starts the plugins in order.
    std::expected<std::unique_ptr<App>, std::string> build();

private:
    friend class App;
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

class App {
public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs the setup step, then the event loop until the last window closes or `exit` is
    // called; answers the exit code.
    int run();
    // Ends the event loop with `code`. Any thread.
    void exit(int code);
    // Ends the event loop (code 0) and asks for the client to be started again once it has
    // ended (`restart_requested`; the caller of `run` starts it). Refused with the reason,
    // changing nothing, when this process's executable cannot be found. Any thread.
    std::expected<void, std::string> restart();
    bool restart_requested() const;

    // Handles link clicks in every page of every window before they navigate.
    void on_link_click(LinkClickHandler handler);
    // Told when a download the shell kept (`download_allowed`) has been saved or has failed.
    void on_download(DownloadHook hook);

    // Adds a plugin after the build (in the setup step); it starts at once.
    void add_plugin(std::unique_ptr<Plugin> plugin);

    StateRegistry& state();
    template <typename T>
    std::shared_ptr<T> try_state() const {
        return const_cast<App*>(this)->state().template try_get<T>();
    }
    const AppOptions& options() const;

    std::expected<WindowRef, std::string> create_window(const WindowConfig& config,
                                                        WindowHooks hooks);
    std::optional<WindowRef> window(std::string_view label);
    std::vector<std::string> window_labels() const;
    // The current top-level address of the window's web view, when it can be read.
    std::optional<std::string> webview_url(std::string_view label) const;

    // Delivers an event to the pages of every window (emit) or of the windows with that
    // label (emit_to). Any thread. Fails for an invalid event name.
    std::expected<void, std::string> emit(std::string_view event, const Json& payload);
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const Json& payload);
    // The same with the payload as JSON text already written (records keep their key order).
    std::expected<void, std::string> emit_json(std::string_view event, std::string payload_json);
    std::expected<void, std::string> emit_to_json(std::string_view label, std::string_view event,
                                                  std::string payload_json);

    // The minimum size the window was created with (0 x 0 when none).
    std::pair<int, int> window_min_size(std::string_view label) const;

    // Platform handle of a window's web view (WebKitWebView*), for the GTK layer only.
    void* native_webview(std::string_view label) const;
    void* native_window(std::string_view label) const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    friend class AppBuilder;
    explicit App(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Valid event names: non-empty, letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

}  // namespace tarvo::appshell
