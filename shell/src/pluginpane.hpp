#pragma once
// The store of open plugin panes and artifact pages, and the answering of their frames'
// requests on the "tarvo-plugin" scheme. A page is never handed to the web view as markup:
// its files are put here and its sandboxed frame loads them from the pane's own base
// "tarvo-plugin://localhost/<pane id>/". The entry page of a mount is served once, under a
// one-time nonce; its other files stay served while the pane exists.
//
// Threads: every operation takes the store's one lock for its map work only, so they are
// atomic with respect to each other on any thread.
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "appshell/app.hpp"
#include "origins.hpp"
#include "pane_files.hpp"

namespace tarvo::shell {

// The pane origin with its trailing "/": every pane's base begins with it.
inline const std::string kPluginOriginBase = std::string(kPluginOrigin) + "/";

inline constexpr std::size_t kMaxPanes = 64;

// One registered pane.
struct StoredPane {
    std::string entry_path;            // the file the mount URL opens, unencoded
    std::optional<std::string> nonce;  // present until the entry page was served once
    PaneFiles files;
    bool artifact = false;  // chooses the content security policy of every answer
};

// What the put commands answer: the pane id to drop the pane by, and the frame's URL.
struct PaneMount {
    std::string token;
    std::string url;
};

struct PluginPanes {
    std::mutex mutex;
    // Set for good when a map operation failed part-way under the lock: registration is then
    // refused, drops do nothing and every request is not found.
    bool poisoned = false;
    std::unordered_map<std::string, StoredPane> panes;
};

// 16 random bytes as 32 lower-case hex digits, or the random source's failure text.
using TokenSource = std::function<std::expected<std::string, std::string>()>;
std::expected<std::string, std::string> draw_pane_token();

// Each byte outside A-Z a-z 0-9 - . / _ ~ as "%" and two upper-case hex digits.
std::string percent_encode_path(std::string_view path);
// "%" and two hex digits (either case) become that byte; other bytes are copied. None for a
// "%" without two hex digits after it, or a result that is not valid UTF-8.
std::optional<std::string> percent_decode_path(std::string_view encoded);

// Stores a validated file set under `token` with a fresh nonce and answers its mount.
std::expected<PaneMount, std::string> register_pane(
    PluginPanes& store, std::string token, PaneFiles files, std::string entry_path, bool artifact,
    const TokenSource& draw_nonce = draw_pane_token);

// Removes the pane with that id, if any; nothing on a poisoned store.
void plugin_pane_drop(PluginPanes& store, std::string_view token);

// The plugin_pane_put command: checks the set as a plugin pane's, which must hold
// "index.html" at its top, and mounts it.
std::expected<PaneMount, std::string> plugin_pane_put(PluginPanes& store,
                                                      const std::vector<BundleFile>& files,
                                                      const TokenSource& draw = draw_pane_token);

// One answer of the scheme: status, headers in order, body.
struct PaneAnswer {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The path (encoded, "/" when empty) and the query (absent without a "?") of a scheme
// request's raw URI; a fragment is not part of either.
std::pair<std::string, std::optional<std::string>> split_pane_uri(std::string_view uri);

// Answers one request of a pane's frame. Never fails: every refusal is the not-found answer.
PaneAnswer serve_pane_request(PluginPanes& store, std::string_view method, std::string_view path,
                              std::optional<std::string_view> query);

// The handler of the "tarvo-plugin" scheme: the path is decoded once, from the address as the
// frame asked for it, and the answer goes back at once.
appshell::SchemeResponse plugin_scheme_entry(PluginPanes& store,
                                             const appshell::SchemeRequest& request);

}  // namespace tarvo::shell
