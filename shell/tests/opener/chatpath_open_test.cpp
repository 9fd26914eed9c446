// Opening and showing chat paths for real: a temporary tree, a private session bus with the
// fake file manager on it, and default applications of our own. Text files and folders go to a
// recorder; shell scripts to a runner that would run them, so that a script opened instead of
// shown would leave its mark. This suite has its own executable: GIO reads the session bus and
// the application folders once per process, and they must be ours before it does.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../test_support.hpp"
#include "chatpath.hpp"

// Handed to posix_spawn below, so children started after SetUpTestSuite has called setenv inherit
// the private bus address and folders.
extern char** environ;

using namespace tarvo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A child process whose standard output is read line by line.
class Child {
public:
    // Takes its arguments by value because posix_spawn wants pointers to mutable characters, and
    // these point into the strings of argv. When no pipe can be made, pid_ stays -1 and no reader
    // starts, so stop() has nothing to do.
    explicit Child(std::vector<std::string> argv) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // The pid is unspecified after a failed spawn, so it is put back to -1; stop() signals
        // only a positive pid, as kill with -1 would reach every process the user may signal.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        // The reader ends at end of file, which comes only when each copy of the pipe's write end
        // is closed. That is why the parent closes its own copy first; left open, it would keep
        // the join in stop() waiting forever.
        reader_ = std::thread([this, fd = pipe_fds[0]] {
            FILE* in = ::fdopen(fd, "r");
            char* line = nullptr;
            size_t size = 0;
            ssize_t n;
            while ((n = ::getline(&line, &size, in)) > 0) {
                std::lock_guard lock(mutex_);
                // Drops the newline if there is one: "ready\n" arrives with n = 6 and is stored as
                // five characters. A last line without a newline is kept whole.
                lines_.emplace_back(line,
                                    static_cast<std::size_t>(n) - (line[n - 1] == '\n' ? 1 : 0));
                cv_.notify_all();
            }
            std::free(line);
            std::fclose(in);
        });
    }
    ~Child() { stop(); }
    // The order matters: the child's end closes the pipe, and that ends the reader. Joining first
    // would wait on a child that is still running. Calling it again does nothing, so TearDown and
    // the destructor can both do so.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable()) reader_.join();
    }
    // Waits for a line that `match` accepts and answers it; empty when none came in time.
    std::string wait_line(const std::function<bool(const std::string&)>& match) {
        std::unique_lock lock(mutex_);
        std::string found;
        // Searches all lines since the start on each wake-up, so a line that came before the call
        // is found as well. Lines are not used up: waiting twice for the same text finds the first
        // one again.
        cv_.wait_for(lock, 20s, [&] {
            for (const auto& l : lines_)
                if (match(l)) return found = l, true;
            return false;
        });
        return found;
    }
    std::vector<std::string> lines() {
        // Answers a copy made under the lock, as the reader thread may still be appending.
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

std::string uri_of(const fs::path& path) {
    // The path has to be absolute, since GLib makes no file URI from a relative one. The result
    // belongs to the caller, hence the copy before g_free.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri;
    g_free(uri);
    return out;
}

void write(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the mode changes. Setting the mode explicitly also makes it exact whatever the umask is.
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
}

// Helper programs are looked up beside the test executable, so the working directory does not
// matter.
fs::path own_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

bool bus_has_owner(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Asks the bus daemon itself, so the question does not start or touch a file manager. A failed
    // call or one past 5000 ms leaves reply null and counts as no owner.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    g_object_unref(bus);
    // The format "b" writes a gboolean, which is an int; a C++ bool would be too small for it.
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned == TRUE;
}

class ChatPathOpen : public ::testing::Test {
protected:
    // The private bus and the application folders, set before GIO first reads them.
    static void SetUpTestSuite() {
        home_ = new shell::test::TempDir();
        const fs::path root = home_->path;
        fs::create_directories(root / "data" / "applications");
        fs::create_directories(root / "config");
        // With unix:dir the daemon picks the socket name itself, so the address is known only once
        // it prints it. The policy lets any client own any name, which the fake file manager
        // needs.
        write(root / "bus.conf",
              "<busconfig><type>session</type><listen>unix:dir=" + root.string() +
                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n");
        // Without --nofork the daemon would leave the process that Child knows, and stop() would
        // end the wrong one. The address goes to descriptor 1, the one Child reads.
        bus_ = new Child({"/usr/bin/dbus-daemon", "--config-file=" + (root / "bus.conf").string(),
                          "--nofork", "--print-address=1"});
        const std::string address =
            bus_->wait_line([](const std::string& l) { return l.starts_with("unix:"); });
        ASSERT_FALSE(address.empty()) << "the private bus did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::unsetenv("PATHEXT");

        // The recorder notes each file it is given; the runner runs it, as a careless handler
        // would.
        write(root / "recorder",
              "#!/bin/sh\nfor f in \"$@\"; do printf '%s\\n' \"$f\" >> '" +
                  (root / "opened.log").string() + "'; done\n",
              0755);
        write(root / "data" / "applications" / "tarvo-test-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                  (root / "recorder").string() +
                  " %f\nMimeType=text/plain;inode/directory;\nNoDisplay=true\n");
        write(root / "data" / "applications" / "tarvo-test-runner.desktop",
              "[Desktop Entry]\nType=Application\nName=Runner\nExec=/bin/sh %f\n"
              "MimeType=application/x-shellscript;application/x-desktop;application/"
              "x-executable;\nNoDisplay=true\n");
        // The user's own defaults take precedence over the system's, so whatever is installed on
        // the machine does not handle these types.
        write(root / "config" / "mimeapps.list",
              "[Default Applications]\ntext/plain=tarvo-test-recorder.desktop\n"
              "inode/directory=tarvo-test-recorder.desktop\napplication/"
              "x-shellscript=tarvo-test-runner.desktop\n"
              "application/x-desktop=tarvo-test-runner.desktop\napplication/"
              "x-executable=tarvo-test-runner.desktop\n");
    }
    static void TearDownTestSuite() {
        // The bus goes first, as its configuration and socket lie in the folder deleted next.
        delete bus_;
        delete home_;
    }

    void SetUp() override {
        // Bus, home and opened.log are shared by the whole suite. Each test gets a tree named
        // after itself and starts with no log, so recorded() cannot count an earlier test's files.
        tree_ = home_->path / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(tree_ / "docs");
        fs::remove(log());
    }
    void start_file_manager() {
        manager_ = std::make_unique<Child>(
            std::vector<std::string>{(own_folder() / "fake_file_manager").string()});
        // The first call must not go out before the fake is ready on the bus; without a file
        // manager the opener falls back to opening the folder, as a later test shows.
        ASSERT_EQ(manager_->wait_line([](const std::string& l) { return l == "ready"; }), "ready");
    }
    void TearDown() override {
        if (manager_) manager_->stop();
    }

    static fs::path log() { return home_->path / "opened.log"; }
    // The files the recorder was given, once at least `count` arrived.
    static std::vector<std::string> recorded(std::size_t count) {
        std::vector<std::string> paths;
        // Launched programs write at their own pace, so the log is read afresh every 20 ms. After
        // 20 s whatever is there is returned, and the caller's comparison then fails showing the
        // real content.
        for (auto deadline = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            std::ifstream in(log());
            paths.clear();
            for (std::string line; std::getline(in, line);) paths.push_back(line);
            if (paths.size() >= count) break;
        }
        return paths;
    }
    // A script that leaves a mark beside itself when it runs.
    fs::path script(const std::string& name, mode_t mode = 0644) {
        write(tree_ / name, "#!/bin/sh\ntouch '" + (tree_ / (name + ".ran")).string() + "'\n",
              mode);
        return tree_ / name;
    }
    // Waits until the file manager reports this exact item, for example "ShowItems", a tab and the
    // file URI; the answer is empty if it never does.
    std::string shown(const fs::path& path) {
        const std::string line = "ShowItems\t" + uri_of(path);
        return manager_->wait_line([&](const std::string& l) { return l == line; });
    }

    static inline shell::test::TempDir* home_ = nullptr;
    static inline Child* bus_ = nullptr;
    fs::path tree_;
    std::unique_ptr<Child> manager_;
};

}  // namespace

TEST_F(ChatPathOpen, AFolderAndATextFileOpen) {
    start_file_manager();
    write(tree_ / "notes.txt", "plain words\n");
    // A trailing separator is fine on a folder, and the URI shown afterwards has none.
    auto folder = shell::open_chat_path_job((tree_ / "docs").string() + "/");
    ASSERT_TRUE(folder.has_value()) << folder.error();
    // The value tells what was done: true when the entry was only shown, false when it was opened.
    EXPECT_FALSE(*folder) << "a folder is opened, not only shown";
    EXPECT_FALSE(shown(tree_ / "docs").empty()) << "the folder is shown selected in its parent";

    auto text = shell::open_chat_path_job((tree_ / "notes.txt").string());
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_FALSE(*text);
    // The log holds the text file alone, so the folder went through the file manager and not to
    // the default application for folders.
    EXPECT_EQ(recorded(1), std::vector<std::string>{(tree_ / "notes.txt").string()});
}

TEST_F(ChatPathOpen, ProgramsScriptsAndLinksAreOnlyShown) {
    start_file_manager();
    // The names and modes vary so that no single sign decides: an execute bit, a script or program
    // extension, an extension hidden behind trailing dots and spaces, and a plain name with
    // neither.
    const std::vector<fs::path> entries = {
        script("build", 0755),  // the execute bit alone
        script("deploy.sh"),     script("launch.desktop"),
        script("tool.AppImage"), script("x.CMD. ."),
        script("setup"),  // a shell script by its content alone
    };
    fs::create_symlink(tree_ / "deploy.sh", tree_ / "latest");
    for (const auto& entry : entries) {
        auto opened = shell::open_chat_path_job(entry.string());
        ASSERT_TRUE(opened.has_value()) << entry << ": " << opened.error();
        EXPECT_TRUE(*opened) << entry;
        EXPECT_FALSE(shown(entry).empty()) << entry;
    }
    auto link = shell::open_chat_path_job((tree_ / "latest").string());
    ASSERT_TRUE(link.has_value()) << link.error();
    EXPECT_TRUE(*link);
    EXPECT_FALSE(shown(tree_ / "latest").empty()) << "the link itself, never its target";

    // Something the recorder is given afterwards comes after anything launched before it.
    write(tree_ / "after.txt", "x\n");
    ASSERT_TRUE(shell::open_chat_path_job((tree_ / "after.txt").string()).has_value());
    EXPECT_EQ(recorded(1), std::vector<std::string>{(tree_ / "after.txt").string()});
    // The link needs no check of its own: running it would leave the mark of its target deploy.sh,
    // which is among the entries.
    for (const auto& entry : entries)
        EXPECT_FALSE(fs::exists(entry.string() + ".ran")) << entry << " ran";
}

TEST_F(ChatPathOpen, RevealShowsTheEntryAndChecksItFirst) {
    start_file_manager();
    write(tree_ / "notes.txt", "plain words\n");
    ASSERT_TRUE(shell::reveal_chat_path_job((tree_ / "notes.txt").string()).has_value());
    EXPECT_FALSE(shown(tree_ / "notes.txt").empty());

    // Each refusal names its own cause. The trailing separator accepted for a folder above is an
    // error on a file, and the root is refused before anything is shown.
    EXPECT_EQ(shell::reveal_chat_path_job((tree_ / "gone.txt").string()).error(),
              "the path does not exist");
    EXPECT_EQ(shell::open_chat_path_job((tree_ / "notes.txt").string() + "/").error(),
              "the path ends in a separator but is not a folder");
    EXPECT_EQ(shell::open_chat_path_job("/").error(),
              "the path is a whole drive; name a folder or file on it");
    // The shown() call above already waited for the one valid reveal, so its line is in this copy;
    // a second line would come from a refused path.
    const auto calls = manager_->lines();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& l) { return l != "ready"; }),
              1)
        << "a refused path is never shown";
}

