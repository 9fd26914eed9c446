// The logon launcher's registration bound to the install transaction, its journal, the
// uninstall's clean-up and the native install's completion, on real files in a temporary XDG
// tree.
#include "localdaemon/native_windows/registration.hpp"

#include <gtest/gtest.h>

#include <string>

#include "install_tree.hpp"
#include "localdaemon/native_windows/launcher.hpp"
#include "localdaemon/transaction/leases.hpp"

namespace fs = std::filesystem;
namespace os = tarvo::os;
using namespace tarvo::conn::localdaemon;
using namespace tarvo::conn::testing;

namespace {

// Each test gets its own tree, because gtest builds a new fixture object per test. The application
// path holds both a space and an apostrophe, so each launcher rendered from it has to cope with
// the two characters.
class Registration : public ::testing::Test {
protected:
    // The transaction is moved out of the result, so the caller alone owns it. A test that calls
    // this twice first restores or completes the earlier transaction, because preparing works on
    // the tree as that one left it.
    DaemonTransaction prepared(const std::string& tag) {
        auto t = prepare_transaction(tree.paths, download_of(tag, true).verified());
        EXPECT_TRUE(t) << to_string(t.error());
        return std::move(*t);
    }
    fs::path launcher() const { return launcher_script_path(tree.paths); }
    InstallTree tree;
    const fs::path app = "/opt/tarvo app/it's/tarvo";
};

}  // namespace

// The calls keep one order: prepare, register, publish, then either restore or complete.
// Registration comes before publishing, so the journal already names the incoming generation when
// the daemon files are put in place.
TEST_F(Registration, WithoutAPreviousLauncherCommitAndRestore) {
    DaemonTransaction t = prepared("A");
    auto c = register_logon_launcher(tree.paths, app, t);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_FALSE(c->record.outgoing);
    EXPECT_EQ(read_text(launcher()), render_logon_launcher(app, tree.paths));
    // The journal is read back from disk while the transaction is still open, and it has to parse
    // to exactly the record held in memory.
    auto journal = parse_registration_record(read_text(tree.daemon(".tarvo-registration.journal")));
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(*journal, c->record);
    EXPECT_EQ(journal->new_generation, bound_members_of(t).new_generation);
    // The journal holds an identity and not just a path: that of the last handle in the chain
    // opened for the startup folder.
    EXPECT_EQ(journal->startup, c->startup_chain.back().identity());

    // Restored: no launcher, no journal.
    ASSERT_TRUE(publish_transaction(t));
    // The transaction is moved in and cannot be used afterwards, while the registration context is
    // only passed by reference.
    ASSERT_TRUE(restore_with_launcher(*c, std::move(t)));
    EXPECT_TRUE(names_in(tree.paths.startup_dir).empty());
    EXPECT_FALSE(fs::exists(tree.daemon(".tarvo-registration.journal")));

    // Committed: the launcher alone in the autostart folder.
    DaemonTransaction u = prepared("A");
    auto d = register_logon_launcher(tree.paths, app, u);
    ASSERT_TRUE(d) << d.error().text();
    ASSERT_TRUE(publish_transaction(u));
    ASSERT_TRUE(prepare_published_start(u));
    ASSERT_TRUE(complete_with_launcher(*d, std::move(u)));
    EXPECT_EQ(names_in(tree.paths.startup_dir), (std::set<std::string>{"tarvo-daemon.desktop"}));
    EXPECT_FALSE(fs::exists(tree.daemon(".tarvo-registration.journal")));
}

