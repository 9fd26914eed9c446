#pragma once
// The GTK/WebKit backend's own state, shared by its sources (one per concern: the builder and
// windows, page calls, navigation policy, schemes, automation, window requests). Only src/gtk
// includes this header.
#include "appshell/app.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <list>
#include <set>

#include "gtk/ipc_scripts.hpp"

namespace tarvo::appshell {

struct WindowEntry {
    std::uint64_t id = 0;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowHooks hooks;
    App::Impl* impl = nullptr;
    int min_width = 0, min_height = 0;
    // A load of the top document has started and its start is not reported yet: the address
    // it loads is known only from its response (or its failure).
    bool load_start_pending = false;
    std::string failed_uri;  // the address of the current load that failed, if it did
    WebKitUserScript* document_script = nullptr;  // set_document_script's, owned
    ~WindowEntry() {
        if (document_script != nullptr) webkit_user_script_unref(document_script);
    }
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
    DownloadHook download_hook;
    std::set<std::string> downloading;  // destinations of downloads not finished yet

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

namespace gtk {

// Texts from outside may hold invalid UTF-8; it is replaced rather than failing the answer.
std::string write_json(const Json& value);

// Page calls: the bridge's message handler of a window's user content manager.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);

// Navigation policy of a window's web view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data);
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);

// Registers every custom scheme the builder gathered with the web context.
void register_schemes(App::Impl& impl);

// Lets WebKitWebDriver drive the web context's views.
void allow_automation(App::Impl& impl);

// Keeps the app's own downloads from the main window and cancels every other.
void watch_downloads(App::Impl& impl);

}  // namespace gtk
}  // namespace tarvo::appshell
