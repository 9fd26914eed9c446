#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "start_mode.hpp"

using tarvo::shell::classify_launch_args;
using tarvo::shell::LaunchMode;

TEST(StartMode, Classification) {
    struct Case {
        std::vector<std::string> args;
        LaunchMode mode;
    } cases[] = {
        {{}, LaunchMode::None},
        {{"--automation"}, LaunchMode::None},
        {{"--tarvo-normal-start"}, LaunchMode::NormalStart},
        {{"--tarvo-ordinary-update"}, LaunchMode::OrdinaryUpdate},
        {{"--tarvo-normal-start", "x"}, LaunchMode::UnknownSwitch},
        {{"x", "--tarvo-ordinary-update"}, LaunchMode::UnknownSwitch},
        {{"--tarvo-"}, LaunchMode::UnknownSwitch},
        {{"--tarvo-bogus"}, LaunchMode::UnknownSwitch},
        {{"--TARVO-normal-start"}, LaunchMode::None},
        {{"--tarvo-Normal-Start"}, LaunchMode::UnknownSwitch},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_launch_args(c.args), c.mode) << testing::PrintToString(c.args);
    EXPECT_EQ(tarvo::shell::run_start_mode({"--tarvo-bogus"}), 2);
    EXPECT_EQ(tarvo::shell::run_start_mode({}), std::nullopt);
}

namespace {

namespace fs = std::filesystem;
using tarvo::shell::ModeRefusal;
using tarvo::shell::StartModeBodies;

struct ChildRun {
    int code = -1;
    std::string err;   // what the mode wrote to the error stream
    std::string note;  // what the child reports of its files
};

// Runs `body` in a child process with its error stream captured: as the unprivileged user
// 47101 when this runs as root. The body answers the exit code and a note on its files.
ChildRun in_child(bool unprivileged, const std::function<std::pair<int, std::string>()>& body) {
    int err[2];
    int note[2];
    if (::pipe(err) != 0 || ::pipe(note) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(err[0]);
        ::close(note[0]);
        ::dup2(err[1], STDERR_FILENO);
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(47101, 47101, 47101) != 0 ||
             ::setresuid(47101, 47101, 47101) != 0)) {
            ::_exit(120);
        }
        const auto [code, text] = body();
        (void)::write(note[1], text.data(), text.size());
        ::_exit(code);
    }
    ::close(err[1]);
    ::close(note[1]);
    auto drain = [](int fd) {
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        ::close(fd);
        return out;
    };
    ChildRun run;
    run.note = drain(note[0]);
    run.err = drain(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

StartModeBodies scripted(std::expected<void, ModeRefusal> start,
                         std::expected<void, ModeRefusal> update) {
    return {[start] { return start; }, [update] { return update; }};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(StartMode, ScriptedBodiesExitAndRefuse) {
    struct Case {
        const char* what;
        std::string arg;
        StartModeBodies bodies;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"a logon start that succeeds", "--tarvo-normal-start", scripted({}, {}), 0, ""},
        {"a logon start that fails", "--tarvo-normal-start",
         scripted(std::unexpected(ModeRefusal{"no daemon", 1}), {}), 1,
         "Tarvo logon start refused: no daemon\n"},
        {"an update that succeeds", "--tarvo-ordinary-update", scripted({}, {}), 0, ""},
        {"an update refused with its own code", "--tarvo-ordinary-update",
         scripted({}, std::unexpected(ModeRefusal{"another update is running", 5})), 5,
         "Tarvo ordinary update refused: another update is running\n"},
        {"this build's update", "--tarvo-ordinary-update",
         tarvo::shell::built_start_mode_bodies(), 1,
         "Tarvo ordinary update refused: the local daemon update is not available in this "
         "build\n"},
    };
    for (const Case& c : cases) {
        const ChildRun run = in_child(false, [&] {
            return std::pair{*tarvo::shell::run_start_mode({c.arg}, c.bodies), std::string()};
        });
        EXPECT_EQ(run.code, c.code) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
    }
}

TEST(StartMode, UtcStamps) {
    struct Case {
        std::int64_t seconds;
        const char* stamp;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951'782'400, "2000-02-29T00:00:00Z"},
        {1'704'067'199, "2023-12-31T23:59:59Z"},
        {4'107'542'399, "2100-02-28T23:59:59Z"},
        {-1, "1970-01-01T00:00:00Z"},
        {-86'400 * 400, "1970-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(tarvo::shell::utc_stamp(c.seconds), c.stamp) << c.seconds;
}

TEST(StartMode, TheLogLineOfAnOrdinaryProcess) {
    enum class Log { plain, link, hard_link, folder };
    struct Case {
        const char* what;
        Log log;
        bool written;
    } cases[] = {
        {"a plain log", Log::plain, true},
        {"a log that is a link", Log::link, false},
        {"a log with a second hard link", Log::hard_link, false},
        {"a log that is a folder", Log::folder, false},
    };
    for (const Case& c : cases) {
        const ChildRun run = in_child(true, [&] {
            char pattern[] = "/tmp/tarvo-start-mode-XXXXXX";
            if (!::mkdtemp(pattern)) return std::pair{99, std::string("no folder")};
            const fs::path root = pattern;
            ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
            const fs::path log = root / "data" / "tarvo" / "tarvod.log";
            fs::create_directories(log.parent_path());
            const fs::path other = root / "other";
            std::ofstream(other) << "other\n";
            if (c.log == Log::plain) std::ofstream(log) << "earlier\n";
            if (c.log == Log::link) fs::create_symlink(other, log);
            if (c.log == Log::hard_link) fs::create_hard_link(other, log);
            if (c.log == Log::folder) fs::create_directory(log);
            const int code = *tarvo::shell::run_start_mode(
                {"--tarvo-normal-start"},
                scripted(std::unexpected(ModeRefusal{"first\r\nsecond", 1}), {}));
            std::string note = read_file(other) + "|" +
                               (fs::is_regular_file(fs::symlink_status(log)) ? read_file(log) : "");
            fs::remove_all(root);
            return std::pair{code, note};
        });
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "Tarvo logon start refused: first\r\nsecond\n");
        const auto bar = run.note.find('|');
        ASSERT_NE(bar, std::string::npos) << run.note;
        const std::string other = run.note.substr(0, bar);
        const std::string log = run.note.substr(bar + 1);
        EXPECT_EQ(other, "other\n");
        if (!c.written) continue;
        // One line, stamped, the CR LF two spaces.
        ASSERT_TRUE(log.starts_with("earlier\n")) << log;
        const std::string line = log.substr(8);
        EXPECT_TRUE(std::regex_match(
            line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ tarvo logon start refused: first  second\n)")))
            << line;
    }
}