// Registering over an existing launcher sets the old file aside under the stage name. A restore
// brings it back, and a completion drops it for good.
TEST_F(Registration, PreviousLauncherIsBackedUpAndRestoredByteForByte) {
    fs::create_directories(tree.paths.startup_dir);
    // The content is nothing the renderer would write, and it holds a two-byte UTF-8 letter, so a
    // restore that rendered the launcher again or changed its encoding would show.
    const std::string previous = "[Desktop Entry]\nExec=previous \xc3\xbc\n";
    write_text(launcher(), previous);
    DaemonTransaction t = prepared("A");
    auto c = register_logon_launcher(tree.paths, app, t);
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE(c->record.outgoing);
    // The size counts bytes, not characters: 16 for the first line and 17 for the second, where
    // the last letter takes two, so 33.
    EXPECT_EQ(c->record.outgoing->size, previous.size());
    EXPECT_EQ(read_text(tree.paths.startup_dir / (c->record.stage + ".old")), previous);
    ASSERT_TRUE(publish_transaction(t));
    ASSERT_TRUE(restore_with_launcher(*c, std::move(t)));
    // A single name is left, so the restore also cleared the backup and did not just copy it back.
    EXPECT_EQ(names_in(tree.paths.startup_dir), (std::set<std::string>{"tarvo-daemon.desktop"}));
    EXPECT_EQ(read_text(launcher()), previous);

    DaemonTransaction u = prepared("B");
    auto d = register_logon_launcher(tree.paths, app, u);
    ASSERT_TRUE(d);
    ASSERT_TRUE(publish_transaction(u));
    // Completion follows publishing directly here. The start preparation that the first test runs
    // in between is not a precondition of completing.
    ASSERT_TRUE(complete_with_launcher(*d, std::move(u)));
    EXPECT_EQ(names_in(tree.paths.startup_dir), (std::set<std::string>{"tarvo-daemon.desktop"}));
    EXPECT_EQ(read_text(launcher()), render_logon_launcher(app, tree.paths));
}

// An interrupted registration's leftover blocks a new one by its mere name, since the file is
// empty. The check is made twice, at prepare and again at registration, because the name can
// appear between the two.
TEST_F(Registration, LeftoverLauncherNameRefusesBeforeAnythingIsWritten) {
    fs::create_directories(tree.paths.startup_dir);
    write_text(launcher(), "old");
    write_text(tree.paths.startup_dir / ".tarvo-launcher.previous", "");
    // The recovery at prepare already refuses the leftover name.
    auto t = prepare_transaction(tree.paths, download_of("A", true).verified());
    ASSERT_FALSE(t);
    EXPECT_EQ(to_string(t.error()),
              "daemon transaction is uncertain: daemon startup or installation is incomplete or "
              "uncertain");
    // One appearing after prepare is refused by the registration itself.
    fs::remove(tree.paths.startup_dir / ".tarvo-launcher.previous");
    DaemonTransaction prepared_t = prepared("A");
    write_text(tree.paths.startup_dir / ".tarvo-launcher.previous", "");
    auto c = register_logon_launcher(tree.paths, app, prepared_t);
    ASSERT_FALSE(c);
    // The reason is the same as at prepare, but without the prefix that the transaction error puts
    // before it.
    EXPECT_EQ(c.error().text(), "daemon startup or installation is incomplete or uncertain");
    // The refusal changes nothing: the live launcher and the leftover both stay, and neither the
    // journal nor its temporary name has been created.
    EXPECT_EQ(names_in(tree.paths.startup_dir),
              (std::set<std::string>{"tarvo-daemon.desktop", ".tarvo-launcher.previous"}));
    EXPECT_FALSE(fs::exists(tree.daemon(".tarvo-registration.journal")));
    EXPECT_FALSE(fs::exists(tree.daemon(".tarvo-registration.journal.new")));
}

TEST_F(Registration, ApplicationPathsThatCannotBeLaunchedSafely) {
    struct Case {
        std::string path;
        bool passes;
    };
    // A path is refused when it is relative or holds a percent sign, a double quote, a control
    // character or a byte that is not UTF-8. In a desktop entry a percent sign starts a field
    // code. The letter after \x01 must not be a hex digit, or the escape would swallow it.
    const Case cases[] = {
        {"relative/tarvo", false},  {"/opt/100%/tarvo", false},   {"/opt/a\nb/tarvo", false},
        {"/opt/a\"b/tarvo", false}, {"/opt/a\x01z/tarvo", false}, {"/opt/a\xff/tarvo", false},
        {"/opt/a\rb/tarvo", false}, {"/opt/it's/tarvo", true},    {"/opt/with space/tarvo", true},
    };
    DaemonTransaction t = prepared("A");
    // One transaction serves all the cases. A refused registration leaves nothing that blocks the
    // next one, and an accepted one is undone at once by restoring the launcher alone, which keeps
    // the transaction open.
    for (const Case& c : cases) {
        auto registered = register_logon_launcher(tree.paths, c.path, t);
        if (c.passes) {
            ASSERT_TRUE(registered) << c.path << ": " << registered.error().text();
            ASSERT_TRUE(restore_old_launcher(*registered));
        } else {
            ASSERT_FALSE(registered) << c.path;
            EXPECT_EQ(registered.error().text(),
                      "the fixed client helper path cannot be launched safely")
                << c.path;
        }
    }
}

