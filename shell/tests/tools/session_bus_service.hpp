// The frame of the tests' fake desktop services: one object on the session bus under a well-known
// name, "ready" printed once the name is owned, exit code 2 when it is taken away.
#pragma once

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

// Serves `interface_xml` at `object_path` under `name` until the process is killed.
inline int serve_on_session_bus(const char* name, const char* object_path, const char* interface_xml,
                                GDBusInterfaceMethodCallFunc on_call, GBusNameOwnerFlags flags) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "no session bus: %s\n", error != nullptr ? error->message : "unknown");
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, object_path, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    g_bus_own_name_on_connection(
        bus, name, flags,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar* lost, gpointer) {
            std::fprintf(stderr, "%s is owned by another program, or was taken over\n", lost);
            std::exit(2);
        },
        nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
