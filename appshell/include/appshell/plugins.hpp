#pragma once
// The shell's platform plugins. Each answers the page's calls "plugin:<name>|<command>" that
// the access check let through. Main thread, like every plugin call.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appshell/app.hpp"

namespace tarvo::appshell {

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
    std::string shell_version;
};

// "app": application queries (version, name, identifier, bundle type, the shell's version,
// listeners, multiple windows).
std::unique_ptr<Plugin> make_app_plugin(AppInfo info);
// "process": exit with a code; restart (the loop ends and the client is started again, or the
// call is refused with the reason and the client goes on).
std::unique_ptr<Plugin> make_process_plugin();
// "clipboard-manager": read_text, write_text (plain text on the system clipboard).
std::unique_ptr<Plugin> make_clipboard_plugin();
// "notification": permission state (always granted on a desktop) and notify.
std::unique_ptr<Plugin> make_notification_plugin(std::string app_name);

struct OpenerOptions {
    // URL patterns open_url may open ("https://*"): a prefix before a final "*", or exact.
    std::vector<std::string> allowed_urls;
    // Open links with the system: a primary click on a link with target "_blank", or with
    // Ctrl or Shift held (without Meta or Alt), on an http, https, mailto or tel address.
    bool link_click_handling = true;
    // When set, decides instead of `allowed_urls` whether the window may open the address:
    // nothing, or the refusal text.
    std::function<std::expected<void, std::string>(const std::string& window_label, const std::string& url)>
        scope_check;
    // How an address is opened; the system's default handler when empty.
    std::function<std::expected<void, std::string>(const std::string& url)> launcher;
};
// "opener": open_url within the allowed patterns; the link-click handling of every page.
std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options);
// An entry of this computer as its caller checked it: the path, the identity of the entry itself
// (links not followed) at the check, and for a file the content type its handler is chosen by.
struct CheckedEntry {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool directory = false;
    std::string content_type;
};
// The opener's file calls. Any thread except the main thread: they block on D-Bus and on the
// launch, and answer a failure in the platform's own words.
//
// Shows `path` selected in its folder through the file manager's D-Bus interface
// (org.freedesktop.FileManager1.ShowItems); when that call fails, the parent folder opens with
// the folder handler. Nothing is run.
std::expected<void, std::string> reveal_in_folder(const std::string& path);
// Opens a checked entry: a folder is shown selected in its parent (else opened with the folder
// handler), a file is opened by the default application of its checked content type. Just
// before the launch the path is looked at once more without following links; when it no longer
// names the entry that was checked, nothing is opened.
std::expected<void, std::string> open_with_default(const CheckedEntry& entry);

// "window": the calling window's queries, request_user_attention, internal_toggle_maximize.
std::unique_ptr<Plugin> make_window_plugin();
// "webview": the web views' queries.
std::unique_ptr<Plugin> make_webview_plugin();
// A client build the update feed offers, with the way to install it: `event` gets each progress
// payload ({"event": "Started", "data": {"contentLength"}}, "Progress" with "chunkLength",
// "Finished"), `done` the end, once. Any thread.
struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::function<void(std::function<void(Json)> event, std::function<void(std::expected<void, std::string>)> done)>
        install;
};
// Asks the feed; `done` once, on any thread: an offer, none, or the failure's text.
using UpdateCheck =
    std::function<void(std::function<void(std::expected<std::optional<UpdateOffer>, std::string>)> done)>;
// Reads one file the update server publishes beside the feed, by its name: its text, none when
// it is over its cap, or the failure's text; `done` once, on any thread.
using PublishedFileRead = std::function<void(
    std::string name, std::function<void(std::expected<std::optional<std::string>, std::string>)> done)>;
// The event the download's progress reaches the calling window by.
inline constexpr const char* kUpdaterProgressEvent = "updater://download";
// "updater": check (the offer as {"version", "currentVersion"}, or null), download_and_install
// (the offer of the last check, one install at a time, progress to the calling window) and
// read_release_file {"name"} ({"kind": "text", "text"} or {"kind": "too-big"}; the failure rejects),
// so that the page reads the change log and the manifest with the shell's own feed and trust.
// Without a check, or without a reader, those calls are refused.
std::unique_ptr<Plugin> make_updater_plugin(UpdateCheck check = {}, PublishedFileRead read = {});

// Window state kept across runs in one JSON file, by window label. `flags` chooses what is
// kept: size 1, position 2, maximized 4, visible 8, decorations 16, full screen 32. A restored
// size never goes below the window's minimum size.
class WindowStateStore {
public:
    static constexpr unsigned kSize = 1, kPosition = 2, kMaximized = 4, kVisible = 8, kDecorations = 16,
                              kFullscreen = 32;
    WindowStateStore(std::filesystem::path file, unsigned flags) : file_(std::move(file)), flags_(flags) {}
    const std::filesystem::path& file() const { return file_; }
    unsigned flags() const { return flags_; }
    // Applies the saved state of the window, when there is one. Main thread.
    void restore(App& app, const std::string& label) const;
    // Saves the state of every open window with `flags`, keeping entries of other windows.
    // Main thread.
    std::expected<void, std::string> save(App& app, unsigned flags) const;

private:
    std::filesystem::path file_;
    unsigned flags_;
};
// "window-state": restores each window when it is created and saves on close and at exit.
std::unique_ptr<Plugin> make_window_state_plugin(std::shared_ptr<WindowStateStore> store);

// Opens a link with the system's default handler.
std::expected<void, std::string> open_with_system(const std::string& url);

// True when `url` matches one of the patterns ("https://*" is a prefix, else exact).
bool url_matches(const std::vector<std::string>& patterns, const std::string& url);

}  // namespace tarvo::appshell
