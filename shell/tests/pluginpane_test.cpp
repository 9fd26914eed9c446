// The pane store and its scheme: mounts, the 64-pane limit, drops, a poisoned store, and the
// answers to every kind of request, with the entry page served once.
#include "pluginpane.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "artifactpane.hpp"
#include "test_support.hpp"

using namespace tarvo::shell;
using tarvo::shell::test::base64;

namespace {

// Takes plain text for each file and encodes it, so the tests can compare a served body with what
// they wrote.
std::vector<BundleFile> bundle(std::vector<std::pair<std::string, std::string>> files) {
    std::vector<BundleFile> out;
    for (auto& [path, bytes] : files) out.push_back(BundleFile{path, base64(bytes)});
    return out;
}

// The set holds an entry page and a second page, scripts, a style sheet, an image and data,
// because pages and other files are served by different rules. The last name has a space, a
// folder, a non-ASCII letter and a plus to exercise the path encoding.
const std::vector<BundleFile> kBundle = bundle({{"index.html", "<!doctype html><p>hi</p>"},
                                                {"app.js", "console.log(1)"},
                                                {"style.css", "p{}"},
                                                {"other.html", "<p>other</p>"},
                                                {"logo.svg", "<svg/>"},
                                                {"data.json", "{}"},
                                                {"a b/caf\xc3\xa9+1.js", "x"}});

// Mounts a pane that is expected to succeed. A failure is recorded and an empty mount returned, so
// the calling test carries on.
PaneMount put(PluginPanes& store, const std::vector<BundleFile>& files = kBundle) {
    auto mount = plugin_pane_put(store, files);
    EXPECT_TRUE(mount.has_value()) << (mount ? "" : mount.error());
    return mount.value_or(PaneMount{});
}

// The path and query of a mount URL.
std::pair<std::string, std::string> parts(const PaneMount& mount) {
    // A mount URL carries its nonce in the query, so both parts are needed to ask for the entry
    // page. They are returned as a pair of strings that the caller owns.
    auto [path, query] = split_pane_uri(mount.url);
    return {path, query.value_or("")};
}

// Gives the first header with exactly this name, or an empty string if there is none, so a missing
// header fails the comparison in the caller.
std::string header(const PaneAnswer& a, const std::string& name) {
    for (const auto& [k, v] : a.headers)
        if (k == name) return v;
    return "";
}

}  // namespace

TEST(PluginPaneStore, MountsAreFreshAndEncoded) {
    PluginPanes store;
    PaneMount a = put(store), b = put(store);
    // Mounting the same files twice must give separate panes: the token names the pane in the URL,
    // and the nonce after "n=" opens its page.
    EXPECT_NE(a.token, b.token);
    EXPECT_NE(a.url, b.url);
    EXPECT_EQ(a.token.size(), 32u);
    const std::string prefix = "tarvo-plugin://localhost/" + a.token + "/index.html?n=";
    ASSERT_TRUE(a.url.starts_with(prefix)) << a.url;
    // After the prefix there must be exactly 32 characters, the nonce and nothing else.
    EXPECT_EQ(a.url.size(), prefix.size() + 32);
    EXPECT_NE(parts(a).second, parts(b).second);

    // Slashes stay as separators, the space becomes %20, and the two UTF-8 bytes of the accented
    // letter are encoded one by one with capital digits.
    EXPECT_EQ(percent_encode_path("a b/caf\xc3\xa9~_-.x"), "a%20b/caf%C3%A9~_-.x");
    // Decoding takes digits of either case and leaves a plus as a plus, unlike form encoding,
    // where it would mean a space.
    EXPECT_EQ(percent_decode_path("a%20b/caf%c3%A9+x"), "a b/caf\xc3\xa9+x");
    EXPECT_EQ(percent_decode_path("x%4"), std::nullopt);
    EXPECT_EQ(percent_decode_path("x%zz"), std::nullopt);
    EXPECT_EQ(percent_decode_path("x%C3"), std::nullopt);  // not UTF-8
}

