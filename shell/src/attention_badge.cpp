#include "attention_badge.hpp"

#include <gio/gio.h>

#include "badge_images.hpp"

namespace tarvo::shell {
namespace {

constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";

// D-Bus object paths allow letters, digits and "_" only; the path names the entry by a hash
// of its address so that two applications on one bus never share a path.
std::string launcher_object_path(const std::string& uri) {
    std::uint32_t hash = 5381;
    for (unsigned char c : uri) hash = hash * 33 + c;
    return "/com/canonical/unity/launcherentry/" + std::to_string(hash);
}

void send_launcher_update(const std::string& uri, std::uint32_t count) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return;  // no session bus: nobody to tell
    }
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    const std::string path = launcher_object_path(uri);
    // A broadcast signal: it succeeds whether or not a launcher listens.
    if (!g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), kLauncherInterface, "Update",
                                       g_variant_new("(sa{sv})", uri.c_str(), &props), &error))
        g_clear_error(&error);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace

std::optional<std::span<const std::uint8_t, kBadgeImageBytes>> badge_image(std::uint32_t count) {
    if (count == 0) return std::nullopt;
    const std::size_t index = count >= 10 ? 9 : count - 1;
    return std::span<const std::uint8_t, kBadgeImageBytes>(
        generated::kBadgeImages + index * kBadgeImageBytes, kBadgeImageBytes);
}

std::string launcher_app_uri(const std::string& app_id) {
    return "application://" + app_id + ".desktop";
}

std::expected<void, std::string> set_attention_badge(appshell::App& app,
                                                     const appshell::WindowRef& window,
                                                     std::uint32_t count) {
    if (!app.window(window.label))
        return std::unexpected("the window " + window.label + " is gone");
    send_launcher_update(launcher_app_uri(app.options().app_id), count);
    return {};
}

}  // namespace tarvo::shell
