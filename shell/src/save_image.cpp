/*
 * Saves image bytes sent by a page to a file the person picks. save_image checks the request on
 * the calling thread and hands a job to the blocking pool; the job has the dialog shown on the
 * main thread, waits for the answer, turns it into a local path and writes the file. Writing goes
 * to a temporary file that is renamed over the target, so a failure before the rename leaves an
 * existing image as it was. The page hears "saved", "cancelled" or a rejection text through the
 * responder.
 */
#include "save_image.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "appshell/save_dialog.hpp"
#include "percent_codec.hpp"
#include "runtime.hpp"

namespace tarvo::shell {
namespace {

// The chosen name may end in any of these, whatever type the image was sent as; the bytes are
// written unchanged, not converted.
constexpr std::array<std::string_view, 6> kAcceptedExtensions{"png", "jpg",  "jpeg",
                                                              "gif", "webp", "bmp"};

struct ImageType {
    std::string_view mime;
    std::vector<std::string> extensions;
};
// The first extension of a row matters: suggested_image_file_name appends it, so "photo" sent as
// image/jpeg becomes "photo.jpg".
const std::vector<ImageType>& image_types() {
    static const std::vector<ImageType> types{
        {"image/png", {"png"}}, {"image/jpeg", {"jpg", "jpeg"}}, {"image/jpg", {"jpg", "jpeg"}},
        {"image/gif", {"gif"}}, {"image/webp", {"webp"}},        {"image/bmp", {"bmp"}},
    };
    return types;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool valid_utf8(std::string_view text) {
    return g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr);
}

// Removes Unicode white space at both ends of a UTF-8 text (invalid bytes are kept).
std::string_view trim_space(std::string_view text) {
    // Sets length only for a valid character. GLib returns (gunichar)-1 for an invalid sequence
    // and -2 for one that is cut short; both count as not being space, which ends the trimming.
    auto space_at = [&](std::size_t at, std::size_t& length) {
        const char* p = text.data() + at;
        gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(text.size() - at));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
        length = static_cast<std::size_t>(g_utf8_next_char(p) - p);
        return g_unichar_isspace(c) != FALSE;
    };
    std::size_t length = 0;
    while (!text.empty() && space_at(0, length)) text.remove_prefix(length);
    while (!text.empty()) {
        // Steps back over continuation bytes to the start of the last character: U+3000 is E3 80
        // 80, so start moves two bytes left.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // The character must reach the end of the text. With a space followed by a stray 0x80,
        // start lands on the space with length 1, and removing one byte would cut the stray byte
        // instead.
        if (!space_at(start, length) || start + length != text.size()) break;
        text.remove_suffix(length);
    }
    return text;
}

// The part after the last "." of a file name, that dot not being its first character.
std::optional<std::string_view> extension_of(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

// A header counts only when every byte is a tab or printable ASCII.
std::optional<std::string> header(const appshell::RawBody& raw, const std::string& key) {
    auto it = raw.headers.find(key);
    if (it == raw.headers.end()) return std::nullopt;
    for (unsigned char c : it->second)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    return it->second;
}

std::string write_error(int error) {
    return "could not write the image: " + std::error_code(error, std::system_category()).message();
}

// The permissions a new file gets: 0666 less the process's umask, read without changing it.
mode_t new_file_mode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Umask:")) continue;
        try {
            // The value is octal: "0022" gives 0666 & ~022 = 0644. stoul skips the white space
            // before the digits and throws if there are none, which leads to the fallback below.
            return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        } catch (const std::exception&) {
            break;
        }
    }
    return 0644;
}

bool write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked: if 4 of 10 are taken, the next pass offers the
        // remaining 6.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> decode_image_name(std::string_view encoded) {
    return percent_decode_utf8(encoded);
}

std::optional<std::vector<std::string>> image_extensions_for_mime(std::string_view mime) {
    // The match is on the whole text: " IMAGE/PNG" finds its row, but "image/png; q=1" finds none.
    const std::string key = ascii_lower(trim_space(mime));
    for (const auto& type : image_types())
        if (type.mime == key) return type.extensions;
    return std::nullopt;
}

