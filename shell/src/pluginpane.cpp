/*
 * Mounts checked file sets under random tokens and answers a web view's requests for their files.
 * A put validates the set and draws a token; register_pane then draws a nonce, stores it with the
 * files and returns a URL made of token, entry path and nonce. A request enters through
 * plugin_scheme_entry, is split into path and query, and serve_pane_request finds the pane by
 * token and the file by decoded path, spending the nonce when the file is the HTML entry page. The
 * panes are reached under the store's mutex, and an exception during that work sets the poisoned
 * flag.
 */
#include "pluginpane.hpp"

#include "percent_codec.hpp"
#include "random_token.hpp"

namespace tarvo::shell {
namespace {

constexpr std::size_t kTokenBytes = 16;
constexpr std::size_t kTokenDigits = kTokenBytes * 2;

// Script origins an artifact page may load libraries from, and the web-font service's
// stylesheet and font-file origins.
constexpr std::string_view kScriptCdns =
    "https://cdn.jsdelivr.net https://unpkg.com https://cdnjs.cloudflare.com https://esm.sh "
    "https://ga.jspm.io";
constexpr std::string_view kFontStylesOrigin = "https://fonts.googleapis.com";
constexpr std::string_view kFontFilesOrigin = "https://fonts.gstatic.com";

// Besides rejecting malformed ids early, this guarantees that an id copied into a policy by
// pane_policy holds no space or semicolon that could alter the policy's structure.
bool is_pane_id(std::string_view id) {
    if (id.size() != kTokenDigits) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The headers every answer carries first.
std::vector<std::pair<std::string, std::string>> base_headers(std::string policy) {
    return {{"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"},
            {"Content-Security-Policy", std::move(policy)}};
}

// Every refusal in serve_pane_request gives this same answer, so a frame cannot tell an unknown
// pane from a missing file or a spent nonce.
PaneAnswer not_found() {
    PaneAnswer answer;
    answer.status = 404;
    answer.headers = base_headers("default-src 'none'");
    answer.headers.emplace_back("Content-Type", "text/plain");
    answer.body = "not found";
    return answer;
}

// The policy of a served file: no network, no frames, no forms; scripts, styles, images and
// fonts only from the pane's own base (and, for artifact pages, the script CDNs and the
// web-font service).
std::string pane_policy(std::string_view id, bool artifact, std::string_view content_type) {
    // In a content security policy, a source path ending in "/" covers everything below it, so
    // base admits this pane's files but not those under another pane's id. Dropping the slash
    // would turn it into an exact match.
    const std::string base = kPluginOriginBase + std::string(id) + "/";
    std::string scripts = "'unsafe-inline' " + base;
    if (artifact) scripts += " " + std::string(kScriptCdns);
    // Must come after the artifact line: an SVG opened as a document can run script, so it
    // replaces the whole source list for both kinds of pane.
    if (content_type == kSvgType) scripts = "'none'";
    std::string policy =
        "default-src 'none'; script-src " + scripts + "; style-src 'unsafe-inline' " + base;
    // Joins the directive that is still open, which is style-src here; the font origin further
    // down joins font-src in the same way.
    if (artifact) policy += " " + std::string(kFontStylesOrigin);
    policy += "; img-src " + base + " data:; font-src " + base;
    if (artifact) policy += " " + std::string(kFontFilesOrigin);
    policy += "; connect-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'";
    return policy;
}

}  // namespace

std::expected<std::string, std::string> draw_pane_token() {
    return conn::random_hex_token(kTokenBytes);
}

std::string percent_encode_path(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        // Unsigned, because a negative char would shift to a negative index into digits. The bytes
        // C3 A9 become "%C3%A9".
        const auto b = static_cast<unsigned char>(c);
        const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                          (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '/' || b == '_' ||
                          b == '~';
        if (kept) {
            out += c;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0xF];
        }
    }
    return out;
}

std::optional<std::string> percent_decode_path(std::string_view encoded) {
    return percent_decode_utf8(encoded);
}

std::expected<PaneMount, std::string> register_pane(PluginPanes& store, std::string token,
                                                    PaneFiles files, std::string entry_path,
                                                    bool artifact, const TokenSource& draw_nonce) {
    // Drawn before the lock is taken, so a slow random source holds up no other thread and a
    // failing one leaves the store untouched.
    auto nonce = draw_nonce();
    if (!nonce) return std::unexpected(nonce.error());
    std::lock_guard lock(store.mutex);
    if (store.poisoned) return std::unexpected(std::string("plugin pane store poisoned"));
    // With 63 panes one more fits; with 64 the call is refused even if the token is already in the
    // map.
    if (store.panes.size() >= kMaxPanes)
        return std::unexpected(std::string("too many plugin panes are open"));
    try {
        // Built before the insertion, which moves the entry path, nonce and token away.
        PaneMount mount{token, kPluginOriginBase + token + "/" + percent_encode_path(entry_path) +
                                   "?n=" + *nonce};
        store.panes.insert_or_assign(
            std::move(token),
            StoredPane{std::move(entry_path), std::move(*nonce), std::move(files), artifact});
        return mount;
    } catch (...) {
        store.poisoned = true;
        return std::unexpected(std::string("plugin pane store poisoned"));
    }
}

void plugin_pane_drop(PluginPanes& store, std::string_view token) {
    std::lock_guard lock(store.mutex);
    if (store.poisoned) return;
    try {
        if (auto it = store.panes.find(std::string(token)); it != store.panes.end())
            store.panes.erase(it);
    } catch (...) {
        store.poisoned = true;
    }
}

std::expected<PaneMount, std::string> plugin_pane_put(PluginPanes& store,
                                                      const std::vector<BundleFile>& files,
                                                      const TokenSource& draw) {
    auto accepted = validate_file_set(files, kPluginPaneBytes, kPluginPaneLabel);
    if (!accepted) return std::unexpected(accepted.error());
    // The key must match exactly: "Index.html" or "site/index.html" does not count.
    if (!accepted->contains("index.html"))
        return std::unexpected(std::string("a plugin pane needs an index.html"));
    auto token = draw();
    if (!token) return std::unexpected(token.error());
    return register_pane(store, std::move(*token), std::move(*accepted), "index.html", false);
}

std::pair<std::string, std::optional<std::string>> split_pane_uri(std::string_view uri) {
    if (auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
    std::optional<std::string> query;
    if (auto mark = uri.find('?'); mark != std::string_view::npos) {
        query = std::string(uri.substr(mark + 1));
        uri = uri.substr(0, mark);
    }
    // After "scheme:" and an authority, the path starts at the next "/".
    std::string_view rest = uri;
    if (auto colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(colon + 1);
    if (rest.starts_with("//")) {
        auto slash = rest.find('/', 2);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    return {rest.empty() ? std::string("/") : std::string(rest), std::move(query)};
}

PaneAnswer serve_pane_request(PluginPanes& store, std::string_view method, std::string_view path,
                              std::optional<std::string_view> query) {
    const bool head = method == "HEAD";
    if (method != "GET" && !head) return not_found();
    // "/", 32 lower-case hex digits, "/" and the file part.
    if (path.size() < 2 + kTokenDigits || path[0] != '/' || path[1 + kTokenDigits] != '/')
        return not_found();
    const std::string_view id = path.substr(1, kTokenDigits);
    if (!is_pane_id(id)) return not_found();
    // Decoding precedes the path check, so "%2e%2e" is judged as "..". The decoded text is also
    // the map key, since files are stored under unencoded paths.
    auto file_path = percent_decode_path(path.substr(2 + kTokenDigits));
    if (!file_path || !check_pane_path(*file_path)) return not_found();

    std::string bytes;
    std::string_view content_type;
    bool artifact = false;
    {
        std::lock_guard lock(store.mutex);
        if (store.poisoned) return not_found();
        try {
            auto pane = store.panes.find(std::string(id));
            if (pane == store.panes.end()) return not_found();
            auto file = pane->second.files.find(*file_path);
            if (file == pane->second.files.end()) return not_found();
            if (file->second.content_type == kHtmlType) {
                // A page is only ever the entry page, once, for a GET with exactly its nonce;
                // a HEAD never spends it.
                StoredPane& p = pane->second;
                const bool entry =
                    p.nonce && *file_path == p.entry_path && query && *query == "n=" + *p.nonce;
                if (head || !entry) return not_found();
                // Cleared under the same lock that covered the comparison, so of two simultaneous
                // requests with the right nonce just one gets the page.
                p.nonce.reset();
            }
            // Copied while locked, because a drop on another thread may erase the pane once the
            // lock is released.
            bytes = file->second.bytes;
            content_type = file->second.content_type;
            artifact = pane->second.artifact;
        } catch (...) {
            store.poisoned = true;
            return not_found();
        }
    }
    PaneAnswer answer;
    answer.status = 200;
    answer.headers = base_headers(pane_policy(id, artifact, content_type));
    answer.headers.emplace_back("Content-Type", std::string(content_type));
    // A sandboxed frame without same-origin rights has an opaque origin, so its module scripts and
    // fonts are fetched as cross-origin and need this header to load.
    answer.headers.emplace_back("Access-Control-Allow-Origin", "*");
    answer.body = std::move(bytes);
    return answer;
}

appshell::SchemeResponse plugin_scheme_entry(PluginPanes& store,
                                             const appshell::SchemeRequest& request) {
    auto [path, query] = split_pane_uri(request.uri);
    // path and query own their text and outlive this call, which takes views of them.
    PaneAnswer answer = serve_pane_request(store, request.method, path, query);
    appshell::SchemeResponse response{.status = answer.status, .body = std::move(answer.body)};
    // Only the body has been moved out so far, so the headers are still whole. The type is copied
    // into its own field and also stays in the list.
    for (const auto& [name, value] : answer.headers)
        if (name == "Content-Type") response.content_type = value;
    response.headers = std::move(answer.headers);
    return response;
}

}  // namespace tarvo::shell