// A registration is tied to its transaction by the recorded files of the new generation, and to
// its launcher by the recorded object. Both ties are broken in turn.
TEST_F(Registration, MismatchedRecordAndRewrittenLauncherAreRefused) {
    DaemonTransaction t = prepared("A");
    auto c = register_logon_launcher(tree.paths, app, t);
    ASSERT_TRUE(c);
    EXPECT_TRUE(registration_matches_generation(*c, t));
    // A record of another transaction binds other incoming files.
    RegistrationContext other = std::move(*c);
    const auto kept = other.record;
    // One changed digest in the record is enough to break the match, although the transaction
    // itself is untouched.
    other.record.new_generation[0].sha256 = std::string(64, '0');
    EXPECT_EQ(registration_matches_generation(other, t).error().text(),
              "registration/daemon generation mismatch");
    ASSERT_TRUE(publish_transaction(t));
    // Completing repeats the generation check by itself and refuses even though the transaction is
    // published. The transaction is consumed by the refused call.
    auto mismatch = complete_with_launcher(other, std::move(t));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(to_string(mismatch.error()),
              "daemon transaction is uncertain: registration/daemon generation mismatch");
    other.record = kept;

    EXPECT_TRUE(check_registration_object(other.record.incoming, *other.new_launcher));
    // The handle stays the same while the file under the launcher's path changes, so the second
    // check fails on what it finds and not on a missing name.
    write_text(launcher(), "rewritten");
    EXPECT_EQ(check_registration_object(other.record.incoming, *other.new_launcher).error().text(),
              "registration object differs from exact recorded object");
}

// The clean-up covers the numbered stage names as well as the fixed launcher names, and it needs
// the install lock's directory chain, so the lock is taken first.
TEST_F(Registration, UninstallRemovesInterruptedRegistrationNames) {
    fs::create_directories(tree.paths.startup_dir);
    fs::create_directories(tree.paths.daemon_dir);
    write_text(launcher(), "live");
    for (const char* name : {".tarvo-register-5-5.new", ".tarvo-register-5-5.old",
                             ".tarvo-launcher.new", ".tarvo-launcher.previous"})
        write_text(tree.paths.startup_dir / name, "");
    write_text(tree.daemon(".tarvo-registration.journal"), "{}");
    write_text(tree.daemon(".tarvo-registration.journal.new"), "{}");
    auto lock = acquire_install_lock(tree.paths.daemon_dir);
    // Two layers are tested: the call can fail, and it can succeed without giving a lock.
    ASSERT_TRUE(lock && *lock);
    EXPECT_EQ(remove_logon_launcher((*lock)->chain, tree.paths), std::nullopt);
    // Only the leftovers go. The live launcher stays, and so does the lock file, which is still
    // held.
    EXPECT_EQ(names_in(tree.paths.startup_dir), (std::set<std::string>{"tarvo-daemon.desktop"}));
    EXPECT_EQ(names_in(tree.paths.daemon_dir), (std::set<std::string>{".tarvo-install.lock"}));

    // A stage name that is a folder cannot be removed as a file: it is reported, and the
    // registration journals stay.
    fs::create_directory(tree.paths.startup_dir / ".tarvo-register-9-9.new");
    write_text(tree.daemon(".tarvo-registration.journal"), "{}");
    write_text(tree.daemon(".tarvo-registration.journal.new"), "{}");
    auto answer = remove_logon_launcher((*lock)->chain, tree.paths);
    ASSERT_TRUE(answer);
    // The journal text {} has no fields, so parsing stops at its second character. The same text
    // gave no report above, where every leftover could be removed: the journal's error is told
    // only together with a file that stays.
    EXPECT_EQ(*answer,
              "an interrupted install could not be finished (missing field `schema` at line 1 "
              "column 2) and left launcher files that could not be removed: " +
                  (tree.paths.startup_dir / ".tarvo-register-9-9.new").string() +
                  " (provenance refuses a reparse point or unexpected file type)");
    EXPECT_TRUE(fs::exists(tree.daemon(".tarvo-registration.journal")));
    EXPECT_TRUE(fs::exists(tree.daemon(".tarvo-registration.journal.new")));
}

