/*
 * Classifies addresses and drives the administrator document through each load of the main web
 * view. A started load withdraws the earlier document script, then either clears the document or
 * issues a new one and hands its script to the web view; a finished load settles it. Both steps
 * leave a record in a bounded trace that has its own mutex, apart from the relay's. The address
 * checks work on parsed URLs, so an address that does not parse belongs to no origin.
 */
#include "navigation.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>

#include "native_document.hpp"

namespace tarvo::shell {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can give.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Scheme and host of a parsed URL without port or credentials, letter case kept; none for
// anything else.
struct PlainOrigin {
    std::string scheme;
    std::string host;
};
std::optional<PlainOrigin> plain_origin(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || parsed->has_userinfo() || parsed->has_port()) return std::nullopt;
    // Copied into strings because the parsed view only points into `url`. The host keeps its
    // percent escapes, so an escaped spelling of "localhost" does not compare equal.
    return PlainOrigin{std::string(parsed->scheme()), std::string(parsed->encoded_host())};
}

std::string_view outcome_name(NavigationOutcome outcome) {
    switch (outcome) {
        case NavigationOutcome::no_challenge:
            return "no_challenge";
        case NavigationOutcome::sent:
            return "sent";
        case NavigationOutcome::discarded_current:
            return "discarded_current";
        case NavigationOutcome::discarded_eval:
            return "discarded_eval";
    }
    return "no_challenge";
}

// The kind of page the web view shows now; a missing reader and an unreadable address both give
// `unknown`.
NavigationKind current_kind(const PageAccess& page) {
    auto current = page.current_url ? page.current_url() : std::nullopt;
    return current ? classify_navigation(*current) : NavigationKind::unknown;
}

}  // namespace

std::string app_origin_url() { return std::string(kAppOrigin) + "/"; }

bool is_allowed_navigation(std::string_view url) {
    if (url == "about:blank") return true;
    if (lower(url.substr(0, 5)) == "blob:") {
        std::string_view inner = url.substr(5);
        if (lower(inner.substr(0, 5)) == "blob:") return false;
        return is_allowed_navigation(inner);
    }
    auto origin = plain_origin(url);
    return origin && lower(origin->scheme) == kAppScheme && lower(origin->host) == "localhost";
}

bool is_allowed_frame(std::string_view url) {
    if (url == "about:blank" || url == "about:srcdoc") return true;
    auto origin = plain_origin(url);
    return origin && lower(origin->scheme) == kPluginScheme && lower(origin->host) == "localhost";
}

bool is_plugin_pane_origin(std::string_view url) {
    // Parsed directly and not through plain_origin, so an address with a port or credentials still
    // counts as a plugin pane.
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    std::string scheme = lower(parsed->scheme());
    if (scheme == kPluginScheme) return true;
    if (scheme != "http" && scheme != "https") return false;
    return lower(parsed->encoded_host()) == "tarvo-plugin.localhost";
}

bool is_packaged_origin(std::string_view window_label, std::string_view url) {
    if (window_label != "main") return false;
    auto origin = plain_origin(url);
    return origin && lower(origin->scheme) == kAppScheme && origin->host == "localhost";
}

NavigationKind classify_navigation(std::optional<std::string_view> url) {
    if (!url) return NavigationKind::unknown;
    // The label is fixed to "main" so that the address alone decides the kind, whichever window it
    // came from.
    if (is_packaged_origin("main", *url)) return NavigationKind::packaged;
    if (is_plugin_pane_origin(*url)) return NavigationKind::plugin;
    if (*url == "about:blank") return NavigationKind::blank;
    if (auto parsed = boost::urls::parse_uri(*url)) {
        const std::string scheme = lower(parsed->scheme());
        const std::string host = lower(parsed->encoded_host());
        if ((scheme == "http" || scheme == "https") &&
            (host == "localhost" || host == "127.0.0.1" || host == "[::1]"))
            return NavigationKind::dev;
    }
    return NavigationKind::other;
}

std::string_view navigation_kind_name(NavigationKind kind) {
    switch (kind) {
        case NavigationKind::packaged:
            return "packaged";
        case NavigationKind::plugin:
            return "plugin";
        case NavigationKind::blank:
            return "blank";
        case NavigationKind::dev:
            return "dev";
        case NavigationKind::other:
            return "other";
        case NavigationKind::unknown:
            return "unknown";
    }
    return "unknown";
}

void record_navigation(NativeAdminState& state, NavigationEvent event,
                       std::string_view window_label, NavigationKind destination,
                       NavigationKind current, std::optional<NavigationOutcome> outcome) {
    NavigationTrace& trace = state.trace;
    std::lock_guard lock(trace.mutex);
    const std::uint64_t seq = ++trace.last_seq;
    // Makes room before appending, so the size never passes the limit. Sequence numbers go on
    // counting: after 60 events on a fresh trace the last 50 remain, and the missing numbers show
    // that older ones were dropped.
    if (trace.entries.size() >= kNavigationTraceSize) trace.entries.pop_front();
    // The record holds kinds and a main-window flag, not the addresses or the label themselves.
    trace.entries.push_back(
        NavigationTraceRecord{seq, event, window_label == "main", destination, current, outcome});
}

