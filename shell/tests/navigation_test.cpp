#include <gtest/gtest.h>

#include "navigation.hpp"

using tarvo::shell::is_allowed_navigation;
using tarvo::shell::is_plugin_pane_origin;

TEST(Navigation, AllowList) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"about:blank", true},
        {"tarvo://localhost/", true},
        {"tarvo://localhost/index.html?x=1#y", true},
        {"TARVO://LOCALHOST/index.html", true},
        {"tarvo://localhost:8080/", false},
        {"tarvo://user:pw@localhost/", false},
        {"tarvo://other/", false},
        {"tarvo-plugin://localhost/p/index.html", false},
        {"http://127.0.0.1:9700/", false},
        {"https://example.com/", false},
        {"blob:tarvo://localhost/4b1c", true},
        {"blob:https://example.com/4b1c", false},
        {"blob:blob:tarvo://localhost/4b1c", false},
        {"about:srcdoc", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_navigation(c.url), c.allowed) << c.url;
}

TEST(Navigation, PluginPaneOrigins) {
    struct Case {
        const char* url;
        bool plugin;
    } cases[] = {
        {"tarvo-plugin://localhost/x/index.html", true},
        {"TARVO-PLUGIN://localhost/", true},
        {"http://tarvo-plugin.localhost/x", true},
        {"https://Tarvo-Plugin.LocalHost/x", true},
        {"http://tarvo-plugin.localhost.evil/x", false},
        {"tarvo://localhost/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_plugin_pane_origin(c.url), c.plugin) << c.url;
}
