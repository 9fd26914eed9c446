/*
 * Picks a window-less mode from the arguments, runs it and turns its result into an exit code.
 * Each mode is a callable in StartModeBodies, so run_start_mode chooses and reports without
 * knowing what the mode does. A body fails with a text and a code: the text goes to the error
 * stream and, when the log path resolves, to the daemon log, while the code goes back to the
 * caller.
 */
#include "start_mode.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>

#include "app_config.hpp"
#include "localdaemon/coordinator.hpp"
#include "localdaemon/native_windows.hpp"
#include "localdaemon/normal_start.hpp"
#include "localdaemon/ordinary_update.hpp"
#include "localdaemon/transaction/leases.hpp"
#include "os/held_file.hpp"

namespace tarvo::shell {
namespace {

namespace localdaemon = tarvo::conn::localdaemon;

constexpr std::string_view kNoCoordinator = "the running daemon has no update coordinator; install it again";

// Writes every byte, or gives up at the first failure.
void write_all(int fd, std::string_view text) {
    // write may take only part of the text, so the loop drops what was taken and sends the rest.
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
}

// Holds for values below 100 only; 7 gives "07".
std::string two_digits(unsigned value) {
    return std::string(1, static_cast<char>('0' + value / 10)) +
           static_cast<char>('0' + value % 10);
}

std::expected<void, ModeRefusal> refused(std::string_view text) {
    return std::unexpected(ModeRefusal{std::string(text), 1});
}

std::expected<void, ModeRefusal> logon_normal_start() {
    if (auto ordinary = localdaemon::check_ordinary_process_token(); !ordinary)
        return refused(ordinary.error());
    auto paths = localdaemon::fixed_daemon_paths();
    if (!paths) return refused(paths.error());
    // One single-threaded runtime of its own; the sequence reads the paths again on it.
    boost::asio::io_context io;
    // The outer optional tells whether the completion handler ran, the inner expected how the
    // sequence ended. co_spawn only queues the coroutine; io.run() executes it on this thread and
    // returns when no work is left.
    std::optional<std::expected<void, std::string>> answer;
    boost::asio::co_spawn(io, localdaemon::run_ordinary_start(*paths),
                          [&](std::exception_ptr failure, std::expected<void, std::string> result) {
                              if (failure)
                                  answer = std::unexpected(std::string("the logon start failed"));
                              else
                                  answer = std::move(result);
                          });
    io.run();
    if (!answer) return refused("the logon start did not finish");
    if (!*answer) return refused(answer->error());
    return {};
}

}  // namespace

// The exact forms must be tested before the scan, which would match them too.
// "--tarvo-normal-start" with a second argument falls through to the scan and gives UnknownSwitch;
// "--automation" alone gives None.
LaunchMode classify_launch_args(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "--tarvo-normal-start") return LaunchMode::NormalStart;
    if (args.size() == 1 && args[0] == "--tarvo-ordinary-update") return LaunchMode::OrdinaryUpdate;
    for (const auto& a : args)
        if (a.starts_with("--tarvo-")) return LaunchMode::UnknownSwitch;
    return LaunchMode::None;
}

ModeBody ordinary_update_body(localdaemon::OrdinaryUpdatePipeline pipeline, localdaemon::UpdateHelperSeams seams) {
    // The closure owns both values, so the body can run after this function has returned. Without
    // a release version it refuses before the helper starts.
    return [pipeline = std::move(pipeline), seams = std::move(seams)]() -> std::expected<void, ModeRefusal> {
        auto version = localdaemon::compiled_release_version(AppConfig{}.version);
        if (!version) return refused(version.error().text());
        auto outcome = localdaemon::run_update_helper(*version, pipeline, seams);
        const int code = localdaemon::update_helper_exit_code(outcome);
        if (code == 0) return {};
        return std::unexpected(ModeRefusal{outcome ? std::string(kNoCoordinator) : outcome.error().text(), code});
    };
}

localdaemon::OrdinaryUpdatePipeline ordinary_update_pipeline(localdaemon::OrdinaryUpdateSetup setup) {
    return [setup = std::move(setup)](std::string floor) {
        return localdaemon::run_ordinary_update(std::move(floor), setup);
    };
}

