#include "toast.hpp"

#include <libnotify/notify.h>

#include <future>

#include "args.hpp"

namespace tarvo::shell {
namespace {

struct Activation {
    appshell::App* app;
    ToastTarget target;
};

void on_default_action(NotifyNotification*, char*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    bring_main_window_forward(*a->app);
    (void)a->app->emit_to_json("main", "toast-activated", write_toast_target(a->target));
}

void on_closed(NotifyNotification* n, gpointer) { g_object_unref(n); }

}  // namespace

std::expected<ToastTarget, std::string> read_toast_target_arg(const appshell::Json& args, std::string_view command) {
    const std::string prefix = "invalid args `target` for command `" + std::string(command) + "`: ";
    if (!args.is_object() || !args.contains("target")) {
        return std::unexpected(prefix + "command " + std::string(command) + " missing required key target");
    }
    const auto& t = args["target"];
    if (!t.is_object()) return std::unexpected(prefix + "invalid type: " + std::string(t.type_name()) + ", expected struct ToastTarget");
    ToastTarget out;
    for (auto [key, field] : {std::pair{"machine", &out.machine}, std::pair{"workspace", &out.workspace},
                              std::pair{"tab", &out.tab}, std::pair{"pane", &out.pane}}) {
        if (!t.contains(key)) return std::unexpected(prefix + "missing field `" + key + "`");
        if (!t[key].is_string()) {
            return std::unexpected(prefix + "invalid type: " + std::string(t[key].type_name()) + " for `" + key +
                                   "`, expected a string");
        }
        *field = t[key].get<std::string>();
    }
    return out;
}

std::string write_toast_target(const ToastTarget& t) {
    nlohmann::ordered_json j;
    j["machine"] = t.machine;
    j["workspace"] = t.workspace;
    j["tab"] = t.tab;
    j["pane"] = t.pane;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void bring_main_window_forward(appshell::App& app) {
    appshell::WindowRef main{&app, "main"};
    (void)main.show();
    (void)main.unminimize();
    (void)main.set_focus();
}

std::expected<void, std::string> show_toast_with_target(appshell::App& app, const std::string& title,
                                                        const std::string& body, const ToastTarget& target) {
    auto shown = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto result = shown->get_future();
    appshell::post_main([&app, title, body, target, shown] {
        if (!notify_is_initted()) notify_init("Tarvo");
        NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        // The address stays in this process, with the notification's own click handler.
        notify_notification_add_action(
            n, "default", "Open", on_default_action, new Activation{&app, target},
            [](gpointer p) { delete static_cast<Activation*>(p); });
        g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
        GError* error = nullptr;
        if (!notify_notification_show(n, &error)) {
            std::string text = error != nullptr ? error->message : "the notification was not shown";
            if (error != nullptr) g_error_free(error);
            g_object_unref(n);
            shown->set_value(std::unexpected(text));
            return;
        }
        shown->set_value({});
    });
    return result.get();
}

void notify_with_target(appshell::App& app, appshell::Invocation& call) {
    auto title = read_arg<std::string>(call.args, "title", call.command);
    if (!title) return call.respond.reject(title.error());
    auto body = read_arg<std::string>(call.args, "body", call.command);
    if (!body) return call.respond.reject(body.error());
    auto target = read_toast_target_arg(call.args, call.command);
    if (!target) return call.respond.reject(target.error());
    if (auto shown = show_toast_with_target(app, *title, *body, *target); !shown) {
        return call.respond.reject(shown.error());
    }
    call.respond.resolve(nullptr);
}

}  // namespace tarvo::shell
