/*
 * Decides which plugin commands a window may call, and with which scope. A static table of plugins
 * is expanded into manifests of named permissions and default sets; resolve_access then follows a
 * capability's entries through those sets down to single commands and files grants under a command
 * key. build_access_table does this for the main window, and check_command later looks up the
 * finished maps by the same key, where a matching denial beats any allowance. check_open_url adds
 * a test of the URL against the scope that comes back.
 */
#include "access_table.hpp"

#include <algorithm>
#include <functional>

namespace tarvo::shell {
namespace {

// An entry written in a capability is at depth 0 and each set adds one: "core:default" is 0,
// "core:window:default" 1 and "core:window:allow-title" 2. Depth 9 is refused, so a set that
// contains itself ends in an error instead of endless recursion.
constexpr int kMaxSetDepth = 8;

// The views must point at storage that outlives the table; the string literals in plugin_specs do.
struct PluginSpec {
    std::string_view name;
    std::vector<std::string_view> commands;
    std::vector<std::string_view> default_set;  // empty with `all_default`: every "allow-" permission
    bool all_default = false;
};

// Commands are spelled with underscores and permissions with dashes: "read_image" becomes
// "read-image" in "allow-read-image".
std::string dashed(std::string_view command) {
    std::string out(command);
    std::ranges::replace(out, '_', '-');
    return out;
}

// The table is built once, on the first call, and shared afterwards. A row with an empty third
// member and no `all_default`, such as clipboard-manager, has an empty default set, so its
// permissions must be granted by name.
const std::vector<PluginSpec>& plugin_specs() {
    static const std::vector<PluginSpec> specs{
        {"clipboard-manager", {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"}, {}},
        {"core", {}, {}},
        {"core:app",
         {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
          "supports_multiple_windows", "app_hide", "app_show", "default_window_icon", "set_app_theme",
          "set_dock_visibility", "fetch_data_store_identifiers", "remove_data_store"},
         {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
          "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
        {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}, true},
        {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}, true},
        {"core:menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
          "set_as_windows_menu", "set_as_help_menu", "is_checked", "set_checked", "set_icon"},
         {}, true},
        {"core:path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
         {}, true},
        {"core:resources", {"close"}, {"allow-close"}},
        {"core:tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click", "rect"},
         {}, true},
        {"core:webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools", "create_webview",
          "create_webview_window", "webview_close", "webview_show", "webview_hide", "set_webview_size",
          "set_webview_position", "set_webview_focus", "set_webview_auto_resize", "set_webview_zoom",
          "set_webview_background_color", "reparent", "print", "clear_all_browsing_data"},
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
        {"core:window",
         {// queries
          "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
          "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
          "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
          "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
          "scale_factor", "scene_identifier", "theme", "title",
          // operations
          "internal_toggle_maximize", "request_user_attention", "center", "close", "create", "destroy", "hide",
          "maximize", "minimize", "show", "start_dragging", "start_resize_dragging", "toggle_maximize",
          "unmaximize", "unminimize",
          // setters
          "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
          "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
          "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
          "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
          "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
          "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
          "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
          "set_visible_on_all_workspaces"},
         {"allow-activity-name", "allow-available-monitors", "allow-current-monitor", "allow-cursor-position",
          "allow-get-all-windows", "allow-inner-position", "allow-inner-size", "allow-is-always-on-top",
          "allow-is-closable", "allow-is-decorated", "allow-is-enabled", "allow-is-focused", "allow-is-fullscreen",
          "allow-is-maximizable", "allow-is-maximized", "allow-is-minimizable", "allow-is-minimized",
          "allow-is-resizable", "allow-is-visible", "allow-monitor-from-point", "allow-outer-position",
          "allow-outer-size", "allow-primary-monitor", "allow-scale-factor", "allow-scene-identifier",
          "allow-theme", "allow-title", "allow-internal-toggle-maximize"}},
        {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
        {"notification",
         {"is_permission_granted", "request_permission", "permission_state", "notify", "show", "batch", "cancel",
          "get_pending", "get_active", "remove_active", "create_channel", "delete_channel", "list_channels",
          "register_action_types", "register_listener", "remove_listener"},
         {}, true},
        {"opener", {"open_url", "open_path", "reveal_item_in_dir"},
         {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
        {"process", {"exit", "restart"}, {}, true},
        {"updater", {"check", "download", "install", "download_and_install", "read_release_file"}, {}, true},
        {"window-state", {"filename", "restore_state", "save_window_state"}, {}, true},
    };
    return specs;
}

// Each command yields an allow and a deny permission: "emit_to" gives "allow-emit-to" and
// "deny-emit-to", both holding the command in its underscore spelling. Entries of `default_set`
// are copied without a check against the commands, so a misspelt one shows up only when
// resolve_access expands the set.
PluginManifest manifest_from(const PluginSpec& spec) {
    PluginManifest manifest;
    for (std::string_view command : spec.commands) {
        manifest.permissions["allow-" + dashed(command)] = Permission{.allow = {std::string(command)}};
        manifest.permissions["deny-" + dashed(command)] = Permission{.deny = {std::string(command)}};
        if (spec.all_default) manifest.default_set.permissions.push_back("allow-" + dashed(command));
    }
    for (std::string_view entry : spec.default_set) manifest.default_set.permissions.emplace_back(entry);
    return manifest;
}

// The split is at the last colon because plugin names can contain one: "core:window:allow-title"
// gives "core:window" and "allow-title". Without a colon the plugin part is empty, which
// resolve_access rejects. Both parts are views into the argument and live no longer than its
// characters.
std::pair<std::string_view, std::string_view> split_identifier(std::string_view identifier) {
    const std::size_t colon = identifier.rfind(':');
    if (colon == std::string_view::npos) return {{}, identifier};
    return {identifier.substr(0, colon), identifier.substr(colon + 1)};
}

// One matching pattern in one grant is enough. A grant with no window patterns matches no window.
bool window_matches(const std::vector<ResolvedCommand>& grants, std::string_view label) {
    return std::ranges::any_of(grants, [&](const ResolvedCommand& grant) {
        return std::ranges::any_of(grant.windows, [&](const std::string& pattern) { return glob_match(pattern, label); });
    });
}

}  // namespace

// Grants are stored and looked up under this key, so both sides must build it the same way. The
// "core:" prefix is dropped: "core:window" with "close" gives "plugin:window|close", and "opener"
// with "open_url" gives "plugin:opener|open_url".
std::string command_key(std::string_view plugin, std::string_view command) {
    if (plugin.starts_with("core:")) plugin.remove_prefix(5);
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

// Builds the manifests from the table, then adds what the one-command-per-permission pattern
// cannot express: the set of sets for "core", the extra dialog permissions and the URL scope of
// the opener.
std::vector<std::pair<std::string, PluginManifest>> platform_plugin_manifests() {
    std::vector<std::pair<std::string, PluginManifest>> plugins;
    for (const PluginSpec& spec : plugin_specs()) plugins.emplace_back(std::string(spec.name), manifest_from(spec));
    // The result is dereferenced without a check, so the name must be in plugin_specs. The
    // returned references stay valid because `plugins` no longer grows after the loop above.
    auto find = [&](std::string_view name) -> PluginManifest& {
        return std::ranges::find(plugins, name, &std::pair<std::string, PluginManifest>::first)->second;
    };
    // These entries name their plugin in full; a bare "default" would be resolved within "core"
    // itself and lead back to this same set.
    find("core").default_set.permissions = {"core:path:default",  "core:event:default", "core:window:default",
                                            "core:webview:default", "core:app:default", "core:image:default",
                                            "core:resources:default", "core:menu:default", "core:tray:default"};
    // The dialog's ask and confirm are kinds of message.
    auto& dialog = find("dialog").permissions;
    // These permissions act on the command "message", so "deny-ask" or "deny-confirm" refuses
    // every kind of message to the windows it covers, even beside "allow-message".
    for (const char* kind : {"ask", "confirm"}) {
        dialog[std::string("allow-") + kind] = Permission{.allow = {"message"}};
        dialog[std::string("deny-") + kind] = Permission{.deny = {"message"}};
    }
    CommandScope default_urls;
    for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) default_urls.allow.push_back({{"url", url}});
    // This permission carries a scope and no commands. The opener's default set lists it by name,
    // so without it expanding "opener:default" would fail as an unknown permission.
    find("opener").permissions["allow-default-urls"] = Permission{.scope = default_urls};
    return plugins;
}

// Grants for the window labelled "main". Names here must exist in the manifests, since a single
// unknown one makes build_access_table fail as a whole.
Capability main_window_capability() {
    CommandScope web_urls;
    // This scope goes with the opener entry below, so the window may open http and https
    // addresses, while "mailto:" and "tel:" match neither pattern.
    web_urls.allow = {{{"url", "https://*"}}, {{"url", "http://*"}}};
    return Capability{
        .identifier = "main-capability",
        .windows = {"main"},
        .permissions = {
            {"core:default", {}},
            {"clipboard-manager:allow-read-text", {}},
            {"clipboard-manager:allow-write-text", {}},
            {"notification:allow-is-permission-granted", {}},
            {"notification:allow-request-permission", {}},
            {"notification:allow-notify", {}},
            {"opener:allow-open-url", web_urls},
            {"process:default", {}},
            {"updater:default", {}},
            {"core:window:allow-request-user-attention", {}},
            {"core:webview:deny-internal-toggle-devtools", {}},
        },
    };
}

// Flattens capabilities into two maps from command key to grants, with scopes kept apart under
// numeric ids. The first entry that cannot be resolved ends the work with an error, so no partly
// filled result is returned.
std::expected<ResolvedAccess, std::string> resolve_access(const std::vector<std::pair<std::string, PluginManifest>>& plugins,
                                                          const std::vector<Capability>& capabilities) {
    ResolvedAccess access;
    std::size_t next_scope = 0;
    // A std::function held in a named variable lets the lambda call itself. It captures by
    // reference and writes straight into `access` and `next_scope`, so it must not outlive this
    // call.
    std::function<std::expected<void, std::string>(const Capability&, std::string_view, const std::optional<CommandScope>&, int)>
        expand = [&](const Capability& capability, std::string_view identifier, const std::optional<CommandScope>& scope,
                     int depth) -> std::expected<void, std::string> {
        if (depth > kMaxSetDepth) return std::unexpected("permission sets nest too deeply at " + std::string(identifier));
        const auto [plugin, name] = split_identifier(identifier);
        auto manifest = std::ranges::find(plugins, plugin, &std::pair<std::string, PluginManifest>::first);
        if (plugin.empty() || manifest == plugins.end())
            return std::unexpected("no plugin for the permission " + std::string(identifier));
        // The set name is tested before the single permissions, so a permission of the same name
        // would never be reached.
        if (name == manifest->second.default_set.identifier) {
            for (const std::string& entry : manifest->second.default_set.permissions) {
                // An entry without a colon belongs to the plugin being expanded: "allow-close" in
                // "core:resources" becomes "core:resources:allow-close". One with a colon, such as
                // "core:path:default", is used as it stands.
                const std::string qualified =
                    entry.find(':') == std::string::npos ? std::string(plugin) + ":" + entry : entry;
                // The scope is handed down unchanged, so a scope given to a set applies to every
                // permission in it.
                if (auto done = expand(capability, qualified, scope, depth + 1); !done) return done;
            }
            return {};
        }
        auto permission = manifest->second.permissions.find(std::string(name));
        if (permission == manifest->second.permissions.end())
            return std::unexpected("unknown permission " + std::string(identifier));
        std::optional<std::size_t> scope_id;
        // The scope of the capability entry and that of the permission add up; neither replaces
        // the other. With neither present the id stays empty and the grant is unscoped.
        if (scope || permission->second.scope) {
            CommandScope merged = scope.value_or(CommandScope{});
            if (const auto& own = permission->second.scope) {
                merged.allow.insert(merged.allow.end(), own->allow.begin(), own->allow.end());
                merged.deny.insert(merged.deny.end(), own->deny.begin(), own->deny.end());
            }
            // Ids count up from 0 and only scoped permissions use one. For the main window the
            // core entries have no scope, so "opener:allow-open-url" gets id 0.
            scope_id = next_scope++;
            access.command_scopes[*scope_id] = std::move(merged);
        }
        // The same grant is copied to each command of the permission, so they share one scope id.
        // Repeated permissions are not merged: each adds another grant to the command's list.
        const ResolvedCommand grant{.windows = capability.windows, .webviews = capability.webviews, .scope = scope_id};
        for (const auto& command : permission->second.allow) access.allowed[command_key(plugin, command)].push_back(grant);
        for (const auto& command : permission->second.deny) access.denied[command_key(plugin, command)].push_back(grant);
        return {};
    };
    for (const Capability& capability : capabilities)
        for (const GrantEntry& entry : capability.permissions)
            if (auto done = expand(capability, entry.identifier, entry.scope, 0); !done) return std::unexpected(done.error());
    return access;
}

// A failure to resolve the built-in capability is passed to the caller as text, and no table is
// returned.
std::expected<AccessTable, std::string> build_access_table() {
    AccessTable table{.plugins = platform_plugin_manifests()};
    auto resolved = resolve_access(table.plugins, {main_window_capability()});
    if (!resolved) return std::unexpected(resolved.error());
    table.resolved = std::move(*resolved);
    return table;
}

// Returns the merged scope of the grants that cover the window, or a refusal. The key must come
// from command_key, and an unknown key is refused like a forbidden one.
std::expected<CommandAllowance, std::string> check_command(const ResolvedAccess& access, std::string_view window_label,
                                                           std::string_view key) {
    const std::string name(key);
    const auto refusal = std::unexpected("Command " + name + " not allowed by ACL");
    // Denials come first and ignore scopes: for "main", core:default allows
    // internal_toggle_devtools through the webview set, but the capability's deny entry still
    // refuses it.
    if (auto denied = access.denied.find(name); denied != access.denied.end() && window_matches(denied->second, window_label))
        return refusal;
    auto allowed = access.allowed.find(name);
    if (allowed == access.allowed.end() || !window_matches(allowed->second, window_label)) return refusal;
    CommandAllowance allowance;
    // The command is allowed by now; this loop only collects scopes. Grants for other windows are
    // skipped, so their URLs do not leak into this window's scope.
    for (const ResolvedCommand& grant : allowed->second) {
        const bool for_window = std::ranges::any_of(grant.windows, [&](const auto& p) { return glob_match(p, window_label); });
        if (!for_window || !grant.scope) continue;
        auto scope = access.command_scopes.find(*grant.scope);
        if (scope == access.command_scopes.end()) continue;
        // The scope is created only when a matching grant has one. The caller can thus tell "no
        // scope given" from a scope with empty lists.
        if (!allowance.scope) allowance.scope.emplace();
        allowance.scope->allow.insert(allowance.scope->allow.end(), scope->second.allow.begin(), scope->second.allow.end());
        allowance.scope->deny.insert(allowance.scope->deny.end(), scope->second.deny.begin(), scope->second.deny.end());
    }
    return allowance;
}

// The URL must match an allow entry and no deny entry, so an empty allow list admits nothing. An
// entry takes part only if it is an object with a text "url"; the type checks come before get_ref,
// which throws on another type.
bool url_in_scope(const CommandScope& scope, std::string_view url) {
    auto matches = [&](const nlohmann::json& entry) {
        return entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
               glob_match(entry["url"].get_ref<const std::string&>(), url);
    };
    return std::ranges::any_of(scope.allow, matches) && std::ranges::none_of(scope.deny, matches);
}

std::expected<void, std::string> check_open_url(const ResolvedAccess& access, std::string_view window_label,
                                                std::string_view url) {
    // Two refusals are possible: the window may not call the command at all, or it may but this
    // URL lies outside its scope. The first is passed on with its own text.
    auto allowance = check_command(access, window_label, command_key("opener", "open_url"));
    if (!allowance) return std::unexpected(allowance.error());
    // An "open_url" grant without a scope opens nothing.
    if (!allowance->scope || !url_in_scope(*allowance->scope, url))
        return std::unexpected("Not allowed to open url " + std::string(url));
    return {};
}

// Matches the whole text, byte by byte and with regard to case, without recursion. Only the latest
// star is remembered for going back. For "*ab" and "aab" the star first takes nothing, "a" fits,
// then "b" meets the second "a"; the star takes one character, the match resumes at position 1 and
// succeeds.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star is first tried as an empty run; its place and the text position are kept
            // for a later retry.
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and the pattern restarts just
            // after it. `resume` only grows, so the loop ends.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace tarvo::shell
