/*
 * Puts a daemon image into a WSL distribution and has the installer script register it there,
 * turning failures into `DaemonDownloadError`. The placement asks the distribution for the user's
 * home, checks the answer, and writes the image through this side's view of that folder. It then
 * gives the script the same file under its name inside the distribution, so the write must come
 * before the script run. The time limit applies to each wsl.exe run separately, so a whole
 * placement, with three runs, can take longer than one limit.
 */
#include "localdaemon/wsl_install.hpp"

#include <cstdlib>

#include "localdaemon/release_feed.hpp"
#include "localdaemon/script.hpp"
#include "program_run.hpp"
#include "text.hpp"

namespace tarvo::conn::localdaemon {
namespace {

using Kind = DaemonDownloadError::Kind;

DaemonDownloadError error_of(Kind kind, std::string text) {
    return DaemonDownloadError{kind, std::move(text)};
}

// Whole seconds, rounded toward zero: 1500 ms reads "1".
std::string seconds_of(std::chrono::steady_clock::duration limit) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

// The failure of a wsl.exe run that did not end with an exit status.
DaemonDownloadError run_failure(ProgramFailure failure, std::string_view distribution,
                                std::chrono::steady_clock::duration limit) {
    // A wsl.exe that is absent or does not start is a `Write` error; only the timeout leaves the
    // switch and becomes `Unavailable`, with the distribution named.
    switch (failure) {
        case ProgramFailure::not_found:
            return error_of(Kind::Write, "wsl.exe was not found");
        case ProgramFailure::not_started:
            return error_of(Kind::Write, "wsl.exe could not be started");
        case ProgramFailure::timed_out:
            break;
    }
    return error_of(Kind::Unavailable, std::string(distribution) +
                                           " did not answer (no answer within " +
                                           seconds_of(limit) + " seconds)");
}

// Shared by the plain command and the script run, so both have the same bounds: the given limit
// and 1 MiB (1 << 20 bytes) for each output stream.
ProgramRun wsl_run(std::string_view distribution, const std::vector<std::string>& args,
                   std::chrono::steady_clock::duration limit) {
    return ProgramRun{.program = "wsl.exe",
                      .args = wsl_exec_argv(distribution, args),
                      .search_path = std::nullopt,
                      .limit = limit,
                      .max_out = 1u << 20,
                      .max_err = 1u << 20};
}

}  // namespace

// `--exec` starts the program without a shell, so arguments arrive as given and nothing in them is
// expanded on the way.
std::vector<std::string> wsl_exec_argv(std::string_view distribution,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> argv{"-d", std::string(distribution), "--exec"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The name and arguments are taken by value because the coroutine still needs the name for its
// error texts after it resumes.
boost::asio::awaitable<std::expected<std::string, DaemonDownloadError>> run_in_wsl(
    std::string distribution, std::vector<std::string> args,
    std::chrono::steady_clock::duration limit) {
    ProgramRun run = wsl_run(distribution, args, limit);
    auto output = co_await run_program(std::move(run));
    if (!output) co_return std::unexpected(run_failure(output.error(), distribution, limit));
    // Standard error is used only for this message; after a zero exit it is dropped.
    if (output->status != 0)
        co_return std::unexpected(error_of(
            Kind::Unavailable, distribution + " did not answer (" +
                                   std::string(trim_unicode(decode_utf8_lossy(output->err))) +
                                   ")"));
    co_return decode_utf8_lossy(output->out);
}

std::string strip_verbatim_prefix(std::string_view path) {
    // The UNC form is tested first because the shorter prefix matches it as well.
    // `\\?\UNC\srv\share` loses 8 characters and gets two backslashes back: `\\srv\share`.
    // `\\?\C:\x` loses 4: `C:\x`.
    if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
    if (path.starts_with("\\\\?\\")) return std::string(path.substr(4));
    return std::string(path);
}

bool is_plain_absolute_path(std::string_view path) {
    if (!path.starts_with("/") || path.find('\0') != std::string_view::npos ||
        path.find('\\') != std::string_view::npos)
        return false;
    std::size_t at = 0;
    // Compares whole parts, so "/home/a..b" passes while "/home/.." fails on its last part. Empty
    // parts and "." are accepted.
    while (at <= path.size()) {
        auto end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

// Makes two runs: wslpath translates the script's path on this side into one valid inside the
// distribution, then bash runs the script from there. `settings` and `target` are references, so
// the caller must keep both alive until the coroutine has finished.
boost::asio::awaitable<std::expected<void, DaemonDownloadError>> run_installer_script(
    const InstallerSettings& settings, const LocalDaemonTarget& target,
    std::vector<std::string> script_args, std::chrono::steady_clock::duration limit) {
    // Named arguments: GCC 12 mishandles temporaries passed to a coroutine.
    std::vector<std::string> wslpath{"wslpath", "-a",
                                     strip_verbatim_prefix(settings.install_script.string())};
    std::string name = target.id;
    auto inside = co_await run_in_wsl(name, wslpath, limit);
    if (!inside) co_return std::unexpected(std::move(inside.error()));
    // wslpath ends its answer with a newline, which would otherwise become part of the script's
    // file name.
    std::vector<std::string> args{"bash", std::string(trim_unicode(*inside))};
    args.insert(args.end(), script_args.begin(), script_args.end());
    // Not done through `run_in_wsl`, which would turn a non-zero exit into `Unavailable` and lose
    // the output that the failure description is built from.
    ProgramRun run = wsl_run(target.id, args, limit);
    auto output = co_await run_program(std::move(run));
    if (!output) co_return std::unexpected(run_failure(output.error(), target.id, limit));
    // A negative status is passed on as no exit code.
    const std::optional<int> code =
        output->status >= 0 ? std::optional<int>(output->status) : std::nullopt;
    if (auto failure = describe_installer_script_failure(code, output->out, output->err))
        co_return std::unexpected(error_of(Kind::Script, to_string(*failure)));
    co_return std::expected<void, DaemonDownloadError>{};
}

std::expected<std::filesystem::path, DaemonDownloadError> wsl_view_folder(
    std::string_view distribution, std::string_view home) {
    const char* root = std::getenv("TARVO_WSL_VIEW_ROOT");
    // An empty variable counts as unset; otherwise the folder would be built relative to the
    // current directory.
    if (!root || !*root)
        return std::unexpected(error_of(Kind::Write, "no Windows view of WSL distributions here"));
    while (home.starts_with("/")) home.remove_prefix(1);
    return std::filesystem::path(root) / std::string(distribution) / std::string(home) / ".local" /
           "bin";
}

// The references and the bytes behind `image` must stay valid until the coroutine has finished,
// since they are used after it has been suspended.
boost::asio::awaitable<std::expected<void, DaemonDownloadError>> place_wsl_daemon(
    const InstallerSettings& settings, const LocalDaemonTarget& target,
    std::span<const unsigned char> image, const InstallEmitter& emit,
    std::chrono::steady_clock::duration limit) {
    emit_install_stage(emit, InstallStage::of(InstallStage::Kind::Placing));
    // The shell inside the distribution expands `$HOME`, so the answer is that user's home, not
    // this process's.
    std::vector<std::string> print_home{"sh", "-c", "printf %s \"$HOME\""};
    std::string name = target.id;
    auto printed = co_await run_in_wsl(name, print_home, limit);
    if (!printed) co_return std::unexpected(std::move(printed.error()));
    const std::string home(trim_unicode(*printed));
    if (home.empty())
        co_return std::unexpected(
            error_of(Kind::Unavailable, target.id + " did not report a home directory"));
    // The home becomes part of a path on this side, where a ".." part could lead out of the
    // distribution's folder. The check therefore comes before any folder is made.
    if (!is_plain_absolute_path(home))
        co_return std::unexpected(
            error_of(Kind::Unavailable,
                     target.id + " reported a home directory that is not a plain absolute path"));
    auto folder = wsl_view_folder(target.id, home);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    if (auto made = create_dir_all_checked(*folder); !made)
        co_return std::unexpected(error_of(Kind::Write, made.error().text()));
    const auto download = *folder / "tarvod.download";
    if (auto written = replace_file_synced(download, image); !written)
        co_return std::unexpected(error_of(Kind::Write, written.error().text()));
    emit_install_stage(emit, InstallStage::of(InstallStage::Kind::Registering));
    // The file just written, named as the distribution sees it: for home "/home/u" it is
    // "/home/u/.local/bin/tarvod.download".
    std::vector<std::string> install{"install", "--bin", home + "/.local/bin/tarvod.download"};
    auto ran = co_await run_installer_script(settings, target, install, limit);
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    emit_install_stage(emit, InstallStage::of(InstallStage::Kind::Starting));
    std::error_code ignored;
    // Removed only after the script has succeeded, since the script reads it. A failed removal
    // does not undo the installation, so its error is ignored.
    std::filesystem::remove(download, ignored);
    co_return std::expected<void, DaemonDownloadError>{};
}

}  // namespace tarvo::conn::localdaemon
