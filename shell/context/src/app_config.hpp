#pragma once
// The client's fixed configuration: product data, the one window, the page's content security
// policy, build and bundle settings and the updater's settings. Built once, read-only; any thread.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // after "-", without it
    std::string build;  // after "+", without it
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with no leading zeros.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

struct MainWindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // a page of the embedded assets
    std::string title = "Tarvo";
    int width = 1280;
    int height = 800;
    int min_width = 720;
    int min_height = 480;
    bool create = false;  // the shell's setup step creates it, adding its scripts and hooks
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool incognito = false;
    bool javascript_enabled = true;
    bool link_previews_enabled = true;
    bool use_https_scheme = false;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // the release feed, over HTTPS
    std::string pubkey;                  // base64 of a minisign public-key file
    std::string windows_install_mode = "passive";
};

// The settings of a deployment, compiled in from shell/context/deployment.json.
struct DeploymentSettings {
    std::string update_origin;       // "https://" and the update server's host
    std::string update_pubkey;       // base64 (152 characters) of a minisign public-key file
    std::string raw_content_origin;  // the code host's raw-content origin, "https://..."
};

std::expected<DeploymentSettings, std::string> parse_deployment_settings(std::string_view json);
// The settings this executable was built with.
std::string_view compiled_deployment_settings();

struct AppConfig {
    std::string product_name = "Tarvo";
    std::string version = "0.805.1";
    std::string identifier = "app.mube.tarvo";
    std::vector<MainWindowConfig> windows;
    std::string csp;  // the page's content security policy
    std::string dev_url = "http://localhost:1420/";
    std::string frontend_dist = "../dist";
    std::vector<std::string> icons;
    UpdaterSettings updater;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string description;
    std::string crate_name;  // the package name
};

// A 32 x 32 RGBA image, 8 bits a channel.
struct WindowIcon {
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 32;
    std::vector<std::uint8_t> rgba;
};

// "default-src 'self'; img-src ...; connect-src ...; frame-src <plugin origin>".
std::string content_security_policy(const DeploymentSettings& deployment);

std::expected<AppConfig, std::string> build_app_config(const DeploymentSettings& deployment);
std::expected<PackageInfo, std::string> build_package_info(const AppConfig& config);

// The updater's plugin settings, {"endpoints", "pubkey", "windows": {"installMode"}}.
nlohmann::json updater_plugin_settings(const UpdaterSettings& settings);

// The window found by its exact label, or null.
const MainWindowConfig* find_window(const AppConfig& config, std::string_view label);

// The product mark: a dark square with two panes and a lavender block.
WindowIcon default_window_icon();

}  // namespace tarvo::shell
