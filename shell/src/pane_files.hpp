#pragma once
// The file sets that plugin panes and artifact pages are mounted from: the path rule, the
// content type of each allowed extension, strict base64, and the check of a whole set against
// its kind's limits. Nothing here touches disk. Pure functions; any thread.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command_records.hpp"

namespace tarvo::shell {

// One accepted file: its decoded bytes and the content type it is served with.
struct PaneFile {
    std::string bytes;
    std::string_view content_type;
};

// An accepted set, by path exactly as sent.
using PaneFiles = std::unordered_map<std::string, PaneFile>;

inline constexpr std::size_t kMaxPaneFiles = 200;
inline constexpr std::size_t kPluginPaneBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kArtifactBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kPluginPaneLabel = "a plugin pane";
inline constexpr std::string_view kArtifactLabel = "an artifact";

inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kScriptType = "text/javascript; charset=utf-8";
inline constexpr std::string_view kSvgType = "image/svg+xml";

// True when `path` is 1 to 512 bytes, holds no backslash and no control character (below
// U+0020, or U+007F to U+009F), and no segment between slashes is empty, "." or "..".
bool check_pane_path(std::string_view path);

// The content type for the extension of the path's last segment (the text after its last
// "."), compared without regard to ASCII case; none for an extension outside the table.
std::optional<std::string_view> pane_content_type(std::string_view path);

// Standard base64 (A-Z a-z 0-9 + /, "=" padding only at the end, length a multiple of four,
// no white space); none for anything else. Empty text is empty bytes.
std::optional<std::string> decode_base64_strict(std::string_view text);

// Checks every file of a set in order and answers the accepted map, or the first failure's
// text. `limit` bounds the decoded bytes of all files together; `label` names the kind.
std::expected<PaneFiles, std::string> validate_file_set(const std::vector<BundleFile>& files,
                                                        std::size_t limit, std::string_view label);

}  // namespace tarvo::shell
