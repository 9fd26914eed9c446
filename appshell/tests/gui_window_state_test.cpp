// The window state store: a restored size never goes below the minimum, a resize below it is
// refused, and the state is saved whole to the file.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <fstream>

#include "appshell/app.hpp"
#include "appshell/plugins.hpp"
#include "gui_harness.hpp"

using namespace tarvo::appshell;

// Writes a state file whose "main" entry is smaller than the window's minimum, opens that window
// through the plugin, and measures it twice before quitting. The measuring runs in two chained GTK
// timeouts inside the event loop, which hand their results back through pointers to the test's own
// locals. Those locals are read only after the loop has ended, and the saved file is then parsed
// and compared.
TEST(AppShellGui, WindowStateKeepsTheMinimumSize) {
    auto dir = std::filesystem::temp_directory_path() / ("tarvo-ws-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / ".window-state.json";
    // The stored 300x200 lies below 720x480 in both directions, so restoring it unchanged would
    // fail. No window named "other" is opened here, so its entry survives only if saving keeps
    // what was already in the file.
    std::ofstream(file) << R"({"main":{"width":300,"height":200,"x":10,"y":20},"other":{"width":1}})";
    auto store = std::make_shared<WindowStateStore>(file, 0x27);

    std::pair<int, int> restored{}, after_resize{};
    AppBuilder builder;
    builder.plugin(make_window_state_plugin(store));
    builder.scheme("tarvo", [](App&, const SchemeRequest&) {
        return SchemeResponse{.content_type = "text/html", .body = "<p>state</p>"};
    });
    builder.setup([&](App& app) -> std::expected<void, std::string> {
        auto w = app.create_window(WindowConfig{.label = "main", .title = "State", .width = 1280, .height = 800,
                                                .min_width = 720, .min_height = 480, .url = "tarvo://localhost/"},
                                   {});
        if (!w) return std::unexpected(w.error());
        g_timeout_add(
            500,
            [](gpointer data) {
                auto* ctx = static_cast<std::tuple<App*, std::pair<int, int>*, std::pair<int, int>*>*>(data);
                auto [a, first, second] = *ctx;
                auto* window = GTK_WINDOW(a->native_window("main"));
                gtk_window_get_size(window, &first->first, &first->second);
                gtk_window_resize(window, 100, 100);
                // The resize is only a request, so the second reading waits another 300 ms of
                // running loop. The same tuple goes on to this timeout, which is why the outer
                // callback must not delete it.
                g_timeout_add(
                    300,
                    [](gpointer d) {
                        auto* c = static_cast<std::tuple<App*, std::pair<int, int>*, std::pair<int, int>*>*>(d);
                        auto [a2, f2, s2] = *c;
                        gtk_window_get_size(GTK_WINDOW(a2->native_window("main")), &s2->first, &s2->second);
                        (void)f2;
                        // Both sizes are stored before this call, since the test body goes on once
                        // the loop ends.
                        a2->exit(0);
                        delete c;
                        return G_SOURCE_REMOVE;
                    },
                    ctx);
                return G_SOURCE_REMOVE;
            },
            new std::tuple<App*, std::pair<int, int>*, std::pair<int, int>*>(&app, &restored, &after_resize));
        return {};
    });
    auto app = builder.build();
    ASSERT_TRUE(app.has_value()) << app.error();
    ASSERT_EQ(gui_test::run_with_deadline(**app), 0);

    EXPECT_GE(restored.first, 720);
    EXPECT_GE(restored.second, 480);
    EXPECT_GE(after_resize.first, 720);
    EXPECT_GE(after_resize.second, 480);
    std::ifstream in(file);
    Json saved = Json::parse(in);
    EXPECT_GE(saved["main"]["width"].get<int>(), 720);
    EXPECT_EQ(saved["main"]["maximized"], false);
    EXPECT_EQ(saved["other"], (Json{{"width", 1}}));  // other windows' entries are kept
    std::filesystem::remove_all(dir);
}
