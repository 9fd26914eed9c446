/*
 * Turns an artifact's files into a registered pane whose page loads the bridge script.
 * artifact_pane_put validates the files, draws a token, puts a script tag carrying that token into
 * the page and adds the script itself as one more file. insertion_point looks for a place ahead of
 * the page's own scripts, so that the bridge is loaded before they run.
 */
#include "artifactpane.hpp"

#include <optional>

#include "pane_bridge_source.hpp"
#include "text.hpp"

namespace tarvo::shell {
namespace {

// The scan for tags looks at the first 65536 bytes only, which bounds the work on a large page.
constexpr std::size_t kTagWindow = 64 * 1024;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, so `word` must be given in lower case. Text too short for the word is no
// match.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_lower(text[at + i]) != word[i]) return false;
    return true;
}

bool is_tag_end(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

// True when the window holds "<" + `name` at `at`, followed by a byte that ends a tag name.
bool tag_at(std::string_view window, std::size_t at, std::string_view name) {
    // The byte after the name must exist and end it, otherwise `<header>` would pass for `<head>`.
    const std::size_t after = at + 1 + name.size();
    return after < window.size() && starts_with_ci(window, at + 1, name) &&
           is_tag_end(window[after]);
}

// Where the tag goes, found by the scan of the window described above.
std::size_t insertion_point(std::string_view page) {
    const std::string_view window = page.substr(0, std::min(page.size(), kTagWindow));
    std::optional<std::size_t> after_html;
    for (std::size_t i = window.find('<'); i != std::string_view::npos; i = window.find('<', i)) {
        const std::size_t left = window.size() - i;
        if (starts_with_ci(window, i, "<!--")) {
            // A whole comment takes at least 7 bytes, `<!--` and `-->`. Tags inside it are
            // skipped, and an unclosed one ends the scan.
            const std::size_t close = left < 7 ? std::string_view::npos : window.find("-->", i + 4);
            if (close == std::string_view::npos) break;
            i = close + 3;
            continue;
        }
        if (left < 5) {
            ++i;
            continue;
        }
        // Going past either tag would place the bridge after content or a script, so the scan
        // stops and a fallback decides.
        if (tag_at(window, i, "body") || tag_at(window, i, "script")) break;
        if (tag_at(window, i, "head")) {
            const std::size_t close = window.find('>', i);
            if (close == std::string_view::npos) break;
            return close + 1;
        }
        // Kept as second choice while the scan goes on: in `<html><head>` this stores 6, then the
        // head tag returns 12.
        if (!after_html && tag_at(window, i, "html")) {
            if (const std::size_t close = window.find('>', i); close != std::string_view::npos)
                after_html = close + 1;
        }
        ++i;
    }
    if (after_html) return *after_html;
    // Without a usable tag the place is after the doctype, or else at the start but behind a
    // byte-order mark, which must stay first.
    std::size_t at = page.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const std::size_t after_mark = at;
    while (at < page.size() && (page[at] == '\t' || page[at] == '\n' || page[at] == '\f' ||
                                page[at] == '\r' || page[at] == ' '))
        ++at;
    if (page.size() - at >= 9 && starts_with_ci(page, at, "<!doctype")) {
        if (const std::size_t close = page.find('>', at); close != std::string_view::npos)
            return close + 1;
    }
    return after_mark;
}

}  // namespace

const std::string& pane_bridge_script() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::string script(generated::kPaneBridgeSource);
    return script;
}

std::string inject_bridge_tag(std::string_view page, std::string_view pane_id) {
    const std::string tag = "<script src=\"" + kPluginOriginBase + std::string(pane_id) + "/" +
                            std::string(kBridgeScriptPath) + "\"></script>";
    const std::size_t at = insertion_point(page);
    std::string out;
    out.reserve(page.size() + tag.size());
    out.append(page.substr(0, at));
    out.append(tag);
    out.append(page.substr(at));
    return out;
}

std::expected<PaneMount, std::string> artifact_pane_put(PluginPanes& store,
                                                        const std::vector<BundleFile>& files,
                                                        const std::string& document,
                                                        const TokenSource& draw) {
    auto accepted = validate_file_set(files, kArtifactBytes, kArtifactLabel);
    if (!accepted) return std::unexpected(accepted.error());
    auto token = draw();
    if (!token) return std::unexpected(token.error());
    auto page = accepted->find(document);
    if (page == accepted->end() || page->second.content_type != kHtmlType)
        return std::unexpected("the artifact has no page " +
                               conn::quoted(document, conn::QuoteForm::printable));
    // A page in UTF-16 is kept as it is: the tag would not be text in its encoding.
    const std::string& bytes = page->second.bytes;
    const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    // `bytes` refers to the string being replaced; this works because inject_bridge_tag returns a
    // new string before the assignment. The line after it overwrites any supplied file at the
    // bridge's path.
    if (!utf16) page->second.bytes = inject_bridge_tag(bytes, *token);
    (*accepted)[std::string(kBridgeScriptPath)] = PaneFile{pane_bridge_script(), kScriptType};
    // The token is moved only here, after the tag has used it, so the page and the registration
    // carry the same one.
    return register_pane(store, std::move(*token), std::move(*accepted), document, true);
}

}  // namespace tarvo::shell
