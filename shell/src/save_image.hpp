#pragma once
// The save-image command: the page hands over an image's bytes with a suggested name and its
// media type; the shell shows the system's save dialog and writes the bytes to the file the
// person chose there. No path ever comes from the page.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/app.hpp"

namespace tarvo::shell {

inline constexpr std::size_t kMaxImageBytes = 64u * 1024 * 1024;

// Undoes the percent-encoding of the `name` header ("%" and two hexadecimal digits per byte;
// "+" stays "+"). None when a "%" is not followed by two hexadecimal digits or the bytes are
// not UTF-8. Any thread.
std::optional<std::string> decode_image_name(std::string_view encoded);

// The extensions for an image media type (white space trimmed, ASCII letters lower-cased,
// parameters not removed), the first one preferred; none for a type that cannot be saved.
std::optional<std::vector<std::string>> image_extensions_for_mime(std::string_view mime);

// The file name proposed in the dialog: the last path component, trimmed, leading dots
// removed, "image" when nothing is left, and the type's first extension appended unless it
// already ends in one of the type's extensions.
std::string suggested_image_file_name(std::string_view name,
                                      const std::vector<std::string>& extensions);

// What the save dialog is asked to show.
struct ImageSaveDialogRequest {
    std::string owner_label;  // the calling window
    std::string title;
    std::string suggested_name;
    std::string filter_name;
    std::vector<std::string> extensions;
};
// Shows the dialog on the main thread and answers the chosen file (a path or a URL), or none
// when the person closed it without choosing.
using ImageSaveDialog =
    std::function<std::optional<std::string>(appshell::App&, const ImageSaveDialogRequest&)>;

// Shared state: the dialog in use, chosen at start-up. Without it the system's dialog is used.
struct SaveImageDialog {
    ImageSaveDialog show;
};

// The system's save dialog.
ImageSaveDialog system_image_save_dialog();

// The dialog's answer as a local path: a file URL is converted, an absolute path is taken as
// it is; anything else fails with "the save dialog did not return a file path".
std::expected<std::filesystem::path, std::string> local_path_of_dialog_answer(
    const std::string& answer);

// Checks the chosen path and writes the bytes there: to a temporary sibling first, flushed to
// disk and renamed over the chosen file, so that a failed write leaves any file that was there
// as it was. Any thread.
std::expected<void, std::string> write_image_file(const std::filesystem::path& path,
                                                  std::span<const std::byte> bytes);

// The blocking job: shows the dialog (posted to the main thread, waited for here) and writes
// the file. Answers true when the person cancelled, false when the file was written. Runs on a
// thread of the blocking pool, never on the main thread.
std::expected<bool, std::string> pick_and_write_image(appshell::App& app,
                                                      const appshell::WindowRef& window,
                                                      const std::string& suggested_name,
                                                      const std::vector<std::string>& extensions,
                                                      std::span<const std::byte> bytes);

// A checked request, ready for the dialog.
struct ImageSaveRequest {
    std::string suggested_name;
    std::vector<std::string> extensions;
};
// The command's checks of the raw call, in order: raw bytes, name, media type, size.
std::expected<ImageSaveRequest, std::string> check_image_save_request(
    const std::optional<appshell::RawBody>& raw);

// The command: runs the checks, then the dialog and the write as one job on the blocking pool,
// and answers "saved" or "cancelled", or rejects with a text. Never blocks the calling thread.
void save_image(appshell::App& app, appshell::Invocation call);

}  // namespace tarvo::shell
