// Navigation policy of the web views: link clicks offered to the link handler, new windows
// refused, navigations judged by the window's hooks, and page loads reported.
#include "gtk/app_state.hpp"

#include <algorithm>
#include <cstdio>

namespace tarvo::appshell {

namespace {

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

bool allows(const std::function<NavigationDecision(const std::string&)>& hook, const std::string& url) {
    return !hook || hook(url) == NavigationDecision::allow;
}

// Reports the start of the top document's current load, once.
void report_load_start(WindowEntry* w, const std::string& url) {
    if (!w->load_start_pending) return;
    w->load_start_pending = false;
    if (w->hooks.on_page_load)
        w->hooks.on_page_load(*w->impl->self, WindowRef{w->impl->self, w->label}, url, PageLoad::started);
}

}  // namespace

namespace gtk {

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
        // Which frame navigates is not known yet: with a frame hook, either list lets it go
        // on to its response, where its own frame's list judges it again.
        bool allowed = allows(w->hooks.on_navigation, url);
        if (!allowed && w->hooks.on_frame_navigation) allowed = allows(w->hooks.on_frame_navigation, url);
        if (!allowed) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        std::string url = uri != nullptr ? uri : "";
        const bool top = webkit_response_policy_decision_is_main_frame_main_resource(response) != FALSE;
        if (top) report_load_start(w, url);
        if (w->impl->options.automation && url == "about:blank") return FALSE;
        const auto& hook = top ? w->hooks.on_navigation : w->hooks.on_frame_navigation;
        if (!allows(hook, url)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;  // the web view's own handling: show it, or download what it cannot show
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
    // Under automation every load of a window is written down, so that a test that finds another
    // page than the one it set up can tell what loaded it and when.
    if (w->impl->options.automation) {
        static const char* const names[] = {"started", "redirected", "committed", "finished"};
        const gchar* uri = webkit_web_view_get_uri(view);
        std::fprintf(stderr, "tarvo: %.3f s: window %s load %s %s\n", g_get_monotonic_time() / 1e6,
                     w->label.c_str(), names[std::min<int>(event, 3)], uri != nullptr ? uri : "");
    }
    if (event == WEBKIT_LOAD_STARTED) {
        // The web view still reports the previous address while a page's own navigation
        // starts; the start is reported once the response names the address.
        w->load_start_pending = true;
        w->failed_uri.clear();
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    std::string shown = uri != nullptr ? uri : "";
    // A load that ended without a response (a blank page, a failure) reports its start now.
    if (w->load_start_pending) report_load_start(w, w->failed_uri.empty() ? shown : w->failed_uri);
    if (w->hooks.on_page_load)
        w->hooks.on_page_load(*w->impl->self, WindowRef{w->impl->self, w->label}, shown, PageLoad::finished);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                            : "was ended by the shell";
    std::fprintf(stderr, "tarvo: the web process of window %s %s\n", w->label.c_str(), why);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    if (uri != nullptr) w->failed_uri = uri;
    return FALSE;
}

}  // namespace gtk
}  // namespace tarvo::appshell
