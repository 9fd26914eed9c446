// Window requests: what a WindowRef asks of its window, run on the main thread.
#include "gtk/app_state.hpp"

namespace tarvo::appshell {

namespace {

// Runs `op` on the window from the main thread. From the main thread it runs at once and
// reports a missing window; from any other thread it is queued (a window gone by then is
// skipped) and only a missing App is reported.
std::expected<void, std::string> on_window(const WindowRef& ref, std::function<void(WindowEntry&)> op) {
    // Success from another thread means only that the request was queued, not that the window was
    // found.
    if (ref.app == nullptr) return std::unexpected(std::string("the window is gone"));
    // Ownership of the default context decides, so a call made while no thread holds that context
    // is queued as well.
    if (g_main_context_is_owner(g_main_context_default())) {
        WindowEntry* w = ref.app->impl().find(ref.label);
        if (w == nullptr) return std::unexpected("the window " + ref.label + " is gone");
        op(*w);
        return {};
    }
    // The queued work holds copies of the label and `op`, since the WindowRef may be gone when it
    // runs. The weak hub lets the App end first: a failed lock or a null `impl` drops the request.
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
    // GTK has a single urgency hint, so both levels raise the same one.
    return on_window(*this, [](WindowEntry& w) { gtk_window_set_urgency_hint(GTK_WINDOW(w.window), TRUE); });
}
std::expected<void, std::string> WindowRef::open_devtools() const {
    return on_window(*this, [](WindowEntry& w) {
        // The inspector needs developer extras, so they are switched on first, and they stay on
        // afterwards.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), TRUE);
        webkit_web_inspector_show(webkit_web_view_get_inspector(w.view));
    });
}
std::expected<void, std::string> WindowRef::set_devtools_allowed(bool allowed) const {
    return on_window(*this, [allowed](WindowEntry& w) {
        // An inspector that is already open is closed before the setting that permits it is
        // withdrawn.
        if (!allowed) webkit_web_inspector_close(webkit_web_view_get_inspector(w.view));
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), allowed ? TRUE : FALSE);
    });
}
std::expected<void, std::string> WindowRef::close() const {
    // This acts like the window's close button, so a delete-event handler can still keep the
    // window open.
    return on_window(*this, [](WindowEntry& w) { gtk_window_close(GTK_WINDOW(w.window)); });
}
std::expected<void, std::string> WindowRef::eval(std::string script) const {
    return on_window(*this, [script = std::move(script)](WindowEntry& w) {
        // No callback is passed, so neither the script's value nor an error it throws reaches the
        // caller.
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

// Keeps at most one such script per window: a new one replaces the old, and an empty one just
// removes it. It runs at document start, so a page already loaded is not affected until the next
// load.
std::expected<void, std::string> WindowRef::set_document_script(std::string script, std::string url_pattern) const {
    return on_window(*this, [script = std::move(script), pattern = std::move(url_pattern)](WindowEntry& w) {
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(w.view);
        // The window entry holds its own reference, which makes the script removable later.
        // Clearing the pointer matters because an empty `script` returns right after this block.
        if (w.document_script != nullptr) {
            webkit_user_content_manager_remove_script(ucm, w.document_script);
            webkit_user_script_unref(w.document_script);
            w.document_script = nullptr;
        }
        if (script.empty()) return;
        // The allow list must end in a null pointer. With it the script runs only in top frames
        // whose address matches the pattern.
        const gchar* allow[] = {pattern.c_str(), nullptr};
        w.document_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, w.document_script);
    });
}

std::expected<void, std::string> WindowRef::load_url(std::string url) const {
    return on_window(*this, [url = std::move(url)](WindowEntry& w) { webkit_web_view_load_uri(w.view, url.c_str()); });
}

}  // namespace tarvo::appshell
