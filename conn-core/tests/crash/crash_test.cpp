// Crash at every step: generation A with its launcher is installed, then an install-shaped run
// of generation B (one finishing, one restoring after publish) is killed right before its Nth
// file-changing call, for N = 1, 2, ... until a run completes. After each kill no byte of A is
// lost, the journal is there whenever the live files are neither generation whole, and while
// unfinished work is on disk neither a second install nor a start may go on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "crash_paths.hpp"
#include "install_tree.hpp"
#include "localdaemon/native_windows/launcher.hpp"
#include "localdaemon/native_windows/registration.hpp"
#include "localdaemon/transaction/leases.hpp"

namespace fs = std::filesystem;
using namespace tarvo::conn::localdaemon;
using namespace tarvo::conn::testing;

namespace {

using Files = std::map<std::string, std::string>;

const std::string kAppA = "/opt/tarvo-a/tarvo";
const std::string kAppB = "/opt/tarvo-b/tarvo";

Files files_in(const fs::path& folder) {
    Files files;
    for (const std::string& name : names_in(folder)) files[name] = read_text(folder / name);
    return files;
}

Files generation_of(const std::string& tag) {
    const Download d = download_of(tag, true);
    const auto v = d.verified();
    Files files;
    const auto built = build_generation_files(v.image, v.signature, v.provenance);
    for (const auto& file : *built)
        files[file.name] = std::string(file.bytes.begin(), file.bytes.end());
    return files;
}

// Whether the live members are exactly `generation`.
bool live_is(const Files& folder, const Files& generation) {
    for (const std::string& name : generation_member_names().in_order()) {
        const auto live = folder.find(name);
        const auto wanted = generation.find(name);
        if ((live == folder.end()) != (wanted == generation.end())) return false;
        if (live != folder.end() && live->second != wanted->second) return false;
    }
    return true;
}

// Whether a file named with `prefix` and ending `suffix` holds `bytes`.
bool backed_up(const Files& folder, const std::string& prefix, const std::string& suffix,
               const std::string& bytes) {
    for (const auto& [name, content] : folder)
        if (name.starts_with(prefix) && name.ends_with(suffix) && content == bytes) return true;
    return false;
}

bool any_backup(const Files& folder) {
    for (const auto& [name, content] : folder)
        if (name.starts_with(".tarvo-stage-") && name.find(".old-") != std::string::npos)
            return true;
    return false;
}

void install_a(const InstallTree& tree) {
    const Download a = download_of("A", true);
    auto t = prepare_transaction(tree.paths, a.verified());
    ASSERT_TRUE(t) << to_string(t.error());
    auto c = register_logon_launcher(tree.paths, kAppA, *t);
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE(publish_transaction(*t));
    ASSERT_TRUE(prepare_published_start(*t));
    ASSERT_TRUE(complete_with_launcher(*c, std::move(*t)));
}

// Runs the install run killed before its `n`th change; its wait status.
int run_killed_at(const InstallTree& tree, const std::string& mode, long n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("LD_PRELOAD", TARVO_KILL_BEFORE_CHANGE, 1);
        ::setenv("TARVO_KILL_BEFORE", std::to_string(n).c_str(), 1);
        const std::string data = (tree.root.path() / "data").string();
        const std::string config = (tree.root.path() / "config").string();
        ::execl(TARVO_INSTALL_RUN, TARVO_INSTALL_RUN, mode.c_str(), data.c_str(), config.c_str(),
                "B", kAppB.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

void crash_at_every_step(const std::string& mode) {
    const Files a = generation_of("A");
    const Files b = generation_of("B");
    long n = 1;
    for (;; ++n) {
        SCOPED_TRACE(mode + " killed before change " + std::to_string(n));
        ASSERT_LT(n, 1000);
        InstallTree tree;
        install_a(tree);
        const std::string launcher_a = render_logon_launcher(kAppA, tree.paths);
        const std::string launcher_b = render_logon_launcher(kAppB, tree.paths);
        const int status = run_killed_at(tree, mode, n);
        const Files folder = files_in(tree.paths.daemon_dir);
        const Files startup = files_in(tree.paths.startup_dir);
        const auto live_launcher = startup.find("tarvo-daemon.desktop");

        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            const bool installed = mode == "install";
            std::set<std::string> expected = {".tarvo-install.lock"};
            for (const auto& [name, bytes] : installed ? b : a) expected.insert(name);
            EXPECT_EQ(names_in(tree.paths.daemon_dir), expected);
            EXPECT_TRUE(live_is(folder, installed ? b : a));
            EXPECT_EQ(names_in(tree.paths.startup_dir),
                      (std::set<std::string>{"tarvo-daemon.desktop"}));
            ASSERT_NE(live_launcher, startup.end());
            EXPECT_EQ(live_launcher->second, installed ? launcher_b : launcher_a);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        // Every old byte is under its live or backup name until the new generation is whole.
        if (!live_is(folder, b)) {
            for (const auto& [name, bytes] : a) {
                const auto live = folder.find(name);
                EXPECT_TRUE((live != folder.end() && live->second == bytes) ||
                            backed_up(folder, ".tarvo-stage-", ".old-" + name, bytes))
                    << name;
            }
        }
        const bool launcher_is_b =
            live_launcher != startup.end() && live_launcher->second == launcher_b;
        if (!launcher_is_b) {
            EXPECT_TRUE((live_launcher != startup.end() && live_launcher->second == launcher_a) ||
                        backed_up(startup, ".tarvo-register-", ".old", launcher_a));
        }
        // Neither generation whole: the journal is there for recovery.
        if (!live_is(folder, a) && !(live_is(folder, b) && !any_backup(folder))) {
            EXPECT_TRUE(folder.contains(".tarvo-install.journal"));
        }
        // Unfinished work holds off a second install; a start too, unless all that is left is
        // a journal never renamed into place (the live files are then untouched).
        if (has_unfinished_work(tree.paths.daemon_dir)) {
            EXPECT_FALSE(prepare_transaction(tree.paths, download_of("C", true).verified()));
            const bool principal = folder.contains(".tarvo-install.journal") ||
                                   folder.contains(".tarvo-registration.journal") ||
                                   folder.contains(".tarvo-registration.journal.new") ||
                                   folder.contains(".tarvo-start.pending");
            EXPECT_EQ(acquire_ordinary_start_lease(tree.paths.daemon_dir).has_value(), !principal);
            EXPECT_TRUE(principal || live_is(folder, a));
        }
    }
    // The run changes files many times; every one of them was a place to die.
    EXPECT_GT(n, 40);
}

}  // namespace

TEST(CrashAtEveryStep, Install) { crash_at_every_step("install"); }

TEST(CrashAtEveryStep, RestoreAfterPublish) { crash_at_every_step("restore"); }
