// The daemon folder's locks across processes (the other holder a program of its own), the
// unfinished-work files and the start leases, on real files in a temporary XDG tree.
#include "localdaemon/transaction/leases.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "install_tree.hpp"
#include "localdaemon/transaction.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;
namespace os = tarvo::os;
using namespace tarvo::conn::localdaemon;
using namespace tarvo::conn::testing;

namespace {

// The lock holder program, running until its stdin closes.
class Holder {
public:
    Holder(const std::string& mode, const fs::path& data_home) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(TARVO_LOCK_HOLDER, TARVO_LOCK_HOLDER, mode.c_str(), data_home.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
        char line[4096] = {};
        if (std::fgets(line, sizeof line, stdout_)) outcome_ = line;
        if (!outcome_.empty() && outcome_.back() == '\n') outcome_.pop_back();
    }
    ~Holder() {
        release();
        if (stdout_) std::fclose(stdout_);
    }
    const std::string& outcome() const { return outcome_; }
    pid_t pid() const { return pid_; }
    // Ends the holder (its stdin closes) and waits for it.
    void release() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Waits for a holder that ends by itself, its stdin left open for what it started.
    void wait_exit() {
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
    std::string outcome_;
};

std::string refusal_of(const std::string& outcome) {
    return outcome.rfind("refused: ", 0) == 0 ? outcome.substr(9) : "";
}

class Leases : public ::testing::Test {
protected:
    void SetUp() override {
        auto t = prepare_transaction(tree.paths, download_of("A", false).verified());
        ASSERT_TRUE(t) << to_string(t.error());
        ASSERT_TRUE(publish_transaction(*t));
        ASSERT_TRUE(complete_and_release_transaction(std::move(*t)));
    }
    fs::path data_home() const { return tree.root.path() / "data"; }
    const os::HeldFile& folder() {
        if (!chain_) chain_ = *os::hold_directory_chain(tree.paths.daemon_dir, false);
        return chain_->back();
    }
    // Each way of taking the folder's locks from this process: whether it was refused busy
    // ("busy"), refused otherwise (its text) or taken ("taken", released at once).
    std::string try_opener(const std::string& opener) {
        auto result = [](const auto& taken) -> std::string {
            if (taken) return "taken";
            return os::is_lock_busy_error(taken.error()) ? "busy" : taken.error().text();
        };
        if (opener == "prepare") {
            auto t = prepare_transaction(tree.paths, download_of("B", false).verified());
            if (t) return "taken";
            return to_string(t.error()).find("Resource temporarily unavailable") !=
                           std::string::npos
                       ? "busy"
                       : to_string(t.error());
        }
        if (opener == "install-lock") return result(acquire_install_lock(tree.paths.daemon_dir));
        if (opener == "lease") return result(acquire_ordinary_start_lease(tree.paths.daemon_dir));
        if (opener == "shared")
            return result(os::open_held_at(folder(), kInstallLockName, os::HeldOpen{}));
        os::HeldOpen start;
        start.write = true;
        start.creation = os::Creation::open_or_create;
        start.sharing = os::Sharing::none;
        return result(os::open_held_at(folder(), kStartLockName, start));
    }
    InstallTree tree;
    std::optional<os::HeldChain> chain_;
};

}  // namespace

TEST_F(Leases, LockCompatibilityAcrossProcesses) {
    struct Case {
        const char* holder;
        const char* prepare;
        const char* install_lock;
        const char* lease;
        const char* shared;
        const char* start;
    };
    const Case cases[] = {
        {"prepare", "busy", "busy", "busy", "busy", "taken"},
        {"install-lock", "busy", "busy", "busy", "busy", "taken"},
        // A second start already fails at its exclusive step.
        {"lease", "busy", "busy", "busy", "taken", "busy"},
    };
    for (const Case& c : cases) {
        Holder holder(c.holder, data_home());
        ASSERT_EQ(holder.outcome(), "held") << c.holder;
        EXPECT_EQ(try_opener("prepare"), c.prepare) << c.holder;
        EXPECT_EQ(try_opener("install-lock"), c.install_lock) << c.holder;
        EXPECT_EQ(try_opener("lease"), c.lease) << c.holder;
        EXPECT_EQ(try_opener("shared"), c.shared) << c.holder;
        EXPECT_EQ(try_opener("start"), c.start) << c.holder;
        // The system's own flock tool, asking for the lock without waiting, is refused too.
        const std::string flock_now =
            "flock -n '" + tree.daemon(".tarvo-install.lock").string() + "' true";
        EXPECT_NE(std::system(flock_now.c_str()), 0) << c.holder;
        holder.release();
        EXPECT_EQ(std::system(flock_now.c_str()), 0) << c.holder;
        EXPECT_EQ(try_opener("install-lock"), "taken") << c.holder;
    }
    // The other way round: this process holds, the holder program is refused at once.
    {
        auto lease = acquire_ordinary_start_lease(tree.paths.daemon_dir);
        ASSERT_TRUE(lease) << lease.error().text();
        Holder second("lease", data_home());
        EXPECT_NE(refusal_of(second.outcome()).find("Resource temporarily unavailable"),
                  std::string::npos)
            << second.outcome();
        Holder installer("prepare", data_home());
        EXPECT_NE(refusal_of(installer.outcome()), "") << installer.outcome();
    }
}

TEST_F(Leases, KilledHolderFreesItsLockAndALeaseChildKeepsNone) {
    {
        Holder holder("install-lock", data_home());
        ASSERT_EQ(holder.outcome(), "held");
        EXPECT_EQ(try_opener("install-lock"), "busy");
        holder.kill();
        EXPECT_EQ(try_opener("install-lock"), "taken");
    }
    // The holder takes a lease, starts a child and exits; the child lives on holding nothing.
    Holder holder("lease-child", data_home());
    ASSERT_EQ(holder.outcome().rfind("held ", 0), 0u) << holder.outcome();
    const pid_t child = std::stoi(holder.outcome().substr(5));
    // It prints before it exits: its own lease is gone only once it has ended.
    holder.wait_exit();
    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_EQ(try_opener("install-lock"), "taken");
    EXPECT_EQ(try_opener("start"), "taken");
    holder.release();

    // A killed installer frees the lock but leaves its journal: starts refuse until recovery.
    Holder installer("prepare", data_home());
    ASSERT_EQ(installer.outcome(), "held");
    installer.kill();
    EXPECT_EQ(try_opener("install-lock"), "taken");
    EXPECT_EQ(try_opener("lease"), "daemon startup or installation is incomplete or uncertain");
}

TEST_F(Leases, UnfinishedWorkRefusesTheLeaseAfterItsLocks) {
    write_text(tree.daemon(".tarvo-install.journal"), "{}");
    auto lease = acquire_ordinary_start_lease(tree.paths.daemon_dir);
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().text(), "daemon startup or installation is incomplete or uncertain");
    EXPECT_TRUE(fs::exists(tree.daemon(".tarvo-start.lock")));
    // Recovery refuses to go on over a journal it cannot read.
    auto t = prepare_transaction(tree.paths, download_of("B", false).verified());
    ASSERT_FALSE(t);
    EXPECT_EQ(to_string(t.error()),
              "daemon transaction is uncertain: missing field `schema` at line 1 column 2");
    EXPECT_FALSE(recover_under_install_lock(tree.paths));
    fs::remove(tree.daemon(".tarvo-install.journal"));

