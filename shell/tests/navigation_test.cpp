/*
 * Checks which addresses the shell's windows and frames may load, and how a page load renews the
 * native document, meaning a generation number with an optional nonce. The first four tests are
 * tables run through predicates that hold no state. The rest each build their own
 * NativeAdminState, drive it with start and finish calls or with direct issue, settle and revoke
 * calls, and read the result back through the navigation trace and the current document. The page
 * itself is replaced by two callbacks, one answering the current address and one taking a script.
 */
#include <gtest/gtest.h>

#include <span>

#include "native_document.hpp"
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

// Plugin panes are recognised in two forms, by their own scheme or by the host
// tarvo-plugin.localhost over http or https. The host has to match as a whole, or
// tarvo-plugin.localhost.evil would pass as a prefix match.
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

TEST(Navigation, FrameAllowList) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"tarvo-plugin://localhost/0123/index.html?n=1", true},
        {"TARVO-PLUGIN://LOCALHOST/x", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"tarvo-plugin://localhost:1/x", false},
        {"tarvo-plugin://u@localhost/x", false},
        {"tarvo-plugin://other/x", false},
        {"http://tarvo-plugin.localhost/x", false},
        {"https://tarvo-plugin.localhost/x", false},
        {"tarvo://localhost/", false},
        {"http://127.0.0.2:8099/", false},
        {"data:text/html,hi", false},
        {"about:blank#x", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarvo::shell::is_allowed_frame(c.url), c.allowed) << c.url;
        // The navigation handler has to give the same verdict as the predicate in each row, so a
        // change to one that misses the other fails here.
        EXPECT_EQ(tarvo::shell::on_frame_navigation_starting(c.url) == tarvo::appshell::NavigationDecision::allow,
                  c.allowed)
            << c.url;
    }
}

TEST(Navigation, PackagedOriginAndKinds) {
    using tarvo::shell::NavigationKind;
    struct Case {
        const char* label;
        // An empty optional is an address that could not be read, which classifies as unknown and
        // not as other.
        std::optional<std::string> url;
        bool packaged;
        NavigationKind kind;
    } cases[] = {
        {"main", "tarvo://localhost/", true, NavigationKind::packaged},
        {"main", "tarvo://localhost/index.html?x#y", true, NavigationKind::packaged},
        {"Main", "tarvo://localhost/", false, NavigationKind::packaged},  // the kind never asks the window
        {"main", "tarvo://localhost:1/", false, NavigationKind::other},
        {"main", "tarvo://me@localhost/", false, NavigationKind::other},
        {"main", "tarvo-plugin://localhost/x", false, NavigationKind::plugin},
        {"main", "http://TARVO-PLUGIN.localhost:80/", false, NavigationKind::plugin},
        {"main", "about:blank", false, NavigationKind::blank},
        {"main", "http://localhost:5173/", false, NavigationKind::dev},
        {"main", "https://127.0.0.1/", false, NavigationKind::dev},
        {"main", "http://[::1]:9/", false, NavigationKind::dev},
        {"main", "http://127.0.0.2:8099/", false, NavigationKind::other},
        {"main", "about:srcdoc", false, NavigationKind::other},
        {"main", std::nullopt, false, NavigationKind::unknown},
    };
    for (const auto& c : cases) {
        // Kept in a named string because the string_view passed to classify_navigation below
        // points into it.
        const std::string url = c.url.value_or("");
        if (c.url) {
            EXPECT_EQ(tarvo::shell::is_packaged_origin(c.label, url), c.packaged) << c.label << " " << url;
        }
        EXPECT_EQ(tarvo::shell::classify_navigation(c.url ? std::optional<std::string_view>(url) : std::nullopt), c.kind)
            << url;
    }
}

TEST(Navigation, TheTraceKeepsTheLastFiftyEntries) {
    using namespace tarvo::shell;
    NativeAdminState state;
    // Both callbacks succeed, so each start ends as sent and the entries differ only in number and
    // event.
    const PageAccess page{.current_url = [] { return std::optional<std::string>("tarvo://localhost/"); },
                          .evaluate = [](const std::string&) { return true; }};
    // Every load writes two entries: 60 loads leave the entries 71 to 120.
    for (int i = 0; i < 60; ++i) {
        on_navigation_started(state, "main", "tarvo://localhost/", page);
        on_navigation_finished(state, "main", "tarvo://localhost/", page);
    }
    auto trace = navigation_trace(state);
    ASSERT_EQ(trace.size(), 50u);
    // Sequence numbers go on counting when old entries drop out: 120 written, 50 kept, so the
    // first is 120 - 50 + 1 = 71. Starts take the odd numbers, which makes the oldest kept entry a
    // start.
    EXPECT_EQ(trace.front().seq, 71u);
    EXPECT_EQ(trace.back().seq, 120u);
    EXPECT_EQ(trace.front().event, "started");
    // A finished entry has no outcome, and the encoder leaves the key out instead of writing null.
    EXPECT_EQ(encode_navigation_trace(std::span(trace).last(2)),
              R"([{"seq":119,"event":"started","window":"main","destination":"packaged","current":"packaged","outcome":"sent"},)"
              R"({"seq":120,"event":"finished","window":"main","destination":"packaged","current":"packaged"}])");
}