TEST(PluginPaneStore, SixtyFourPanesAndDrops) {
    PluginPanes store;
    std::vector<PaneMount> mounts;
    // Panes stay open until they are dropped, so these 64 fill the store and the next put is
    // refused without changing it.
    for (int i = 0; i < 64; ++i) mounts.push_back(put(store));
    auto refused = plugin_pane_put(store, kBundle);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "too many plugin panes are open");

    // Dropping an id that the store does not hold has no effect and reports nothing.
    plugin_pane_drop(store, "not a pane id");
    plugin_pane_drop(store, mounts[0].token);
    plugin_pane_drop(store, mounts[0].token);  // twice is harmless
    // Three drops were made, but just one named an open pane, so 64 becomes 63 and there is room
    // for one more.
    EXPECT_EQ(store.panes.size(), 63u);
    EXPECT_TRUE(plugin_pane_put(store, kBundle).has_value());
    // A dropped pane must stop answering even for its own unused page address.
    auto [path, query] = parts(mounts[0]);
    EXPECT_EQ(serve_pane_request(store, "GET", path, query).status, 404);
}

TEST(PluginPaneStore, RefusalsOfThePutCommands) {
    PluginPanes store;
    struct Case {
        const char* what;
        std::vector<BundleFile> files;
        std::string error;
    } cases[] = {
        {"index.html with a capital I", bundle({{"Index.html", "<p>"}}),
         "a plugin pane needs an index.html"},
        {"index.html in a folder", bundle({{"app/index.html", "<p>"}}),
         "a plugin pane needs an index.html"},
        {"a bad file before the page test", bundle({{"a.htm", "<p>"}}),
         "file type not allowed in a plugin pane: \"a.htm\""},
    };
    for (const auto& c : cases) {
        auto got = plugin_pane_put(store, c.files);
        ASSERT_FALSE(got.has_value()) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
    }
    // The random source is passed in, so its failure can be forced; the error comes back unchanged
    // as the answer of the put.
    auto no_random = plugin_pane_put(store, kBundle, [] {
        return std::expected<std::string, std::string>(
            std::unexpected("the system random source failed"));
    });
    ASSERT_FALSE(no_random.has_value());
    EXPECT_EQ(no_random.error(), "the system random source failed");
    // Here the pane id is supplied ready made, so the failing source is met when the nonce for the
    // page is drawn.
    auto no_nonce = register_pane(store, std::string(32, 'a'), {}, "index.html", false, [] {
        return std::expected<std::string, std::string>(
            std::unexpected("the system random source failed"));
    });
    ASSERT_FALSE(no_nonce.has_value());
    EXPECT_EQ(no_nonce.error(), "the system random source failed");
    // None of the refusals above may leave a half-made pane behind, as it would take up one of the
    // 64 places.
    EXPECT_TRUE(store.panes.empty());
}

TEST(PluginPaneStore, APoisonedStoreRefusesEverything) {
    PluginPanes store;
    PaneMount mount = put(store);
    // The flag is set by hand after a good mount, so there is a pane in the store that could be
    // served or dropped if the flag were ignored.
    store.poisoned = true;
    auto refused = plugin_pane_put(store, kBundle);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "plugin pane store poisoned");
    // The drop cannot report an error, so the unchanged pane count is what shows that it did
    // nothing.
    plugin_pane_drop(store, mount.token);
    EXPECT_EQ(store.panes.size(), 1u);
    auto [path, query] = parts(mount);
    EXPECT_EQ(serve_pane_request(store, "GET", path, query).status, 404);
}