    // A marker left half-written is deleted; no refusal.
    write_text(tree.daemon(".tarvo-start.pending.new"), "");
    auto fine = acquire_ordinary_start_lease(tree.paths.daemon_dir);
    ASSERT_TRUE(fine) << fine.error().text();
    EXPECT_FALSE(fs::exists(tree.daemon(".tarvo-start.pending.new")));
    EXPECT_EQ(fine->members.size(), 3u);
    EXPECT_TRUE(verify_startup_lease(StartupLease(std::cref(*fine)),
                                     tree.paths.daemon_dir.string() + "//tarvod"));
    EXPECT_EQ(verify_startup_lease(StartupLease(std::cref(*fine)), tree.daemon("tarvod.minisig"))
                  .error()
                  .text(),
              "startup lease does not bind image");

    // A journal that appears while the lease is held fails its re-check.
    write_text(tree.daemon(".tarvo-install.journal"), "{}");
    EXPECT_EQ(revalidate_ordinary_start_lease(*fine).error().text(),
              "daemon startup or installation is incomplete or uncertain");
}

TEST_F(Leases, UnfinishedWorkFilesAndALockRecreatedUnderItsHolder) {
    EXPECT_FALSE(has_unfinished_work(tree.paths.daemon_dir));
    EXPECT_FALSE(has_unfinished_work(tree.root.path() / "missing"));
    for (std::string_view name : kUnfinishedWorkNames) {
        write_text(tree.daemon(std::string(name)), "");
        EXPECT_TRUE(has_unfinished_work(tree.paths.daemon_dir)) << name;
        fs::remove(tree.daemon(std::string(name)));
    }
    write_text(tree.root.path() / "file", "");
    EXPECT_TRUE(has_unfinished_work(tree.root.path() / "file"));

    auto lease = acquire_ordinary_start_lease(tree.paths.daemon_dir);
    ASSERT_TRUE(lease) << lease.error().text();
    fs::remove(tree.daemon(".tarvo-install.lock"));
    write_text(tree.daemon(".tarvo-install.lock"), "");
    EXPECT_EQ(revalidate_ordinary_start_lease(*lease).error().text(),
              "held provenance identity changed");

    // No image: the lease is refused.
    lease = std::unexpected(os::IoError(os::IoErrorKind::other, ""));
    fs::remove(tree.daemon("tarvod"));
    auto imageless = acquire_ordinary_start_lease(tree.paths.daemon_dir);
    ASSERT_FALSE(imageless);
    EXPECT_EQ(imageless.error().kind(), os::IoErrorKind::not_found);
}