std::vector<NavigationTraceEntry> navigation_trace(NativeAdminState& state) {
    std::lock_guard lock(state.trace.mutex);
    std::vector<NavigationTraceEntry> out;
    out.reserve(state.trace.entries.size());
    for (const auto& e : state.trace.entries) {
        NavigationTraceEntry entry;
        entry.seq = e.seq;
        entry.event = e.event == NavigationEvent::started ? "started" : "finished";
        entry.window = e.main_window ? "main" : "other";
        entry.destination = navigation_kind_name(e.destination);
        entry.current = navigation_kind_name(e.current);
        // Finished events carry no outcome, so the field stays unset for them.
        if (e.outcome) entry.outcome = std::string(outcome_name(*e.outcome));
        out.push_back(std::move(entry));
    }
    return out;
}

void on_navigation_started(NativeAdminState& state, std::string_view window_label,
                           std::string_view destination, const PageAccess& page) {
    const NavigationKind to = classify_navigation(destination);
    // Comes before every other step, so that a script left from an earlier load cannot run in the
    // page now opening, even when this load gets no document.
    if (page.withdraw) page.withdraw();
    if (!is_packaged_origin(window_label, destination)) {
        // Leaving the packaged origin also publishes a document, one without a nonce, which ends
        // the relayed connections of the page before.
        clear_native_document(state);
        record_navigation(state, NavigationEvent::started, window_label, to,
                          NavigationKind::unknown, NavigationOutcome::no_challenge);
        return;
    }
    auto issued = issue_native_document(state);
    if (!issued) {
        record_navigation(state, NavigationEvent::started, window_label, to,
                          NavigationKind::unknown, NavigationOutcome::no_challenge);
        return;
    }
    // Read after the document is issued, to check that the web view is on the packaged origin
    // before the script is handed over. An unreadable address counts as a failed check.
    auto current = page.current_url ? page.current_url() : std::nullopt;
    const NavigationKind now = current ? classify_navigation(*current) : NavigationKind::unknown;
    NavigationOutcome outcome = NavigationOutcome::sent;
    if (!current || !is_packaged_origin(window_label, *current)) {
        // Revokes only the document issued above; if another load has replaced it meanwhile, the
        // newer one stays.
        revoke_current_native_document(state, *issued);
        outcome = NavigationOutcome::discarded_current;
    } else if (!page.evaluate || !page.evaluate(native_document_script(*issued))) {
        revoke_current_native_document(state, *issued);
        // The script was not taken, so the slot is emptied again as well; a page must not receive
        // a nonce that is already revoked.
        if (page.withdraw) page.withdraw();
        outcome = NavigationOutcome::discarded_eval;
    }
    record_navigation(state, NavigationEvent::started, window_label, to, now, outcome);
}

void on_navigation_finished(NativeAdminState& state, std::string_view window_label,
                            std::string_view loaded, const PageAccess& page) {
    // From here authorize_document can accept the nonce that the start of this load issued.
    settle_native_document(state);
    record_navigation(state, NavigationEvent::finished, window_label, classify_navigation(loaded),
                      current_kind(page), std::nullopt);
}

void on_main_page_load(appshell::App& app, const appshell::WindowRef& window,
                       const std::string& url, appshell::PageLoad event) {
    auto state = app.try_state<NativeAdminState>();
    if (!state) return;
    // The web view gives a page's scripts their document only once the load commits, so the
    // document script runs at the start of the packaged page this load opens, before its own.
    const std::string packaged = app_origin_url() + "*";
    // The lambdas hold references to `window` and `packaged`, so this object must not outlive the
    // call; both handlers below use it before returning.
    PageAccess page{
        .current_url = [&app, label = window.label] { return app.webview_url(label); },
        .evaluate =
            [&window, &packaged](const std::string& script) {
                return window.set_document_script(script, packaged).has_value();
            },
        .withdraw = [&window, &packaged] { (void)window.set_document_script("", packaged); },
    };
    if (event == appshell::PageLoad::started) {
        on_navigation_started(*state, window.label, url, page);
        return;
    }
    on_navigation_finished(*state, window.label, url, page);
    // The frame guard keeps plugin pages out of the top document; should one have loaded
    // there all the same, the window goes back to the app.
    if (is_plugin_pane_origin(url)) (void)window.load_url(app_origin_url());
}

appshell::NavigationDecision on_frame_navigation_starting(const std::string& url) {
    return is_allowed_frame(url) ? appshell::NavigationDecision::allow
                                 : appshell::NavigationDecision::cancel;
}

void install_frame_navigation_guard(appshell::WindowHooks& hooks) {
    hooks.on_frame_navigation = on_frame_navigation_starting;
}

void refuse_new_window(const std::string&) {}

}  // namespace tarvo::shell
