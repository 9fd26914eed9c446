// The attention badge: the image chosen for each count, the look of the images, and the
// launcher entry update seen by a listener on the test's session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../appshell/tests/gui_harness.hpp"
#include "appshell/app.hpp"
#include "attention_badge.hpp"

using namespace tarvo::appshell;
using tarvo::shell::badge_image;
using tarvo::shell::kBadgeImageBytes;

namespace {

struct Pixel {
    std::uint8_t r, g, b, a;
};
// The image is 32 by 32 pixels, row by row, with four bytes for each pixel. Pixel 16,1 starts at
// (1 * 32 + 16) * 4 = 192, and the last one, 31,31, at 4092. Both coordinates must stay within 0
// to 31; nothing is checked here.
Pixel pixel_at(std::span<const std::uint8_t, kBadgeImageBytes> image, int x, int y) {
    const std::uint8_t* p = &image[(y * 32 + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Gives the address of the image's bytes, or null for a count without an image. The tests compare
// addresses to tell whether two counts share one image.
const std::uint8_t* image_data(std::uint32_t count) {
    auto image = badge_image(count);
    return image ? image->data() : nullptr;
}

}  // namespace

TEST(AttentionBadge, ImageChosenForEachCount) {
    // A count of zero has no image at all, which is different from an image showing a zero.
    EXPECT_FALSE(badge_image(0).has_value());
    std::vector<const std::uint8_t*> seen;
    for (std::uint32_t n = 1; n <= 10; ++n) {
        const std::uint8_t* data = image_data(n);
        ASSERT_NE(data, nullptr) << n;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), data), 0)
            << "image " << n << " repeats another";
        seen.push_back(data);
    }
    // Ten and more share the nine-plus image; the ten images are distinct in content too.
    EXPECT_EQ(image_data(10), image_data(11));
    // The largest 32-bit count still gets the nine-plus image, so the choice does not wrap around.
    EXPECT_EQ(image_data(10), image_data(4294967295u));
    // The images lie one after the other in memory, with nine-plus directly behind nine.
    EXPECT_EQ(image_data(9) + kBadgeImageBytes, image_data(10));
    // Different addresses do not prove different pictures, so the bytes of all 45 pairs are
    // compared as well.
    for (std::size_t i = 0; i < seen.size(); ++i)
        for (std::size_t j = i + 1; j < seen.size(); ++j)
            EXPECT_FALSE(std::equal(seen[i], seen[i] + kBadgeImageBytes, seen[j]))
                << i + 1 << " and " << j + 1;
}

TEST(AttentionBadge, ImagesAreAmberDiscsWithNavyOutlineAndNumeral) {
    for (std::uint32_t n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        auto image = *badge_image(n);
        // The count named opaque takes in every pixel that is not fully transparent, including the
        // smoothed ones counted in partial. Navy and amber count exact colours at full alpha only,
        // so blended pixels fall into neither.
        int opaque = 0, navy = 0, amber = 0, partial = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                Pixel p = pixel_at(image, x, y);
                if (p.a == 0) {
                    EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 0)
                        << "transparent pixel " << x << "," << y;
                    continue;
                }
                ++opaque;
                if (p.a < 255) ++partial;
                if (p.a == 255 && p.r == 0x16 && p.g == 0x18 && p.b == 0x26) ++navy;
                if (p.a == 255 && p.r == 0xF4 && p.g == 0xC5 && p.b == 0x82) ++amber;
            }
        }
        // The disc covers the same 788 of 1024 pixels in each image, so a numeral never changes
        // its outline. A full circle of radius 16 would cover about 804. The amber and navy limits
        // below are only lower bounds, because the share of each depends on the numeral.
        EXPECT_EQ(opaque, 788);
        EXPECT_GT(partial, 0) << "edges are smoothed by alpha";
        EXPECT_GT(amber, 300);
        EXPECT_GT(navy, 80);
        // The corners are empty, the edge midpoints carry the outline, and the centre column
        // holds the numeral (navy somewhere between the rows 10 and 22).
        EXPECT_EQ(pixel_at(image, 0, 0).a, 0);
        EXPECT_EQ(pixel_at(image, 31, 31).a, 0);
        Pixel edge = pixel_at(image, 16, 1);
        EXPECT_EQ(edge.a, 255);
        EXPECT_EQ(edge.r, 0x16);
        // The box searched lies within about 8.5 pixels of the centre, well away from the rim near
        // 16, so navy found in it is taken for the numeral and not the outline.
        bool numeral = false;
        for (int y = 10; y <= 22; ++y)
            for (int x = 11; x <= 21; ++x)
                if (Pixel p = pixel_at(image, x, y); p.a == 255 && p.r == 0x16) numeral = true;
        EXPECT_TRUE(numeral);
    }
}

