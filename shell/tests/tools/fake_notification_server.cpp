// A desktop notification server for end-to-end tests: it owns org.freedesktop.Notifications on
// the session bus, answers every Notify, and at once invokes the notification's default action,
// as if the person had clicked it. Prints "ready" once the name is owned, and one line
// "notified <id>\t<summary>\t<body>" per notification; runs until killed.
#include <gio/gio.h>

#include <cstdio>
#include <string_view>

#include "notifications_interface.hpp"
#include "session_bus_service.hpp"

namespace {

guint next_id = 1;

void on_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
    const std::string_view name = method;
    if (name == "GetCapabilities") {
        const gchar* caps[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(call,
                                              g_variant_new("(ssss)", "fake", "e2e", "1", "1.2"));
    } else if (name == "CloseNotification") {
        g_dbus_method_invocation_return_value(call, nullptr);
    } else if (name == "Notify") {
        const guint id = next_id++;
        const gchar* summary = "";
        const gchar* body = "";
        g_variant_get_child(params, 3, "&s", &summary);
        g_variant_get_child(params, 4, "&s", &body);
        std::printf("notified %u\t%s\t%s\n", id, summary, body);
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
    } else {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
    }
}

}  // namespace

int main() {
    return serve_on_session_bus("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                kNotificationsInterfaceXml, on_call, G_BUS_NAME_OWNER_FLAGS_REPLACE);
}