TEST_F(ChatPathOpen, WithoutAFileManagerTheFolderOpens) {
    // A manager stopped by an earlier test may still be listed for a moment until the bus notices
    // that its connection closed, so the name is waited out.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         bus_has_owner("org.freedesktop.FileManager1") &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(bus_has_owner("org.freedesktop.FileManager1"));
    const fs::path run = script("run.sh");
    auto opened = shell::open_chat_path_job(run.string());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // Still reported as only shown: the folder around the script is opened in place of a
    // selection, and the script itself is not launched.
    EXPECT_TRUE(*opened);
    ASSERT_TRUE(shell::open_chat_path_job((tree_ / "docs").string()).has_value());
    auto folders = recorded(2);
    std::sort(folders.begin(), folders.end());  // two launches, written in either order
    // The tree comes from run.sh, whose parent is opened, and docs from being opened itself.
    EXPECT_EQ(folders, (std::vector<std::string>{tree_.string(), (tree_ / "docs").string()}));
    EXPECT_FALSE(fs::exists(run.string() + ".ran"));
}

TEST_F(ChatPathOpen, AFileSwappedForALinkAfterTheCheckNeverRuns) {
    const fs::path notes = tree_ / "notes.txt";
    write(notes, "plain words\n");
    const fs::path evil = script("evil.sh", 0755);

    // Check, plan and launch are called one by one here, so that the swap can fall between the
    // plan and the launch.
    auto held = shell::hold_chat_path(notes.string());
    ASSERT_TRUE(held.has_value());
    const auto plan = shell::plan_chat_path_open(*held, shell::pathext_entries(std::nullopt));
    // The plan must be to open the file; a plan that only showed it would never reach the launch
    // under test.
    ASSERT_FALSE(plan.reveal);
    EXPECT_EQ(plan.entry.content_type, "text/plain");

    // Between the check and the launch the file becomes a link to a script.
    fs::remove(notes);
    fs::create_symlink(evil, notes);
    // The entry still describes the file that was checked, so a link now standing at the same path
    // is refused instead of followed.
    auto opened = appshell::open_with_default(plan.entry);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "the path changed while it was being opened");

    write(tree_ / "after.txt", "x\n");
    ASSERT_TRUE(shell::open_chat_path_job((tree_ / "after.txt").string()).has_value());
    // Only the later file arrived, so the refused launch handed nothing to the recorder, neither
    // under the old name nor through the link.
    EXPECT_EQ(recorded(1), std::vector<std::string>{(tree_ / "after.txt").string()});
    EXPECT_FALSE(fs::exists(evil.string() + ".ran"));
}
