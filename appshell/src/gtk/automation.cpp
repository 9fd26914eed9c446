// Automation: WebKitWebDriver sessions drive the application's existing web view.
#include "gtk/app_state.hpp"

namespace tarvo::appshell {

namespace {

// Lets automation sessions drive a web view the app already has. allow_automation subscribes to
// session starts on the web context; each session then gets its application info and a view
// callback, which hands out the first window's view, or null when no window exists.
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
    // The App::Impl pointer is passed on as unowned signal data, so it must outlive the session.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

namespace gtk {

void allow_automation(App::Impl& impl) {
    webkit_web_context_set_automation_allowed(impl.context, TRUE);
    g_signal_connect(impl.context, "automation-started", G_CALLBACK(on_automation_started), &impl);
}

}  // namespace gtk
}  // namespace tarvo::appshell
