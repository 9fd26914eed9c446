#pragma once
// Permission data of the platform plugins' commands and the one grant the client makes, bound
// to the window "main". The grant is resolved once when the context is built; at run time the
// shell only looks command keys up. Read-only; any thread.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::shell {

// Allowed and denied scope entries, e.g. {"url": "https://*"}.
struct CommandScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
    friend bool operator==(const CommandScope&, const CommandScope&) = default;
};

struct Permission {
    std::vector<std::string> allow;  // commands
    std::vector<std::string> deny;
    std::optional<CommandScope> scope;
};

struct PermissionSet {
    std::string identifier = "default";
    std::vector<std::string> permissions;  // local names, or "plugin:name" of another manifest
};

struct PluginManifest {
    PermissionSet default_set;
    std::map<std::string, Permission> permissions;
};

// One entry of a grant: a permission or set identifier ("plugin:name"), with an optional scope.
struct GrantEntry {
    std::string identifier;
    std::optional<CommandScope> scope;
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;  // window label patterns
    std::vector<std::string> webviews;
    std::vector<GrantEntry> permissions;
};

struct ResolvedCommand {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::size_t> scope;  // into `ResolvedAccess::command_scopes`
};

struct ResolvedAccess {
    std::map<std::string, std::vector<ResolvedCommand>> allowed;  // by command key
    std::map<std::string, std::vector<ResolvedCommand>> denied;
    std::map<std::size_t, CommandScope> command_scopes;
};

struct AccessTable {
    std::vector<std::pair<std::string, PluginManifest>> plugins;  // in manifest order
    ResolvedAccess resolved;
};

// "plugin:" + plugin (without a "core:" prefix) + "|" + command.
std::string command_key(std::string_view plugin, std::string_view command);

// The permission data of the shell's 17 platform plugins, and the client's grant.
std::vector<std::pair<std::string, PluginManifest>> platform_plugin_manifests();
Capability main_window_capability();

// Expands the grant through the manifests' default sets; an identifier that names no
// permission or set is an error.
std::expected<ResolvedAccess, std::string> resolve_access(const std::vector<std::pair<std::string, PluginManifest>>& plugins,
                                                          const std::vector<Capability>& capabilities);

std::expected<AccessTable, std::string> build_access_table();

// What a permitted call may use: the scope of a scoped command, or none.
struct CommandAllowance {
    std::optional<CommandScope> scope;
};

// The check before a platform plugin command runs for a page of the window `window_label`:
// allowed when a grant of the key matches the label and no denial does; otherwise the refusal
// "Command <key> not allowed by ACL".
std::expected<CommandAllowance, std::string> check_command(const ResolvedAccess& access, std::string_view window_label,
                                                           std::string_view key);

// Whether `url` matches an allowed "url" entry of the scope and no denied one.
bool url_in_scope(const CommandScope& scope, std::string_view url);

// "plugin:opener|open_url" for `url` from the window `window_label`: the command check, then
// the command's URL scope.
std::expected<void, std::string> check_open_url(const ResolvedAccess& access, std::string_view window_label,
                                                std::string_view url);

// Shell-style pattern: "*" matches any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tarvo::shell
