// A file manager for tests: it owns org.freedesktop.FileManager1 on the session bus and answers
// ShowFolders, ShowItems and ShowItemProperties without showing anything. Prints "ready" once
// the name is owned, and one line "<method>\t<uri>..." per call; runs until killed.
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "session_bus_service.hpp"

namespace {

constexpr const char* kInterfaceXml = R"XML(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
    std::string line = method;
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(params, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) line += std::string("\t") + uri;
    g_variant_iter_free(uris);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(call, nullptr);
}

}  // namespace

int main() {
    return serve_on_session_bus("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kInterfaceXml,
                                on_call, G_BUS_NAME_OWNER_FLAGS_NONE);
}