// The cases share one pane and run in order. The refused requests come first, so the 200 for the
// entry page later proves that none of them used up the nonce; the same request right after it
// gets 404.
TEST(PluginPaneScheme, EntryPageOnceAndEveryOtherRequest) {
    PluginPanes store;
    PaneMount mount = put(store);
    auto [entry, query] = parts(mount);
    const std::string base = "/" + mount.token + "/";
    std::string upper_id = mount.token;
    // Turns the hex letters of the id into capitals, so "ab12" becomes "AB12". An id must match in
    // lower case, not merely have the same value.
    for (char& c : upper_id)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (upper_id == mount.token) upper_id[0] = 'G';  // an id of digits only still gets a bad digit

    struct Case {
        const char* what;
        std::string method;
        std::string path;
        // Nullopt means the address had no question mark at all, which is a different request from
        // one with an empty query.
        std::optional<std::string> query;
        int status;
    } cases[] = {
        // Nothing here spends the nonce.
        {"no query", "GET", entry, std::nullopt, 404},
        {"a wrong nonce", "GET", entry, "n=" + std::string(32, '0'), 404},
        {"an extra parameter", "GET", entry, query + "&x=1", 404},
        {"another order", "GET", entry, "x=1&" + query, 404},
        {"HEAD of the page", "HEAD", entry, query, 404},
        {"POST", "POST", entry, query, 404},
        {"PUT of a script", "PUT", base + "app.js", std::nullopt, 404},
        {"another page of the pane", "GET", base + "other.html", query, 404},
        {"an upper-case id", "GET", "/" + upper_id + "/app.js", std::nullopt, 404},
        {"an id of 31 digits", "GET", "/" + mount.token.substr(1) + "/app.js", std::nullopt, 404},
        {"an id of 33 digits", "GET", "/" + mount.token + "0/app.js", std::nullopt, 404},
        {"an unknown pane", "GET", "/" + std::string(32, '0') + "/app.js", std::nullopt, 404},
        {"encoded dots", "GET", base + "%2e%2e/app.js", std::nullopt, 404},
        {"a final %4", "GET", base + "app.js%4", std::nullopt, 404},
        {"an empty file part", "GET", base, std::nullopt, 404},
        {"a missing file", "GET", base + "nope.js", std::nullopt, 404},
        // Files other than pages, with or without a query, again and again.
        {"a script", "GET", base + "app.js", std::nullopt, 200},
        {"a script with a query", "GET", base + "app.js", "v=2", 200},
        {"HEAD of a script", "HEAD", base + "app.js", std::nullopt, 200},
        {"an encoded folder and name", "GET", base + "a%20b%2Fcaf%C3%A9+1.js", std::nullopt, 200},
        // The page, once.
        {"the entry page", "GET", entry, query, 200},
        {"the entry page again", "GET", entry, query, 404},
        {"a style sheet after the page", "GET", base + "style.css", std::nullopt, 200},
    };
    for (const auto& c : cases) {
        // The view points into the string held by the case, which lives through the call below.
        std::optional<std::string_view> q =
            c.query ? std::optional<std::string_view>(*c.query) : std::nullopt;
        PaneAnswer a = serve_pane_request(store, c.method, c.path, q);
        EXPECT_EQ(a.status, c.status) << c.what;
        // These three headers are checked before the split by status, so refusals must carry them
        // too.
        EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff") << c.what;
        EXPECT_EQ(header(a, "Referrer-Policy"), "no-referrer") << c.what;
        EXPECT_EQ(header(a, "Cache-Control"), "no-store") << c.what;
        // A refusal looks the same whatever its reason, so a page cannot tell a wrong nonce from
        // an unknown pane or a missing file.
        if (c.status == 404) {
            EXPECT_EQ(a.body, "not found") << c.what;
            EXPECT_EQ(header(a, "Content-Security-Policy"), "default-src 'none'") << c.what;
            EXPECT_EQ(header(a, "Content-Type"), "text/plain") << c.what;
        }
    }
}