std::string suggested_image_file_name(std::string_view name,
                                      const std::vector<std::string>& extensions) {
    // Both separators count, so "C:\pics\cat.png" is reduced to "cat.png".
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    name = trim_space(name);
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    std::string result = name.empty() ? std::string("image") : std::string(name);
    // For image/png, "cat.PNG" stays as it is and "cat.txt" becomes "cat.txt.png". ".png" has
    // already lost its dot, so it has no extension left and becomes "png.png".
    if (auto ext = extension_of(result)) {
        const std::string lower = ascii_lower(*ext);
        for (const auto& e : extensions)
            if (e == lower) return result;
    }
    if (extensions.empty()) return result;
    return result + "." + extensions.front();
}

std::expected<std::filesystem::path, std::string> local_path_of_dialog_answer(
    const std::string& answer) {
    if (!answer.empty() && answer.front() == '/') return std::filesystem::path(answer);
    gchar* host = nullptr;
    if (gchar* file = g_filename_from_uri(answer.c_str(), &host, nullptr)) {
        // A file URL on another host names no local file.
        const bool local =
            host == nullptr || *host == '\0' || std::string_view(host) == "localhost";
        // Copied before the frees: GLib hands over ownership of both strings, and g_free accepts a
        // null host.
        std::filesystem::path path(file);
        g_free(file);
        g_free(host);
        if (local) return path;
    }
    return std::unexpected(std::string("the save dialog did not return a file path"));
}

std::expected<void, std::string> write_image_file(const std::filesystem::path& chosen,
                                                  std::span<const std::byte> bytes) {
    if (bytes.empty()) return std::unexpected(std::string("there is no image to save"));
    if (bytes.size() > kMaxImageBytes)
        return std::unexpected(std::string("the image is too large to save"));
    const std::string file_name = chosen.filename().string();
    auto ext = extension_of(file_name);
    bool accepted = false;
    if (ext && valid_utf8(*ext)) {
        const std::string lower = ascii_lower(*ext);
        for (auto e : kAcceptedExtensions) accepted = accepted || e == lower;
    }
    if (!accepted)
        return std::unexpected(
            std::string("the file name must end in an image extension such as .png"));
    std::error_code ec;
    if (std::filesystem::is_directory(chosen, ec))
        return std::unexpected(std::string("the chosen file is a folder"));

    // A link is written through: the file it names is replaced, the link stays.
    std::filesystem::path target = chosen;
    // rename replaces the name it is given, so using the link's own name would put a regular file
    // in the link's place. If resolving fails, the chosen path is kept.
    if (std::filesystem::is_symlink(chosen, ec)) {
        auto resolved = std::filesystem::weakly_canonical(chosen, ec);
        if (!ec) target = resolved;
    }
    mode_t mode = new_file_mode();
    struct stat existing {};
    // The rename brings in a new file, so the old one's permission bits are carried over by hand:
    // a 0600 image stays 0600.
    if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // In the target's own folder, because rename cannot cross file systems. "cat.png" gives
    // ".cat.png.XXXXXX", and mkstemp overwrites the six X in temp with the real name.
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::unexpected(write_error(errno));
    // The error is passed as a value, so errno is read before close and unlink can change it.
    auto fail = [&](int error) -> std::expected<void, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(write_error(error));
    };
    // mkstemp creates the file as 0600. fchmod ignores the umask, which is why new_file_mode
    // subtracts it.
    if (::fchmod(fd, mode) != 0) return fail(errno);
    if (!write_all(fd, bytes)) return fail(errno);
    // Must come before the rename; otherwise a crash could leave the final name pointing at data
    // that had not reached the disk.
    if (::fsync(fd) != 0) return fail(errno);
    int closed = ::close(fd);
    // Marks the descriptor as gone, so that fail does not close it a second time after an
    // unsuccessful close or rename.
    fd = -1;
    if (closed != 0) return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    return {};
}

ImageSaveDialog system_image_save_dialog() {
    return [](appshell::App& app, const ImageSaveDialogRequest& request) {
        return appshell::show_save_dialog(
            app, request.owner_label,
            appshell::SaveDialogOptions{.title = request.title,
                                        .suggested_name = request.suggested_name,
                                        .filter_name = request.filter_name,
                                        .extensions = request.extensions});
    };
}

