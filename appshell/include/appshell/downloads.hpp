#pragma once
// Downloads a page starts: the shell keeps only a download of the app's own object URLs from the
// main window, saves it into the download folder under a name it never overwrites, and reports
// the end to a hook.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo::appshell {

// How a kept download ended: the file's name, the folder it went to, and whether it was written.
struct DownloadResult {
    std::string name;
    std::string folder;
    bool saved = false;
};

// Whether a download of `uri` started by the window `window_label` is kept: only a "blob:" URL
// of the app's origin (`<scheme>://localhost`) from the window "main".
bool download_allowed(std::string_view uri, std::string_view window_label, std::string_view app_scheme);

// The suggested name reduced to a plain base name: no folders, no control characters, no
// leading dots or blanks, at most 200 bytes on a character boundary; "download" when nothing is left.
std::string clean_download_name(std::string_view suggested);

// `name` in `folder`, or "stem (2).ext", "stem (3).ext", ... for the first that `taken` says
// is free.
std::filesystem::path unused_download_path(const std::filesystem::path& folder, const std::string& name,
                                           const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace tarvo::appshell