TEST_F(Registration, UninstallAdviceAndTheInstallCompletion) {
    // Only the advice after the semicolon is exchanged. Telling someone to uninstall while the
    // uninstall is what failed would lead in a circle.
    EXPECT_EQ(uninstall_error_text(os::IoError(
                  os::IoErrorKind::other,
                  "left unfinished; uninstall the daemon in Tarvo and install it again")),
              "left unfinished; wait a moment and install again");

    DaemonTransaction t = prepared("A");
    auto c = register_logon_launcher(tree.paths, app, t);
    ASSERT_TRUE(c);
    ASSERT_TRUE(publish_transaction(t));
    ASSERT_TRUE(prepare_published_start(t));
    // The start marker is created through the held daemon folder and handed over open, so the
    // completion decides whether it goes or stays.
    auto marker = os::open_held_at(c->daemon_chain.back(), kStartPendingName, creating_new());
    ASSERT_TRUE(marker);
    EXPECT_EQ(finish_native_install(std::move(t), *c, std::move(*marker)), std::nullopt);
    // The marker and the registration journal are both gone after success. What remains is the
    // lock, the daemon with its signature, the provenance with its signature, and the commit
    // record.
    EXPECT_EQ(names_in(tree.paths.daemon_dir),
              (std::set<std::string>{".tarvo-install.lock", "tarvod", "tarvod.minisig",
                                     "tarvod.provenance.json", "tarvod.provenance.json.minisig",
                                     "tarvod.commit.json"}));

    // A completion refused keeps the marker.
    DaemonTransaction u = prepared("B");
    auto d = register_logon_launcher(tree.paths, app, u);
    ASSERT_TRUE(d);
    auto kept = os::open_held_at(d->daemon_chain.back(), kStartPendingName, creating_new());
    ASSERT_TRUE(kept);
    // This transaction was registered but never published, so the completion must refuse it.
    auto refused = finish_native_install(std::move(u), *d, std::move(*kept));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->step, "copy");
    EXPECT_EQ(
        refused->message,
        "completion is uncertain (daemon transaction is uncertain: only a published generation can "
        "complete); start marker retained");
    EXPECT_TRUE(fs::exists(tree.daemon(".tarvo-start.pending")));
}

TEST_F(Registration, RestoresAppendTheirFailureToTheStepRecord) {
    const NativeInstallError record = step_error("start", "the daemon did not answer", "");
    DaemonTransaction t = prepared("A");
    // A restore that succeeds hands back the step record unchanged, so the first failure is what
    // gets reported.
    EXPECT_EQ(restore_after_failed_install(std::move(t), record), record);
    EXPECT_EQ(names_in(tree.paths.daemon_dir), (std::set<std::string>{".tarvo-install.lock"}));

    DaemonTransaction u = prepared("A");
    ASSERT_TRUE(publish_transaction(u));
    ASSERT_TRUE(complete_transaction(u));
    // A completed transaction can no longer be restored. The original message stays in front, and
    // the restore's own failure is appended with the warning against a second start.
    EXPECT_EQ(restore_after_failed_install(std::move(u), record).message,
              "the daemon did not answer; the previous daemon and its provenance could not be "
              "coherently restored "
              "(daemon transaction is uncertain: completed daemon transaction cannot be restored); "
              "installation "
              "remains uncertain, no second start is permitted");

    DaemonTransaction v = prepared("B");
    auto c = register_logon_launcher(tree.paths, app, v);
    ASSERT_TRUE(c);
    ASSERT_TRUE(publish_transaction(v));
    // No launcher existed before this registration, so restoring generation and launcher together
    // leaves the startup folder empty.
    EXPECT_EQ(restore_generation_and_launcher(std::move(v), *c, record), record);
    EXPECT_TRUE(names_in(tree.paths.startup_dir).empty());
}