StartModeBodies built_start_mode_bodies() {
    localdaemon::OrdinaryUpdateSetup setup;
    auto deployment = parse_deployment_settings(compiled_deployment_settings());
    // Settings that do not parse are no failure here: the logon start does not use them and must
    // stay available.
    setup.source = deployment ? localdaemon::release_source(deployment->update_origin, deployment->update_pubkey)
                              : localdaemon::release_source({}, {});
    return {logon_normal_start, ordinary_update_body(ordinary_update_pipeline(std::move(setup)))};
}

std::optional<int> run_start_mode(const std::vector<std::string>& args,
                                  const StartModeBodies& bodies) {
    const LaunchMode mode = classify_launch_args(args);
    switch (mode) {
        case LaunchMode::None:
            return std::nullopt;
        case LaunchMode::UnknownSwitch:
            // Ends before either body is called, and nothing is logged.
            return 2;
        case LaunchMode::NormalStart:
        case LaunchMode::OrdinaryUpdate:
            break;
    }
    const bool start = mode == LaunchMode::NormalStart;
    // The chosen body must be set, since calling an empty std::function throws.
    auto outcome = start ? bodies.normal_start() : bodies.ordinary_update();
    if (outcome) return 0;
    log_launch_refusal(start ? "logon start" : "ordinary update", ordinary_helper_paths(),
                       outcome.error().text);
    return outcome.error().exit_code;
}

// The bodies are built before the arguments are looked at, so the deployment settings are parsed
// on a window start too.
std::optional<int> run_start_mode(const std::vector<std::string>& args) {
    return run_start_mode(args, built_start_mode_bodies());
}

std::expected<std::filesystem::path, std::string> ordinary_helper_paths() {
    if (auto ordinary = localdaemon::check_ordinary_process_token(); !ordinary)
        return std::unexpected(ordinary.error());
    auto paths = localdaemon::fixed_daemon_paths();
    if (!paths) return std::unexpected(paths.error());
    return paths->log_file;
}

std::string utc_stamp(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // Days since 1970 to the proleptic Gregorian date (civil from days).
    const std::int64_t days = seconds / 86'400;
    const std::int64_t rest = seconds % 86'400;
    // Counts from 1 March of year 0, so that a leap day is the last day of its year. The clamp
    // above keeps z positive, which the truncating divisions need. For 951782400 seconds: days
    // 11016, z 730484, era 4, doe 146096, yoe 399, doy 365, mp 11, which gives day 29, month 2 and
    // year 399 + 1600 + 1 = 2000.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = z / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::string text = std::to_string(year);
    if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
    return text + "-" + two_digits(month) + "-" + two_digits(day) + "T" +
           two_digits(static_cast<unsigned>(rest / 3'600)) + ":" +
           two_digits(static_cast<unsigned>(rest / 60 % 60)) + ":" +
           two_digits(static_cast<unsigned>(rest % 60)) + "Z";
}

void log_launch_refusal(std::string_view label,
                        const std::expected<std::filesystem::path, std::string>& log_path,
                        std::string_view error) {
    write_all(STDERR_FILENO,
              "Tarvo " + std::string(label) + " refused: " + std::string(error) + "\n");
    // Without a path the error stream, already written, is the only record.
    if (!log_path) return;
    std::string rendered(error);
    // A line break inside the text would split the entry; "a\r\nb" is logged with two spaces.
    for (char& c : rendered)
        if (c == '\r' || c == '\n') c = ' ';
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string line =
        utc_stamp(now) + " tarvo " + std::string(label) + " refused: " + rendered + "\n";
    auto log = os::open_log_for_append(*log_path);
    if (!log) return;
    // One write, so that concurrent writers never interleave within the line.
    (void)::write(log->fd(), line.data(), line.size());
    (void)::fsync(log->fd());
}

void log_logon_start_refusal(const std::expected<std::filesystem::path, std::string>& log_path,
                             std::string_view error) {
    log_launch_refusal("logon start", log_path, error);
}

}  // namespace tarvo::shell