std::expected<bool, std::string> pick_and_write_image(appshell::App& app,
                                                      const appshell::WindowRef& window,
                                                      const std::string& suggested_name,
                                                      const std::vector<std::string>& extensions,
                                                      std::span<const std::byte> bytes) {
    // An app state of type SaveImageDialog with its show function set takes the place of the
    // system dialog.
    ImageSaveDialog show;
    if (auto chosen = app.try_state<SaveImageDialog>(); chosen && chosen->show) show = chosen->show;
    if (!show) show = system_image_save_dialog();
    const ImageSaveDialogRequest request{.owner_label = window.label,
                                         .title = "Save image",
                                         .suggested_name = suggested_name,
                                         .filter_name = "Image",
                                         .extensions = extensions};
    // The dialog belongs to the main thread; this job waits for the person there.
    std::promise<std::optional<std::string>> answered;
    auto answer = answered.get_future();
    // The callback refers to this function's locals, which stay alive because get() blocks until
    // the promise is set. Run this on a worker: if it blocked the main thread, the posted callback
    // could not run.
    appshell::post_main([&] {
        try {
            answered.set_value(show(app, request));
        } catch (...) {
            // Without this the worker would wait forever. get() throws the exception again there,
            // and the job in save_image turns a std::exception into a rejection.
            answered.set_exception(std::current_exception());
        }
    });
    std::optional<std::string> chosen = answer.get();
    // True stands for a cancelled dialog, false for a written file.
    if (!chosen) return true;
    auto path = local_path_of_dialog_answer(*chosen);
    if (!path) return std::unexpected(path.error());
    if (auto written = write_image_file(*path, bytes); !written)
        return std::unexpected(written.error());
    return false;
}

std::expected<ImageSaveRequest, std::string> check_image_save_request(
    const std::optional<appshell::RawBody>& raw) {
    if (!raw) return std::unexpected(std::string("the image must be sent as raw bytes"));
    // A missing or unusable name header counts as empty and ends up as "image" with the type's
    // extension; a missing mime header is refused below.
    auto name = decode_image_name(header(*raw, "name").value_or(""));
    if (!name) return std::unexpected(std::string("the image name is not valid"));
    auto mime = header(*raw, "mime");
    auto extensions = mime ? image_extensions_for_mime(*mime) : std::nullopt;
    if (!extensions) return std::unexpected(std::string("this image type cannot be saved"));
    // write_image_file tests both sizes again; testing here means that no dialog opens for an
    // image that could not be saved.
    if (raw->bytes.empty()) return std::unexpected(std::string("there is no image to save"));
    if (raw->bytes.size() > kMaxImageBytes)
        return std::unexpected(std::string("the image is too large to save"));
    // Members are initialised in the order written, so the name reads the extensions before they
    // are moved out.
    return ImageSaveRequest{.suggested_name = suggested_image_file_name(*name, *extensions),
                            .extensions = std::move(*extensions)};
}

void save_image(appshell::App& app, appshell::Invocation call) {
    auto request = check_image_save_request(call.raw);
    if (!request) {
        call.respond.reject(request.error());
        return;
    }
    // Copied so that both the job and the outer catch, which handles a failure to queue it, can
    // answer the page.
    const appshell::Responder respond = call.respond;
    try {
        // std::function may copy its callable; sharing the buffer keeps such copies from
        // duplicating the image. call.raw has a value here because the check refuses a request
        // without one.
        auto bytes = std::make_shared<std::vector<std::byte>>(std::move(call.raw->bytes));
        // app is held by reference and must outlive the job, which can wait as long as the dialog
        // stays open.
        spawn_blocking([&app, window = call.window, request = std::move(*request), bytes, respond] {
            try {
                auto saved = pick_and_write_image(app, window, request.suggested_name,
                                                  request.extensions, *bytes);
                if (!saved)
                    respond.reject(saved.error());
                else
                    respond.resolve(*saved ? "cancelled" : "saved");
            } catch (const std::exception& e) {
                respond.reject(std::string("could not save the image: ") + e.what());
            }
        });
    } catch (const std::exception& e) {
        respond.reject(std::string("could not save the image: ") + e.what());
    }
}

}  // namespace tarvo::shell