// A nonce survives a load start only when the main window heads for a packaged page, the current
// page is readable and packaged too, and the script was taken. Failing any of these, the document
// still moves to the next generation but without a nonce, so the earlier one cannot live on.
TEST(Navigation, ALoadStartRenewsOrWithdrawsTheDocument) {
    using namespace tarvo::shell;
    struct Case {
        const char* what;
        const char* label;
        const char* destination;
        std::optional<std::string> current;
        bool evaluates;
        const char* outcome;
        // Rows without a challenge expect unknown even though current_url would answer a packaged
        // address: the current page is not reported for them.
        const char* current_kind;
        bool nonce_after;
    } cases[] = {
        {"a packaged page in a packaged page", "main", "tarvo://localhost/", "tarvo://localhost/x", true, "sent", "packaged", true},
        {"the script was not taken", "main", "tarvo://localhost/", "tarvo://localhost/", false, "discarded_eval", "packaged", false},
        {"the current address is unreadable", "main", "tarvo://localhost/", std::nullopt, true, "discarded_current", "unknown", false},
        {"the current page is a blank one", "main", "tarvo://localhost/", "about:blank", true, "discarded_current", "blank", false},
        {"another destination", "main", "about:blank", "tarvo://localhost/", true, "no_challenge", "unknown", false},
        {"another window", "other", "tarvo://localhost/", "tarvo://localhost/", true, "no_challenge", "unknown", false},
    };
    for (const auto& c : cases) {
        // Fresh for each row, since the checks below count on generation 1 and a single trace
        // entry.
        NativeAdminState state;
        std::string evaluated;
        const PageAccess page{.current_url = [&] { return c.current; },
                              .evaluate = [&](const std::string& script) {
                                  evaluated = script;
                                  return c.evaluates;
                              }};
        on_navigation_started(state, c.label, c.destination, page);
        auto trace = navigation_trace(state);
        ASSERT_EQ(trace.size(), 1u) << c.what;
        EXPECT_EQ(trace[0].outcome.value_or(""), c.outcome) << c.what;
        EXPECT_EQ(trace[0].current, c.current_kind) << c.what;
        EXPECT_EQ(trace[0].window, std::string(c.label) == "main" ? "main" : "other") << c.what;
        NativeDocument doc = current_native_document(state);
        EXPECT_EQ(doc.generation, 1u) << c.what;
        EXPECT_TRUE(doc.pending) << c.what;
        EXPECT_EQ(doc.nonce.has_value(), c.nonce_after) << c.what;
        if (c.nonce_after) {
            EXPECT_EQ(doc.nonce->size(), 64u);
            EXPECT_EQ(doc.nonce->find_first_not_of("0123456789abcdef"), std::string::npos);
            // The page must receive the very nonce and generation that the state now holds; a
            // mismatch would leave the two sides with different documents.
            EXPECT_EQ(evaluated, native_document_script(IssuedDocument{*doc.nonce, 1}));
        }
        // Finishing the load clears the pending flag whether or not a nonce was granted.
        on_navigation_finished(state, c.label, c.destination, page);
        EXPECT_FALSE(current_native_document(state).pending) << c.what;
    }
}

TEST(Navigation, NativeDocumentGenerationsAndRevocations) {
    using namespace tarvo::shell;
    NativeAdminState state;
    auto first = issue_native_document(state);
    ASSERT_TRUE(first.has_value());
    settle_native_document(state);
    auto second = issue_native_document(state);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->generation, 2u);
    // A revocation that expects the first document leaves the second alone.
    revoke_current_native_document(state, *first);
    EXPECT_EQ(current_native_document(state).nonce, second->nonce);
    revoke_current_native_document(state, *second);
    EXPECT_FALSE(current_native_document(state).nonce.has_value());
    // Revoking removes the nonce but never winds the generation back, which is why the failed draw
    // below lands on 3.
    EXPECT_EQ(current_native_document(state).generation, 2u);

    // A failed draw publishes the next generation without a nonce.
    EXPECT_FALSE(issue_native_document(state, [] {
                     return std::expected<std::string, std::string>(std::unexpected("the system random source failed"));
                 }).has_value());
    EXPECT_EQ(current_native_document(state).generation, 3u);

    // At 2^53 the generation still advances but carries no nonce, and the load says so.
    state.relay.document.generation = kMaxDocumentGeneration - 1;
    const PageAccess page{.current_url = [] { return std::optional<std::string>("tarvo://localhost/"); },
                          .evaluate = [](const std::string&) { return true; }};
    on_navigation_started(state, "main", "tarvo://localhost/", page);
    EXPECT_EQ(current_native_document(state).generation, kMaxDocumentGeneration);
    EXPECT_FALSE(current_native_document(state).nonce.has_value());
    // The page callbacks both succeed here, so the outcome comes from the exhausted generation and
    // not from the page.
    EXPECT_EQ(navigation_trace(state).back().outcome, "no_challenge");

    // The script replaces only an older document: with generation 7, a page holding 6 is updated
    // and one holding 7 or 8 is left alone. The property has to stay configurable, or the next
    // defineProperty with a new value would throw; the frozen value keeps page code from editing
    // its fields.
    EXPECT_EQ(native_document_script(IssuedDocument{"ab", 7}),
              "(() => { const old = window.__TARVO_NATIVE_DOCUMENT__; if (!old || old.generation < 7) "
              "Object.defineProperty(window, '__TARVO_NATIVE_DOCUMENT__', { value: Object.freeze({ generation: 7, "
              "nonce: 'ab' }), configurable: true }); })()");
}
