/*
 * Shows libnotify notifications and turns a click on one into a raised main window plus an event
 * for its page. The page's command goes through show_toast_with_target, which posts the work to
 * the main thread and waits for the answer, while notify_download calls show_toast_now directly
 * and so has to run on the main thread. A heap-allocated Activation carries the target from the
 * moment of showing to the click.
 */
#include "toast.hpp"

#include <libnotify/notify.h>

#include <future>

#include "command_args.hpp"

namespace tarvo::shell {
namespace {

struct Activation {
    // Borrowed, so the app must outlive every notification that can still be clicked.
    appshell::App* app;
    ToastTarget target;
};

void on_default_action(NotifyNotification*, char*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    bring_main_window_forward(*a->app);
    (void)a->app->emit_to_json("main", "toast-activated", encode_toast_target(a->target));
}

// Drops the reference that creation gave; until then it keeps the notification, and with it the
// click handler, alive.
void on_closed(NotifyNotification* n, gpointer) { g_object_unref(n); }

}  // namespace

void bring_main_window_forward(appshell::App& app) {
    appshell::WindowRef main{&app, "main"};
    (void)main.show();
    (void)main.unminimize();
    (void)main.set_focus();
}

std::expected<void, std::string> show_toast_now(appshell::App& app, const std::string& title,
                                                const std::string& body, const ToastTarget& target) {
    if (!notify_is_initted()) notify_init("Tarvo");
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    // The address stays in this process, with the notification's own click handler.
    notify_notification_add_action(
        n, "default", "Open", on_default_action, new Activation{&app, target},
        [](gpointer p) { delete static_cast<Activation*>(p); });
    g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) {
        // GLib may leave the error unset, hence the fallback text; the message is copied before
        // g_error_free releases it.
        std::string text = error != nullptr ? error->message : "the notification was not shown";
        if (error != nullptr) g_error_free(error);
        g_object_unref(n);
        return std::unexpected(text);
    }
    return {};
}

std::expected<void, std::string> show_toast_with_target(appshell::App& app, const std::string& title,
                                                        const std::string& body, const ToastTarget& target) {
    // Shared, since a promise cannot be copied but the posted closure may have to be. Capturing
    // app by reference holds because this call blocks until the result is set.
    auto shown = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto result = shown->get_future();
    appshell::post_main([&app, title, body, target, shown] { shown->set_value(show_toast_now(app, title, body, target)); });
    return result.get();
}

void notify_download(appshell::App& app, const appshell::DownloadResult& result) {
    std::string title = result.saved ? "Saved " + result.name + " in " + result.folder : "Could not save " + result.name;
    (void)show_toast_now(app, title, "", ToastTarget{});
}

void notify_with_target(appshell::App& app, appshell::Invocation& call) {
    auto title = read_arg<std::string>(call.args, call.command, "title");
    if (!title) return call.respond.reject(title.error());
    auto body = read_arg<std::string>(call.args, call.command, "body");
    if (!body) return call.respond.reject(body.error());
    auto target = read_arg<ToastTarget>(call.args, call.command, "target");
    if (!target) return call.respond.reject(target.error());
    if (auto shown = show_toast_with_target(app, *title, *body, *target); !shown) {
        return call.respond.reject(shown.error());
    }
    call.respond.resolve(nullptr);
}

}  // namespace tarvo::shell
