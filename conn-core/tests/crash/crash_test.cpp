// Crash at every step: generation A with its launcher is installed (or nothing, for a first
// install), then an install-shaped run of generation B (one finishing, one restoring after
// publish) is killed right before its Nth file-changing call, for N = 1, 2, ... until a run
// completes. After each kill no byte of A is lost and the journal is there whenever the live
// files are neither generation whole; then a fresh process recovers, and the folders hold
// exactly one generation with its launcher. The nested matrix also kills that recovery at
// each of its own changes and recovers again: the same end.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

const std::string kAppA = "/opt/tarvo-a/tarvo";
const std::string kAppB = "/opt/tarvo-b/tarvo";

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

// Runs the install run killed before its `n`th change (0: not killed); its wait status. Spawned
// rather than forked: the matrices start thousands of runs.
int run_killed_at(const InstallTree& tree, const std::string& mode, long n) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    if (n > 0) {
        env.push_back(std::string("LD_PRELOAD=") + TARVO_KILL_BEFORE_CHANGE);
        env.push_back("TARVO_KILL_BEFORE=" + std::to_string(n));
    }
    std::vector<std::string> args = {TARVO_INSTALL_RUN, mode,
                                      (tree.root.path() / "data").string(),
                                      (tree.root.path() / "config").string(), "B", kAppB};
    auto pointers = [](std::vector<std::string>& words) {
        std::vector<char*> out;
        for (auto& w : words) out.push_back(w.data());
        out.push_back(nullptr);
        return out;
    };
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = 0;
    if (::posix_spawn(&pid, TARVO_INSTALL_RUN, nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
bool completed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// What a recovery must leave after a kill: B when the kill came after B was wholly published
// and before the start marker stood, or after the completion deleted a backup of A or the
// journal; else A.
bool recovery_keeps_new(const Files& folder, const Files& a, const Files& b) {
    if (!live_is(folder, b)) return false;
    if (!folder.contains(".tarvo-start.pending") || !folder.contains(".tarvo-install.journal"))
        return true;
    for (const auto& [name, bytes] : a)
        if (!backed_up(folder, ".tarvo-stage-", ".old-" + name, bytes)) return true;
    return false;
}

struct Crash {
    std::string mode;
    bool with_a = true;
    Files a = generation_of("A");
    Files b = generation_of("B");

    void set_up(const InstallTree& tree) const {
        if (with_a) install_a(tree);
    }

    // Exactly one generation with the lock, and exactly its launcher (none for no A).
    void expect_end(const InstallTree& tree, bool keeps_new) const {
        const Files& generation = keeps_new ? b : a;
        std::set<std::string> expected = {".tarvo-install.lock"};
        for (const auto& [name, bytes] : generation) expected.insert(name);
        // A first install killed before its lock existed leaves no lock.
        if (!keeps_new && !with_a && names_in(tree.paths.daemon_dir).empty()) expected = {};
        EXPECT_EQ(names_in(tree.paths.daemon_dir), expected);
        if (keeps_new || with_a) {
            EXPECT_TRUE(live_is(files_in(tree.paths.daemon_dir), generation));
        }
        const Files startup = files_in(tree.paths.startup_dir);
        if (!keeps_new && !with_a) {
            EXPECT_TRUE(startup.empty());
            return;
        }
        ASSERT_EQ(startup.size(), 1u);
        ASSERT_TRUE(startup.contains("tarvo-daemon.desktop"));
        EXPECT_EQ(startup.at("tarvo-daemon.desktop"),
                  render_logon_launcher(keeps_new ? kAppB : kAppA, tree.paths));
    }

    // Recovers in a fresh process, checks the end, recovers again (nothing changes), then a
    // new install succeeds.
    // Without `full`, only the end is checked: the nested matrix repeats it thousands of times.
    void recover_and_check(const InstallTree& tree, bool keeps_new, bool full) const {
        const int recovered = run_killed_at(tree, "recover", 0);
        ASSERT_TRUE(completed(recovered)) << recovered;
        expect_end(tree, keeps_new);
        if (!full) return;
        const Files before = files_in(tree.paths.daemon_dir);
        const Files startup_before = files_in(tree.paths.startup_dir);
        const int again = run_killed_at(tree, "recover", 0);
        ASSERT_TRUE(completed(again)) << again;
        EXPECT_EQ(files_in(tree.paths.daemon_dir), before);
        EXPECT_EQ(files_in(tree.paths.startup_dir), startup_before);
        const Download c = download_of("C", true);
        auto t = prepare_transaction(tree.paths, c.verified());
        ASSERT_TRUE(t) << to_string(t.error());
        auto registered = register_logon_launcher(tree.paths, kAppA, *t);
        ASSERT_TRUE(registered) << registered.error().text();
        ASSERT_TRUE(publish_transaction(*t));
        ASSERT_TRUE(prepare_published_start(*t));
        ASSERT_TRUE(complete_with_launcher(*registered, std::move(*t)));
        EXPECT_TRUE(live_is(files_in(tree.paths.daemon_dir), generation_of("C")));
    }
};

// The checks of the state a killed run left, before anything recovers.
void expect_nothing_lost(const Crash& crash, const InstallTree& tree) {
    const Files folder = files_in(tree.paths.daemon_dir);
    const Files startup = files_in(tree.paths.startup_dir);
    const auto live_launcher = startup.find("tarvo-daemon.desktop");
    const std::string launcher_a = render_logon_launcher(kAppA, tree.paths);
    const std::string launcher_b = render_logon_launcher(kAppB, tree.paths);
    // Every old byte is under its live or backup name until the new generation is whole.
    if (!live_is(folder, crash.b)) {
        for (const auto& [name, bytes] : crash.a) {
            const auto live = folder.find(name);
            EXPECT_TRUE((live != folder.end() && live->second == bytes) ||
                        backed_up(folder, ".tarvo-stage-", ".old-" + name, bytes))
                << name;
        }
    }
    const bool launcher_is_b =
        live_launcher != startup.end() && live_launcher->second == launcher_b;
    if (!launcher_is_b && crash.with_a) {
        EXPECT_TRUE((live_launcher != startup.end() && live_launcher->second == launcher_a) ||
                    backed_up(startup, ".tarvo-register-", ".old", launcher_a));
    }
    // Neither generation whole: the journal is there for recovery.
    if (!live_is(folder, crash.a) && !(live_is(folder, crash.b) && !any_backup(folder))) {
        EXPECT_TRUE(folder.contains(".tarvo-install.journal"));
    }
    // A start waits for recovery, unless all that is left is a journal never renamed into
    // place (the live files are then untouched).
    if (crash.with_a && has_unfinished_work(tree.paths.daemon_dir)) {
        const bool principal = folder.contains(".tarvo-install.journal") ||
                               folder.contains(".tarvo-registration.journal") ||
                               folder.contains(".tarvo-registration.journal.new") ||
                               folder.contains(".tarvo-start.pending");
        EXPECT_EQ(acquire_ordinary_start_lease(tree.paths.daemon_dir).has_value(), !principal);
        EXPECT_TRUE(principal || live_is(folder, crash.a));
        // The lease's own lock file is no part of what the recovery leaves.
        std::error_code ignored;
        if (!folder.contains(".tarvo-start.lock")) fs::remove(tree.daemon(".tarvo-start.lock"), ignored);
    }
}

// Kills the run before each of its changes in turn; after each kill, with `nested`, also kills
// the first recovery before each of its own changes. A nested matrix is cut into `shards` runs
// that each take every `shards`th kill of the run, so that they can run side by side.
void crash_at_every_step(const Crash& crash, bool nested, long shard = 0, long shards = 1) {
    long n = 1;
    for (;; ++n) {
        if (nested && n % shards != shard) {
            // Still find where the run completes, so that every shard ends there.
            InstallTree tree;
            crash.set_up(tree);
            if (completed(run_killed_at(tree, crash.mode, n))) break;
            continue;
        }
        SCOPED_TRACE(crash.mode + " killed before change " + std::to_string(n));
        ASSERT_LT(n, 1000);
        {
            InstallTree tree;
            crash.set_up(tree);
            const int status = run_killed_at(tree, crash.mode, n);
            if (completed(status)) {
                crash.expect_end(tree, crash.mode == "install");
                break;
            }
            ASSERT_TRUE(killed(status)) << status;
            expect_nothing_lost(crash, tree);
            const bool keeps_new = recovery_keeps_new(files_in(tree.paths.daemon_dir), crash.a, crash.b);
            if (!nested) {
                crash.recover_and_check(tree, keeps_new, true);
                if (::testing::Test::HasFatalFailure()) return;
                continue;
            }
        }
        for (long m = 1;; ++m) {
            SCOPED_TRACE("recovery killed before change " + std::to_string(m));
            ASSERT_LT(m, 1000);
            InstallTree tree;
            crash.set_up(tree);
            const int status = run_killed_at(tree, crash.mode, n);
            ASSERT_TRUE(killed(status)) << status;
            const bool keeps_new = recovery_keeps_new(files_in(tree.paths.daemon_dir), crash.a, crash.b);
            const int first = run_killed_at(tree, "recover", m);
            if (completed(first)) {
                crash.expect_end(tree, keeps_new);
                break;
            }
            ASSERT_TRUE(killed(first)) << first;
            crash.recover_and_check(tree, keeps_new, false);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    // The run changes files many times; every one of them was a place to die.
    EXPECT_GT(n, 40);
}

}  // namespace

TEST(CrashAtEveryStep, Install) { crash_at_every_step(Crash{.mode = "install"}, false); }

TEST(CrashAtEveryStep, RestoreAfterPublish) { crash_at_every_step(Crash{.mode = "restore"}, false); }

TEST(CrashAtEveryStep, FirstInstall) {
    crash_at_every_step(Crash{.mode = "install", .with_a = false, .a = {}}, false);
}

// The nested matrices, each in four shards.
class RecoveryKilledAtEachStep : public ::testing::TestWithParam<long> {};

TEST_P(RecoveryKilledAtEachStep, Install) {
    crash_at_every_step(Crash{.mode = "install"}, true, GetParam(), 4);
}

TEST_P(RecoveryKilledAtEachStep, Restore) {
    crash_at_every_step(Crash{.mode = "restore"}, true, GetParam(), 4);
}

INSTANTIATE_TEST_SUITE_P(Shards, RecoveryKilledAtEachStep, ::testing::Values(0L, 1L, 2L, 3L));
