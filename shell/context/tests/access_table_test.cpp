/*
 * Pins the compiled-in access table: the plugin manifests, the keys that the window `main` ends up
 * with, and the answers to single command and URL checks. Many expectations are exact lists and
 * counts, so a permission added or removed in the table has to be matched here. Tests of the
 * resolved table share the one returned by `grant()`. The tests of scope precedence, refused
 * permissions and glob patterns pass hand-made input to the functions underneath.
 */
#include "access_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tarvo::shell {
namespace {

// Built on the first call and shared by the tests after it. If the build fails, that first caller
// reports the error and an empty table is kept, so later tests fail on their own expectations.
const ResolvedAccess& grant() {
    static const ResolvedAccess access = [] {
        auto table = build_access_table();
        // The message is evaluated only when the expectation fails, which matters because
        // `error()` may not be called on a result that holds a value.
        EXPECT_TRUE(table) << table.error();
        return table ? table->resolved : ResolvedAccess{};
    }();
    return access;
}

// Collects the commands of one plugin: for "event", the key "plugin:event|listen" gives "listen".
// The "|" belongs to the prefix, so "window" does not pick up the keys of "window-state". Core
// plugins are named without "core:", as in the keys.
std::set<std::string> allowed_of(std::string_view plugin) {
    std::set<std::string> commands;
    const std::string prefix = "plugin:" + std::string(plugin) + "|";
    for (const auto& [key, grants] : grant().allowed)
        if (key.starts_with(prefix)) commands.insert(key.substr(prefix.size()));
    return commands;
}

TEST(AccessTable, ManifestsAreTheSeventeenPlatformPluginsInOrder) {
    std::vector<std::string> names;
    for (const auto& [name, manifest] : platform_plugin_manifests()) names.push_back(name);
    // Comparing vectors checks the order and rules out duplicates as well as missing names.
    EXPECT_EQ(names, (std::vector<std::string>{"clipboard-manager", "core", "core:app", "core:event", "core:image",
                                               "core:menu", "core:path", "core:resources", "core:tray", "core:webview",
                                               "core:window", "dialog", "notification", "opener", "process", "updater",
                                               "window-state"}));
}

TEST(AccessTable, ManifestsFollowTheAllowDenyRule) {
    const auto plugins = platform_plugin_manifests();
    // The name must be in the list, because the search result is dereferenced directly. The
    // reference points into `plugins`.
    auto manifest = [&](std::string_view name) -> const PluginManifest& {
        return std::ranges::find(plugins, name, &std::pair<std::string, PluginManifest>::first)->second;
    };
    // `commands` is the number of different commands named in the allow lists, `default_size` the
    // number of entries in the default set. The two are independent: "core" allows no command
    // itself, yet its default set has nine entries.
    const struct {
        std::string_view plugin;
        std::size_t commands;
        std::size_t default_size;
    } counts[] = {
        {"clipboard-manager", 6, 0}, {"core", 0, 9},         {"core:app", 15, 8},     {"core:event", 4, 4},
        {"core:image", 5, 5},        {"core:menu", 22, 22},  {"core:path", 8, 8},     {"core:resources", 1, 1},
        {"core:tray", 12, 12},       {"core:webview", 18, 4}, {"core:window", 78, 28}, {"dialog", 3, 3},
        {"notification", 16, 16},    {"opener", 3, 3},       {"process", 2, 2},       {"updater", 5, 5},
        {"window-state", 3, 3},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(std::string(c.plugin));
        const PluginManifest& m = manifest(c.plugin);
        std::set<std::string> commands;
        for (const auto& [id, permission] : m.permissions) {
            for (const auto& command : permission.allow) {
                commands.insert(command);
                // A permission's id follows from its command, with dashes for underscores:
                // "read_text" belongs to "allow-read-text". The two dialog ids are left out
                // because they do not follow the rule; "allow-ask", for one, allows "message".
                if (id.starts_with("allow-") && id != "allow-ask" && id != "allow-confirm") {
                    std::string dashed = command;
                    std::ranges::replace(dashed, '_', '-');
                    EXPECT_EQ(id, "allow-" + dashed);
                }
            }
        }
        // The set drops repeats, which is how "dialog" comes to 3 commands although it has five
        // "allow-" permissions.
        EXPECT_EQ(commands.size(), c.commands);
        EXPECT_EQ(m.default_set.permissions.size(), c.default_size);
    }
    const auto& dialog = manifest("dialog").permissions;
    EXPECT_EQ(dialog.at("allow-ask").allow, std::vector<std::string>{"message"});
    EXPECT_EQ(dialog.at("deny-confirm").deny, std::vector<std::string>{"message"});
    EXPECT_EQ(std::ranges::count_if(dialog, [](const auto& p) { return p.first.starts_with("allow-"); }), 5);
    // This permission carries only a scope: its four entries limit URLs, and its allow list names
    // no command.
    const auto& urls = manifest("opener").permissions.at("allow-default-urls");
    EXPECT_TRUE(urls.allow.empty());
    ASSERT_TRUE(urls.scope);
    EXPECT_EQ(urls.scope->allow.size(), 4u);
}

TEST(AccessTable, TheGrantOfMainComesToTheAllowedKeys) {
    // The plugins checked below account for the whole total: the named sets hold 64 commands, and
    // "app", "menu" and "tray" add 8, 22 and 12, which makes 106. No key is left for another
    // plugin, so a new grant changes both this number and one of the sets.
    EXPECT_EQ(grant().allowed.size(), 106u);
    const struct {
        std::string_view plugin;
        std::set<std::string> commands;
    } named[] = {
        {"clipboard-manager", {"read_text", "write_text"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"notification", {"is_permission_granted", "notify", "request_permission"}},
        {"opener", {"open_url"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"updater", {"check", "download", "download_and_install", "install", "read_release_file"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
          "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
          "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
          "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
          "outer_size", "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier", "theme",
          "title"}},
        {"dialog", {}},
        {"window-state", {}},
    };
    // An empty set states that the plugin has a manifest but `main` gets none of its commands, as
    // with "dialog" and "window-state".
    for (const auto& n : named) EXPECT_EQ(allowed_of(n.plugin), n.commands) << n.plugin;
    EXPECT_EQ(allowed_of("app").size(), 8u);
    EXPECT_TRUE(allowed_of("app").contains("version"));
    EXPECT_EQ(allowed_of("menu").size(), 22u);
    EXPECT_EQ(allowed_of("tray").size(), 12u);
    // Each grant names the window and no webview, so access depends on the window label alone.
    for (const auto& [key, grants] : grant().allowed)
        for (const auto& g : grants) {
            EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << key;
            EXPECT_TRUE(g.webviews.empty()) << key;
        }
    // The denied key is also in the allowed set of "webview" above. Resolution keeps both entries,
    // and the denial takes effect when a command is checked.
    ASSERT_EQ(grant().denied.size(), 1u);
    EXPECT_EQ(grant().denied.begin()->first, "plugin:webview|internal_toggle_devtools");
    // The size is asserted first because the next line dereferences `begin()`.
    ASSERT_EQ(grant().command_scopes.size(), 1u);
    const CommandScope& scope = grant().command_scopes.begin()->second;
    EXPECT_EQ(scope.allow, (std::vector<nlohmann::json>{{{"url", "https://*"}}, {{"url", "http://*"}}}));
    EXPECT_TRUE(scope.deny.empty());
}

// Labels match in full and by case, so "Main" and "main2" get nothing. Commands that exist in a
// manifest but were not granted are refused just like keys no plugin has.
TEST(AccessTable, CommandChecksByWindowLabel) {
    const struct {
        std::string_view window;
        std::string_view key;
        bool allowed;
    } cases[] = {
        {"main", "plugin:clipboard-manager|write_text", true},
        {"main", "plugin:clipboard-manager|read_image", false},
        {"main", "plugin:event|listen", true},
        {"main", "plugin:app|version", true},
        {"main", "plugin:app|app_hide", false},
        {"main", "plugin:window|request_user_attention", true},
        {"main", "plugin:window|internal_toggle_maximize", true},
        {"main", "plugin:window|title", true},
        {"main", "plugin:window|set_position", false},
        {"main", "plugin:window|set_size", false},
        {"main", "plugin:window|close", false},
        {"main", "plugin:window|hide", false},
        {"main", "plugin:window|set_focus", false},
        {"main", "plugin:webview|webview_size", true},
        {"main", "plugin:webview|internal_toggle_devtools", false},  // the denial wins
        {"main", "plugin:updater|download_and_install", true},
        {"main", "plugin:updater|read_release_file", true},
        {"pane", "plugin:updater|read_release_file", false},
        {"main", "plugin:process|restart", true},
        {"main", "plugin:dialog|message", false},
        {"main", "plugin:window-state|save_window_state", false},
        {"main", "plugin:opener|open_path", false},
        {"main", "plugin:opener|reveal_item_in_dir", false},
        {"main", "plugin:core:window|title", false},  // keys carry the plugin without "core:"
        {"main", "list_machines", false},
        {"Main", "plugin:event|listen", false},
        {"main2", "plugin:event|listen", false},
        {"", "plugin:clipboard-manager|write_text", false},
        {"pane", "plugin:opener|open_url", false},
    };
    for (const auto& c : cases) {
        auto result = check_command(grant(), c.window, c.key);
        EXPECT_EQ(result.has_value(), c.allowed) << c.window << " " << c.key;
        // The text is the same whether the command is denied, not granted or asked for by the
        // wrong window, so a caller can't tell these cases apart by it.
        if (!result) {
            EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL");
        }
    }
    // Passing the command check is not the whole answer for `open_url`: the result also carries
    // the scope that the URL has to meet. A command without one, such as `emit`, comes back with
    // no scope.
    auto open = check_command(grant(), "main", "plugin:opener|open_url");
    ASSERT_TRUE(open);
    ASSERT_TRUE(open->scope);
    EXPECT_FALSE(check_command(grant(), "main", "plugin:event|emit")->scope);
}

TEST(AccessTable, OpenUrlIsLimitedToWebLinks) {
    const struct {
        std::string_view window;
        std::string_view url;
        bool allowed;
    } cases[] = {
        {"main", "https://example.com/", true},
        {"main", "http://example.com/a?b=c", true},
        {"main", "https://", true},
        {"main", "mailto:someone@example.com", false},
        {"main", "tel:+15551234", false},
        {"main", "file:///etc/passwd", false},
        {"main", "tarvo://localhost/", false},
        {"main", "javascript:alert(1)", false},
        {"main", " https://example.com/", false},
        {"main", "httpsx://example.com", false},
        {"other", "https://example.com/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_open_url(grant(), c.window, c.url).has_value(), c.allowed) << c.url;
    // A window without the grant gets the error of the command, even for a URL that the scope
    // would accept.
    EXPECT_EQ(check_open_url(grant(), "other", "https://example.com/").error(),
              "Command plugin:opener|open_url not allowed by ACL");
}

// The second URL fits both lists and is refused, so a denial outranks an allowance. With an empty
// scope nothing is allowed.
TEST(AccessTable, UrlScopeDenialWinsOverAllow) {
    CommandScope scope;
    scope.allow = {{{"url", "https://*"}}};
    scope.deny = {{{"url", "https://evil.example/*"}}};
    EXPECT_TRUE(url_in_scope(scope, "https://good.example/x"));
    EXPECT_FALSE(url_in_scope(scope, "https://evil.example/x"));
    EXPECT_FALSE(url_in_scope(CommandScope{}, "https://good.example/x"));
}

TEST(AccessTable, ResolutionRefusesUnknownPermissionsAndNestingLoops) {
    const auto plugins = platform_plugin_manifests();
    // In turn: an unknown permission of a known plugin, an unknown plugin, an id without a plugin
    // part, and one with an empty permission name.
    for (std::string_view id : {"clipboard-manager:allow-fly", "nosuch:default", "default", "opener:"}) {
        Capability capability{.identifier = "c", .windows = {"main"}, .permissions = {{std::string(id), {}}}};
        EXPECT_FALSE(resolve_access(plugins, {capability})) << id;
    }
    auto looping = plugins;
    // A default set that names itself. Resolution has to end with an error here and not follow the
    // reference for ever.
    looping.emplace_back("loop", PluginManifest{.default_set = {.identifier = "default", .permissions = {"loop:default"}}});
    Capability capability{.identifier = "c", .windows = {"main"}, .permissions = {{"loop:default", {}}}};
    EXPECT_FALSE(resolve_access(looping, {capability}));
}

// A star matches any run of characters, also an empty one ("a*b" fits "ab"); a question mark needs
// exactly one, so "a?c" does not fit "ac". The pattern must cover the whole text: "main" does not
// fit "mainx".
TEST(AccessTable, WindowPatternsAreGlobs) {
    const struct {
        std::string_view pattern, text;
        bool match;
    } cases[] = {
        {"main", "main", true},   {"main", "mainx", false}, {"m*", "main", true},   {"*", "", true},
        {"a*b*c", "aXbYc", true}, {"a*b", "ab", true},      {"a?c", "abc", true},   {"a?c", "ac", false},
        {"", "x", false},         {"*x", "abc", false},     {"https://*", "https://", true},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace tarvo::shell