namespace {

// The defaults stand for properties that were not sent. A count of -1 cannot come from an unsigned
// badge count, so a missing property shows up in the comparison.
struct LauncherUpdate {
    std::string uri;
    std::int64_t count = -1;
    bool visible = false;
};

// Filled by on_update, which GLib calls from the main loop of the thread that subscribed, so the
// list needs no lock. It has to outlive the subscription, which holds its address.
struct Listener {
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    std::vector<LauncherUpdate> updates;
};

void on_update(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    const gchar* uri = nullptr;
    GVariant* props = nullptr;
    // The uri is borrowed from params and copied into the update below; the property dictionary
    // comes with a reference of its own, released after the lookups.
    g_variant_get(params, "(&s@a{sv})", &uri, &props);
    LauncherUpdate u{.uri = uri};
    // A lookup leaves its target alone when the key is missing or has another type, so a count
    // sent as anything but a 64-bit signed integer stays -1.
    g_variant_lookup(props, "count", "x", &u.count);
    // GLib writes a gboolean, which is an int, so it cannot write straight into the bool field.
    gboolean visible = FALSE;
    g_variant_lookup(props, "count-visible", "b", &visible);
    u.visible = visible;
    g_variant_unref(props);
    listener->updates.push_back(u);
}

}  // namespace

TEST(AttentionBadgeGui, LauncherEntryUpdateReachesTheSessionBus) {
    ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-display.sh";
    // A connection of its own, as a launcher would have.
    Listener listener;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(address, nullptr);
    // Opened by address because g_bus_get_sync would hand out a connection shared within the
    // process. The message bus flag makes the connection register with the bus, which it needs to
    // receive signals.
    listener.bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    ASSERT_NE(listener.bus, nullptr);
    listener.subscription = g_dbus_connection_signal_subscribe(
        listener.bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_update, &listener, nullptr);

    // No badge, the lowest and highest single digits, the first nine-plus count, the largest
    // value, and back to none. The timer below waits for 6 updates, so that number has to change
    // together with this list.
    const std::vector<std::uint32_t> counts{0, 1, 9, 10, 4294967295u, 0};
    auto gone = std::make_shared<std::string>();
    AppBuilder builder;
    builder.options(AppOptions{.app_id = "app.test.badge"});
    builder.setup([&counts, &listener, gone](App& app) -> std::expected<void, std::string> {
        auto w = app.create_window(
            WindowConfig{.label = "other", .title = "badge", .visible = false}, {});
        if (!w) return std::unexpected(w.error());
        // The listener's match rule must be in place before the first signal goes out.
        g_dbus_connection_flush_sync(listener.bus, nullptr, nullptr);
        // The signals are sent before the loop runs; the listener gets them once it does, in the
        // order of the counts.
        for (auto n : counts)
            if (auto r = tarvo::shell::set_attention_badge(app, *w, n); !r)
                return std::unexpected(r.error());
        // An unknown window is an error. Its text is kept for the check after the loop, because
        // setup has nowhere to report it as an expected result.
        auto missing = tarvo::shell::set_attention_badge(app, WindowRef{&app, "nowhere"}, 3);
        *gone = missing ? "" : missing.error();
        // Checks every 50 milliseconds and ends the app once all updates are in. The callback must
        // convert to a plain C function pointer and so captures nothing; its pair travels as the
        // data pointer and is deleted on the tick that also removes the timer.
        g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                auto* a = static_cast<std::pair<App*, Listener*>*>(data);
                if (a->second->updates.size() < 6) return G_SOURCE_CONTINUE;
                a->first->exit(0);
                delete a;
                return G_SOURCE_REMOVE;
            },
            new std::pair<App*, Listener*>(&app, &listener));
        return {};
    });
    auto app = builder.build();
    ASSERT_TRUE(app.has_value()) << app.error();
    EXPECT_EQ(gui_test::run_with_deadline(**app), 0) << "the updates did not arrive";
    // Unsubscribed before the listener goes out of scope, so that no signal can reach a dead
    // object.
    g_dbus_connection_signal_unsubscribe(listener.bus, listener.subscription);
    g_object_unref(listener.bus);

    EXPECT_EQ(*gone, "the window nowhere is gone");
    ASSERT_EQ(listener.updates.size(), counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        SCOPED_TRACE(counts[i]);
        EXPECT_EQ(listener.updates[i].uri, "application://app.test.badge.desktop");
        // The count travels in 64 bits, so 4294967295 arrives as itself. Squeezed through a signed
        // 32-bit number it would come out as -1.
        EXPECT_EQ(listener.updates[i].count, static_cast<std::int64_t>(counts[i]));
        // A zero count is still sent, but with the badge hidden.
        EXPECT_EQ(listener.updates[i].visible, counts[i] > 0);
    }
}
