/*
 * Mounts a Windows drive inside a WSL distribution by running mount through wsl.exe.
 * wsl_mount_drive drives the sequence: it fetches the current distributions, has the request
 * checked against them, and starts the program only if nothing was refused. The argument list is
 * built without checks of its own, so that order matters. A failed run is turned into one short
 * line of readable text.
 */
#include "wslmount.hpp"

#include <algorithm>

#include "localdaemon/wsl.hpp"
#include "program_run.hpp"
#include "text.hpp"

namespace tarvo::conn::wslmount {
namespace {

// NUL counts as blank because UTF-16 output carries one beside each ASCII character. Empty input
// is blank too.
bool blank(std::string_view bytes) {
    for (char c : bytes)
        if (c != '\0' && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
    return true;
}

// The text's code points as UTF-8 pieces.
std::vector<std::string_view> characters(std::string_view text) {
    // The pieces are views into `text`, which must outlive them.
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte alone gives the length: 0xE2 starts a three-byte piece. Continuation bytes
        // are not checked, so the input should already be valid UTF-8; a stray one becomes a piece
        // of its own.
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        // A sequence cut off at the end is shortened, so the view stays inside the text.
        length = std::min(length, text.size() - at);
        out.push_back(text.substr(at, length));
        at += length;
    }
    return out;
}

}  // namespace

// An empty result means the request is accepted; otherwise it holds the reason for refusal. The
// letter is checked first because the expected folder is derived from it: 'D' - 'A' + 'a' is 'd',
// so drive D may go to "/mnt/d" and nowhere else.
std::optional<std::string> check_mount_request(const MountRequest& request,
                                               const std::vector<std::string>& distributions) {
    const bool letter =
        request.letter.size() == 1 && request.letter[0] >= 'A' && request.letter[0] <= 'Z';
    if (!letter) return request.letter + " is not a drive letter";
    const std::string expected =
        "/mnt/" + std::string(1, static_cast<char>(request.letter[0] - 'A' + 'a'));
    if (request.mount_point != expected)
        return request.mount_point + " is not a folder a drive can be mounted on";
    if (request.uid == 0 || request.gid == 0)
        return "a drive is never mounted for root (uid " + std::to_string(request.uid) + ", gid " +
               std::to_string(request.gid) + ")";
    const bool listed = !request.distro.empty() &&
                        std::find(distributions.begin(), distributions.end(), request.distro) !=
                            distributions.end();
    if (!listed) return request.distro + " is not a WSL distribution on this computer";
    return std::nullopt;
}

// For drive D, distribution "Ubuntu" and ids 1000 this runs `wsl.exe -d Ubuntu -u root -e mount -t
// drvfs D: /mnt/d -o uid=1000,gid=1000`. The mount itself runs as root, while the ids make the
// ordinary user the owner of the files.
std::vector<std::string> mount_arguments(const MountRequest& request) {
    return {"-d",
            request.distro,
            "-u",
            "root",
            "-e",
            "mount",
            "-t",
            "drvfs",
            request.letter + ":",
            request.mount_point,
            "-o",
            "uid=" + std::to_string(request.uid) + ",gid=" + std::to_string(request.gid)};
}

std::string mount_failure_text(std::string_view standard_error, std::string_view standard_output) {
    std::string bytes(blank(standard_error) ? standard_output : standard_error);
    // Dropping NULs turns ASCII text in UTF-16 into plain ASCII: the bytes 'N', 0, 'o', 0 become
    // "No". This has to come before the UTF-8 decoding.
    std::erase(bytes, '\0');
    const std::string text = decode_utf8_lossy(bytes);
    std::string joined;
    std::string word;
    // Adds a space only between words, so "a\r\n  b " ends up as "a b".
    auto flush = [&] {
        if (word.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
    };
    for (std::string_view c : characters(text)) {
        if (trim_unicode(c).empty())
            flush();
        else
            word += c;
    }
    flush();
    auto pieces = characters(joined);
    std::size_t skip = 0;
    while (skip < pieces.size() && pieces[skip] == "\xEF\xBB\xBF") ++skip;
    // Also true when nothing is left at all, because zero pieces equal zero skipped.
    if (skip == pieces.size()) return "the mount failed without saying why";
    std::string out;
    // The limit counts code points, not bytes, so no character is cut in half. Text of exactly the
    // limit stays whole; longer text gets an ellipsis on top of it.
    const std::size_t kept = std::min(pieces.size() - skip, kFailureTextLimit);
    for (std::size_t i = skip; i < skip + kept; ++i) out += pieces[i];
    if (pieces.size() - skip > kFailureTextLimit) out += "\u2026";
    return out;
}

// The parameters are taken by value because the coroutine suspends and may outlive the caller's
// arguments.
boost::asio::awaitable<std::expected<void, std::string>> wsl_mount_drive(
    MountRequest request, std::chrono::steady_clock::duration limit,
    std::optional<std::string> search_path) {
    const auto distributions = co_await localdaemon::list_wsl_distributions(search_path);
    if (auto refusal = check_mount_request(request, distributions))
        co_return std::unexpected(std::move(*refusal));
    ProgramRun run{.program = "wsl.exe",
                   .args = mount_arguments(request),
                   .search_path = std::move(search_path),
                   .limit = limit};
    auto output = co_await run_program(std::move(run));
    if (!output) {
        switch (output.error()) {
            case ProgramFailure::not_found:
                co_return std::unexpected(
                    std::string("wsl.exe could not be started (no such program)"));
            case ProgramFailure::not_started:
                co_return std::unexpected(
                    std::string("wsl.exe could not be started (it did not start)"));
            case ProgramFailure::timed_out:
                // Leaves the switch for the shared timeout message below, where the limit is cut
                // to whole seconds: 1500 ms reads as 1.
                break;
        }
        co_return std::unexpected(
            "the mount did not finish within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
            " seconds");
    }
    if (output->status != 0)
        co_return std::unexpected(mount_failure_text(output->err, output->out));
    co_return std::expected<void, std::string>{};
}

}  // namespace tarvo::conn::wslmount