TEST(PluginPaneScheme, HeadersAndPolicies) {
    PluginPanes store;
    PaneMount mount = put(store);
    auto [entry, query] = parts(mount);
    // The address ends in a slash on purpose: in a content security policy such a source covers
    // all paths beneath it, so the pane may load its own files and not those of another pane.
    const std::string b = "tarvo-plugin://localhost/" + mount.token + "/";
    PaneAnswer page = serve_pane_request(store, "GET", entry, query);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<!doctype html><p>hi</p>");
    // Compared as a whole list, so the order counts and an additional header would fail the test
    // as well.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'unsafe-inline' " + b + "; style-src 'unsafe-inline' " +
             b + "; img-src " + b + " data:; font-src " + b +
             "; connect-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'"},
        {"Content-Type", "text/html; charset=utf-8"},
        {"Access-Control-Allow-Origin", "*"},
    };
    EXPECT_EQ(page.headers, expected);
    PaneAnswer svg =
        serve_pane_request(store, "GET", "/" + mount.token + "/logo.svg", std::nullopt);
    // An SVG can carry script when opened as a document, so its policy forbids scripts where the
    // page's policy allows them.
    EXPECT_TRUE(header(svg, "Content-Security-Policy")
                    .starts_with("default-src 'none'; script-src 'none'; style-src"));
    PaneAnswer json =
        serve_pane_request(store, "GET", "/" + mount.token + "/data.json", std::nullopt);
    // Index 3 is the policy in the list above: data files get the same one as the entry page.
    EXPECT_EQ(header(json, "Content-Security-Policy"), expected[3].second);
    EXPECT_EQ(header(json, "Content-Type"), "application/json");
    // A plugin pane's policy names no https source, in contrast to the artifact policy further
    // down.
    EXPECT_EQ(header(json, "Content-Security-Policy").find("https://"), std::string::npos);

    // The artifact goes into the same store, with a page other than index.html as its entry.
    auto artifact = artifact_pane_put(store, kBundle, "other.html");
    ASSERT_TRUE(artifact.has_value());
    auto [apath, aquery] = split_pane_uri(artifact->url);
    const std::string policy =
        header(serve_pane_request(store, "GET", apath, aquery), "Content-Security-Policy");
    const std::string ab = "tarvo-plugin://localhost/" + artifact->token + "/";
    // The artifact policy differs from the plugin one in its added hosts for scripts, styles and
    // fonts. Connections, frames and forms stay closed, so those hosts can supply code and fonts
    // but the page cannot fetch from them.
    EXPECT_EQ(policy, "default-src 'none'; script-src 'unsafe-inline' " + ab +
                          " https://cdn.jsdelivr.net https://unpkg.com "
                          "https://cdnjs.cloudflare.com https://esm.sh "
                          "https://ga.jspm.io; style-src 'unsafe-inline' " +
                          ab + " https://fonts.googleapis.com; img-src " + ab +
                          " data:; font-src " + ab +
                          " https://fonts.gstatic.com; connect-src 'none'; frame-src 'none'; "
                          "form-action 'none'; base-uri "
                          "'none'");
}

TEST(PluginPaneScheme, TwoThreadsRacingForTheEntryPageGetOnePage) {
    // One run could miss the overlap, so the race is tried 20 times, each with a new store and an
    // unused nonce.
    for (int round = 0; round < 20; ++round) {
        PluginPanes store;
        PaneMount mount = put(store);
        auto [entry, query] = parts(mount);
        std::atomic<int> ready{0};
        std::atomic<int> served{0};
        // Each thread reports in and then spins until both have, so the two requests start as
        // close together as possible. Without this gate the first could finish before the second
        // began.
        auto load = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            if (serve_pane_request(store, "GET", entry, query).status == 200) served.fetch_add(1);
        };
        std::thread a(load), b(load);
        a.join();
        b.join();
        // Two pages would mean that testing the nonce and spending it are separate steps; none
        // would mean that the threads spoil it for each other.
        EXPECT_EQ(served.load(), 1) << "round " << round;
    }
}

// The split drops a fragment, leaves percent codes such as %2F undecoded for the later path check,
// and gives "/" where the address has no path. A question mark with nothing after it yields an
// empty query, not a missing one.
TEST(PluginPaneScheme, RawAddressesSplitIntoPathAndQuery) {
    struct Case {
        const char* uri;
        const char* path;
        std::optional<std::string> query;
    } cases[] = {
        {"tarvo-plugin://localhost/abc/index.html?n=1#top", "/abc/index.html", "n=1"},
        {"tarvo-plugin://localhost/abc/a%2Fb.js", "/abc/a%2Fb.js", std::nullopt},
        {"tarvo-plugin://localhost/abc/x.js?", "/abc/x.js", ""},
        {"tarvo-plugin://localhost", "/", std::nullopt},
        {"tarvo-plugin://localhost?x", "/", "x"},
    };
    for (const auto& c : cases) {
        auto [path, query] = split_pane_uri(c.uri);
        EXPECT_EQ(path, c.path) << c.uri;
        EXPECT_EQ(query, c.query) << c.uri;
    }
}
