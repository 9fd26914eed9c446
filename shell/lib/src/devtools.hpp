#pragma once
// The developer-tools flag and its file "devtools.json" in the configuration folder.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell {

// Whether the developer tools of a window may be opened. Read and set from any thread
// without a lock.
class DevtoolsFlag {
public:
    explicit DevtoolsFlag(bool enabled) : enabled_(enabled) {}
    bool enabled() const { return enabled_.load(); }
    void set(bool enabled) { enabled_.store(enabled); }

private:
    std::atomic<bool> enabled_;
};

inline constexpr std::string_view devtools_file_name = "devtools.json";

// The application's configuration folder: the configuration home joined with
// "app.mube.tarvo".
std::expected<std::filesystem::path, std::string> configuration_folder();

// The `enabled` value of a DevtoolsPref text: optional white space, one JSON object holding
// `enabled` exactly once with a boolean value (other members skipped whatever their values),
// then only white space. None when the text is no DevtoolsPref.
std::optional<bool> parse_devtools_pref(std::string_view text);

// The flag at start-up from "devtools.json" in `folder`: true when the file cannot be read or
// is no DevtoolsPref, else its `enabled` value.
bool read_devtools_flag(const std::filesystem::path& folder);
// The same in the configuration folder; true when that folder cannot be resolved.
bool read_devtools_flag();

// Creates `folder` when needed and writes "devtools.json" in it as {"enabled":<value>}. The
// file is written to a new sibling, flushed to the disk and renamed into place; the folder is
// flushed after the rename. A failure leaves no sibling behind.
std::expected<void, std::string> save_devtools_preference(const std::filesystem::path& folder,
                                                          bool enabled);
// The same in the configuration folder.
std::expected<void, std::string> save_devtools_preference(bool enabled);

using DevtoolsStep = std::function<std::expected<void, std::string>(bool enabled)>;

// The `set_devtools_enabled` command: the flag takes the value at once, the preference is saved
// and the web view's own setting applied, even when the save failed, so the running window
// behaves as asked. Answers the save's error first, else the web view's refusal.
std::expected<void, std::string> set_devtools_enabled(DevtoolsFlag* flag, bool enabled,
                                                      const DevtoolsStep& save,
                                                      const DevtoolsStep& apply_to_web_view);

}  // namespace tarvo::shell
