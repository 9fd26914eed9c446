// The install transaction on real files in a temporary XDG tree: prepare, publish, readiness,
// complete and restore, with the refusals of each step and what a drop leaves behind.
#include "localdaemon/transaction.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "install_tree.hpp"
#include "localdaemon/transaction/leases.hpp"

namespace fs = std::filesystem;
using namespace tarvo::conn::localdaemon;
using namespace tarvo::conn::testing;

namespace {

// The full set of names a signed install leaves in the daemon folder. The tests use it as the
// exact expected contents, and also with the stage prefix and ".new-" in front to name the staged
// copies, so one entry too many or too few fails both kinds of check.
const std::set<std::string> kSignedMembers = {"tarvod", "tarvod.minisig", "tarvod.provenance.json",
                                              "tarvod.provenance.json.minisig",
                                              "tarvod.commit.json"};
// A raw install lacks the two provenance files but still has a commit file. That makes three
// members against five, which is why replacing a raw generation yields three outgoing files.
const std::set<std::string> kRawMembers = {"tarvod", "tarvod.minisig", "tarvod.commit.json"};

// The lock file stays in the folder after a transaction has ended, so every exact comparison of
// the folder needs it. The set is taken by value, which leaves the shared constants unchanged.
std::set<std::string> with_lock(std::set<std::string> names) {
    names.insert(".tarvo-install.lock");
    return names;
}

std::string error_text(const ImageError& error) { return to_string(error); }

// The counter part of a stage name ".tarvo-stage-{pid}-{counter}".
std::uint64_t stage_counter_of(const DaemonTransaction& t) {
    // The name holds several dashes, so the search runs from the end: ".tarvo-stage-4321-7" gives
    // 7. The process id before it is skipped.
    const std::string name = t.stage.filename().string();
    return std::stoull(name.substr(name.rfind('-') + 1));
}

// The fixture gives each test its own tree, and install() brings that tree to a finished
// generation for the test to replace.
class Transaction : public ::testing::Test {
protected:
    // Installs `download` from start to finish.
    void install(const Download& download) {
        // The order is fixed: a start can be prepared only once the generation is published, and
        // completing consumes the transaction, so it is moved in last. A failed ASSERT here leaves
        // only this helper; the calling test carries on and fails at its own later checks.
        auto t = prepare_transaction(tree.paths, download.verified());
        ASSERT_TRUE(t) << error_text(t.error());
        ASSERT_TRUE(publish_transaction(*t));
        auto ready = prepare_published_start(*t);
        ASSERT_TRUE(ready) << ready.error().text();
        ASSERT_TRUE(complete_and_release_transaction(std::move(*t)));
    }
    InstallTree tree;
};

}  // namespace

TEST_F(Transaction, FreshInstallPublishesAndCompleteDeletesOnlyTheJournal) {
    const Download a = download_of("A", true);
    auto t = prepare_transaction(tree.paths, a.verified());
    ASSERT_TRUE(t) << error_text(t.error());
    // Nothing was installed before, so there is nothing to back up; the journal's original list is
    // empty for the same reason.
    EXPECT_TRUE(t->outgoing.empty());
    const std::string stage = t->stage.filename().string();
    // rfind with position 0 can match only at the start, so this is a prefix test. The process id
    // is part of the stage name; the counter after it is left open because it depends on earlier
    // transactions in the same process.
    EXPECT_EQ(stage.rfind(".tarvo-stage-" + std::to_string(::getpid()) + "-", 0), 0u) << stage;
    std::set<std::string> staged = {".tarvo-install.lock", ".tarvo-install.journal"};
    // Staged copies are files beside the final names, not in a folder of their own: member
    // "tarvod" is staged as the stage name followed by ".new-tarvod".
    for (const auto& member : kSignedMembers) staged.insert(stage + ".new-" + member);
    EXPECT_EQ(names_in(tree.paths.daemon_dir), staged);

    // The journal binds the staged copies by identity, digest and size.
    auto journal = parse_install_journal(read_text(tree.daemon(".tarvo-install.journal")));
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(journal->stage, stage);
    EXPECT_TRUE(journal->original.empty());
    ASSERT_EQ(journal->incoming.size(), 5u);
    EXPECT_EQ(journal->incoming[0].name, "tarvod");
    EXPECT_EQ(journal->incoming[0].identity, t->incoming[0].pinned);
    EXPECT_EQ(journal->incoming[0].size, a.image.size());

    ASSERT_TRUE(publish_transaction(*t));
    // Publishing renames the staged copies to their final names but keeps the journal, which goes
    // only with complete. The lambda copies the constant set so that the journal name can be
    // added.
    EXPECT_EQ(names_in(tree.paths.daemon_dir), with_lock([&] {
                  auto n = kSignedMembers;
                  n.insert(".tarvo-install.journal");
                  return n;
              }()));
    struct stat st {};
    ASSERT_EQ(::stat(tree.daemon("tarvod").c_str(), &st), 0);
    // The mask drops the file type bits. The image must be executable by its owner, the signature
    // only readable and writable, and neither gives group or others any access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(tree.daemon("tarvod.minisig").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(prepare_published_start(*t));
    ASSERT_TRUE(complete_transaction(*t));
    EXPECT_EQ(names_in(tree.paths.daemon_dir), with_lock(kSignedMembers));
    EXPECT_EQ(read_text(tree.daemon("tarvod")), a.image);
}

TEST_F(Transaction, ReplacesAGenerationAndBacksItUpUntilComplete) {
    install(download_of("A", false));
    const Download b = download_of("B", true);
    auto t = prepare_transaction(tree.paths, b.verified());
    ASSERT_TRUE(t) << error_text(t.error());
    // Generation A is raw, so the outgoing files are the image, its signature and its commit; B
    // brings five.
    ASSERT_EQ(t->outgoing.size(), 3u);
    ASSERT_TRUE(publish_transaction(*t));
    // Between publish and complete each replaced file survives under the stage's "old" name, which
    // is what a restore would put back. After complete the folder must show none of them.
    for (const auto& member : kRawMembers)
        EXPECT_EQ(names_in(tree.paths.daemon_dir)
                      .count(stage_copy_path(t->stage, "old", member).filename().string()),
                  1u);
    ASSERT_TRUE(prepare_published_start(*t));
    ASSERT_TRUE(complete_transaction(*t));
    EXPECT_EQ(names_in(tree.paths.daemon_dir), with_lock(kSignedMembers));
    EXPECT_EQ(read_text(tree.daemon("tarvod")), b.image);
}

TEST_F(Transaction, RawOverAProvenanceFileIsRefusedBeforeStaging) {
    // Either provenance file alone is enough to count the folder as signed, even with no image
    // beside it. Each name gets a fresh tree, so the first file cannot cause the second refusal.
    for (const char* name : {"tarvod.provenance.json", "tarvod.provenance.json.minisig"}) {
        InstallTree fresh;
        fs::create_directories(fresh.paths.daemon_dir);
        write_text(fresh.daemon(name), "{}");
        auto t = prepare_transaction(fresh.paths, download_of("B", false).verified());
        ASSERT_FALSE(t);
        EXPECT_EQ(error_text(t.error()),
                  "daemon transaction is uncertain: refusing signed-to-raw daemon downgrade");
        // The lock file shows that the lock was taken before the refusal; the absence of a stage
        // copy or journal shows that nothing was written after it.
        EXPECT_EQ(names_in(fresh.paths.daemon_dir),
                  (std::set<std::string>{".tarvo-install.lock", name}));
    }
}

TEST_F(Transaction, RawOverARawGenerationNeedsACoherentCommit) {
    install(download_of("A", false));
    // A commit that claims provenance is no raw generation.
    write_text(tree.daemon("tarvod.commit.json"),
               "{\"schema\":1,\"image\":\"x\",\"signature\":\"y\",\"manifest\":\"z\",\"manifest_"
               "signature\":null}");
    // The edited commit names a manifest while its manifest signature is null, so it fits neither
    // kind of generation. The refusal is of another kind than the downgrade above, and is
    // therefore compared by kind.
    auto t = prepare_transaction(tree.paths, download_of("B", false).verified());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, ImageError::Kind::InvalidProvenance) << error_text(t.error());
    // A raw generation missing its signature is partial.
    install(download_of("A", true));
    // This tree has an image and a commit but no tarvod.minisig. The error reports the missing
    // member, not the empty commit object.
    InstallTree partial;
    fs::create_directories(partial.paths.daemon_dir);
    write_text(partial.daemon("tarvod"), "x");
    write_text(partial.daemon("tarvod.commit.json"), "{}");
    auto p = prepare_transaction(partial.paths, download_of("B", false).verified());
    ASSERT_FALSE(p);
    EXPECT_EQ(error_text(p.error()),
              "daemon transaction is uncertain: partial raw commit generation");
}

TEST_F(Transaction, StageCandidateWithABackupNamePresentIsPassedOver) {
    // The commit file belongs to both signed and raw generations, so one blocked name serves both
    // rounds.
    for (bool signed_release : {true, false}) {
        InstallTree fresh;
        const Download d = download_of("A", signed_release);
        std::uint64_t first = 0;
        {
            // The inner scope drops this transaction and with it the install lock; without that
            // the second prepare below would be refused.
            auto t = prepare_transaction(fresh.paths, d.verified());
            ASSERT_TRUE(t) << error_text(t.error());
            first = stage_counter_of(*t);
        }
        // The next candidate's commit backup name exists: it is passed over.
        const std::string blocked = ".tarvo-stage-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(first + 1) + ".old-tarvod.commit.json";
        write_text(fresh.daemon(blocked), "");
        auto t = prepare_transaction(fresh.paths, d.verified());
        ASSERT_TRUE(t) << error_text(t.error());
        // If the first counter was 7, the file blocks candidate 8 and the next transaction gets 9,
        // hence first + 2. An ".old-" name alone rules a candidate out, since a later backup would
        // have to take that name.
        EXPECT_EQ(stage_counter_of(*t), first + 2);
        EXPECT_EQ(read_text(fresh.daemon(blocked)), "");
    }
}

TEST_F(Transaction, OutgoingMemberRewrittenBeforePublishStopsItThere) {
    install(download_of("A", true));
    auto t = prepare_transaction(tree.paths, download_of("B", true).verified());
    ASSERT_TRUE(t);
    // The rewrite falls between prepare, which recorded the outgoing files, and publish, which
    // checks them again. Members move in order, so the image and signature are already backed up
    // when the third one is found changed.
    write_text(tree.daemon("tarvod.provenance.json"), "{\"provenance\":\"X\"}");
    auto published = publish_transaction(*t);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().text(), "outgoing generation changed before publication");
    const auto names = names_in(tree.paths.daemon_dir);
    for (const char* moved : {"tarvod", "tarvod.minisig"}) {
        EXPECT_EQ(names.count(stage_copy_path(t->stage, "old", moved).filename().string()), 1u)
            << moved;
        EXPECT_EQ(names.count(moved), 0u) << moved;
    }
    for (const char* kept :
         {"tarvod.provenance.json", "tarvod.provenance.json.minisig", "tarvod.commit.json"})
        EXPECT_EQ(names.count(kept), 1u) << kept;
    EXPECT_EQ(names.count(".tarvo-install.journal"), 1u);
    // Dropped after a move: the journal stays for recovery.
    { DaemonTransaction dropped = std::move(*t); }
    EXPECT_EQ(names_in(tree.paths.daemon_dir).count(".tarvo-install.journal"), 1u);
}

TEST_F(Transaction, ForeignFileStopsPublishAndRestoreDeletesThePublishedOnesFirst) {
    const Download a = download_of("A", false);
    install(a);
    auto t = prepare_transaction(tree.paths, download_of("B", true).verified());
    ASSERT_TRUE(t);
    // A was raw, so this name is not among the outgoing files and backing up A succeeds. The
    // collision comes only when B's third member is to take the name: publishing refuses to
    // overwrite an existing file.
    write_text(tree.daemon("tarvod.provenance.json"), "foreign");
    auto published = publish_transaction(*t);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().kind(), tarvo::os::IoErrorKind::already_exists)
        << published.error().text();
    EXPECT_TRUE(t->incoming[0].moved);
    EXPECT_TRUE(t->incoming[1].moved);
    EXPECT_FALSE(t->incoming[2].moved);

    ASSERT_TRUE(restore_transaction(*t));
    // Restore removed the two B files that had been published, which freed their names for A's
    // backups, and then cleared the stage copies and journal. The foreign file was not published
    // by this transaction, so it stays.
    EXPECT_EQ(names_in(tree.paths.daemon_dir), with_lock([] {
                  auto n = kRawMembers;
                  n.insert("tarvod.provenance.json");
                  return n;
              }()));
    EXPECT_EQ(read_text(tree.daemon("tarvod")), a.image);
    EXPECT_EQ(read_text(tree.daemon("tarvod.minisig")), a.signature);
    EXPECT_EQ(read_text(tree.daemon("tarvod.provenance.json")), "foreign");
}

TEST_F(Transaction, DropAfterPrepareLeavesNothing) {
    const Download a = download_of("A", true);
    install(a);
    {
        auto t = prepare_transaction(tree.paths, download_of("B", true).verified());
        ASSERT_TRUE(t);
    }
    // With no file moved yet, a drop can undo everything itself: staged copies and journal are
    // gone and A is untouched. After a move the journal would be kept instead.
    EXPECT_EQ(names_in(tree.paths.daemon_dir), with_lock(kSignedMembers));
    EXPECT_EQ(read_text(tree.daemon("tarvod")), a.image);
}

TEST_F(Transaction, SettledTransactionsRefuseTheOtherEnding) {
    install(download_of("A", true));
    auto t = prepare_transaction(tree.paths, download_of("B", true).verified());
    ASSERT_TRUE(t);
    ASSERT_TRUE(publish_transaction(*t));
    ASSERT_TRUE(restore_transaction(*t));
    // Restoring settles the transaction, so every further step is refused. A second restore gives
    // the same "completed" text although this one ended by restore.
    EXPECT_EQ(complete_transaction(*t).error().text(), "only a published generation can complete");
    EXPECT_EQ(restore_transaction(*t).error().text(),
              "completed daemon transaction cannot be restored");
    EXPECT_EQ(publish_transaction(*t).error().text(),
              "generation is not an unpublished prepared transaction");
    // Its install lock holds off the next transaction until it is dropped.
    EXPECT_FALSE(prepare_transaction(tree.paths, download_of("B", true).verified()));
    { DaemonTransaction released = std::move(*t); }

    auto u = prepare_transaction(tree.paths, download_of("B", true).verified());
    ASSERT_TRUE(u) << error_text(u.error());
    EXPECT_EQ(prepare_published_start(*u).error().text(), "only a published generation can start");
    ASSERT_TRUE(publish_transaction(*u));
    ASSERT_TRUE(complete_transaction(*u));
    EXPECT_EQ(restore_transaction(*u).error().text(),
              "completed daemon transaction cannot be restored");
    // The releasing form reports an ImageError, so the same refusal arrives with the "daemon
    // transaction is uncertain" prefix that restore_transaction's own error lacks.
    auto mapped = restore_and_release_transaction(std::move(*u));
    ASSERT_FALSE(mapped);
    EXPECT_EQ(error_text(mapped.error()),
              "daemon transaction is uncertain: completed daemon transaction cannot be restored");
}

TEST_F(Transaction, SwappedBackupFailsCompleteAndRestoreIsThenUncertain) {
    install(download_of("A", true));
    auto t = prepare_transaction(tree.paths, download_of("B", true).verified());
    ASSERT_TRUE(t);
    ASSERT_TRUE(publish_transaction(*t));
    const fs::path backup = stage_copy_path(t->stage, "old", "tarvod.minisig");
    // Renaming keeps the original file alive, so its inode number cannot be reused and the new
    // file at the backup path is sure to have another identity.
    fs::rename(backup, tree.daemon("elsewhere"));
    write_text(backup, "swapped");
    auto completed = complete_transaction(*t);
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error().text(), "held provenance identity changed");
    // Complete had already begun deleting backups, so a full return to A can no longer be
    // promised. The journal stays for recovery and the swapped file is not deleted.
    EXPECT_EQ(restore_transaction(*t).error().text(),
              "backup pruning began; restore is uncertain and journal is retained");
    EXPECT_EQ(read_text(backup), "swapped");
    EXPECT_EQ(names_in(tree.paths.daemon_dir).count(".tarvo-install.journal"), 1u);
}

TEST_F(Transaction, ImageRewrittenAfterPublishIsNotStarted) {
    install(download_of("A", true));
    auto t = prepare_transaction(tree.paths, download_of("B", true).verified());
    ASSERT_TRUE(t);
    ASSERT_TRUE(publish_transaction(*t));
    write_text(tree.daemon("tarvod"), "#!/bin/sh\necho X\n");
    EXPECT_EQ(prepare_published_start(*t).error().text(), "published image changed before startup");
    EXPECT_FALSE(t->ready);
    // The lease check relies on the ready flag, which only a successful prepare_published_start
    // sets, so even the right path is refused here.
    EXPECT_EQ(check_published_startup_lease(*t, tree.daemon("tarvod")).error().text(),
              "published startup lease does not bind a ready image");
}

TEST_F(Transaction, ReadyImageRunsWhileHeldAndTheLeaseBindsOnlyIt) {
    const Download b = download_of("B", true);
    auto t = prepare_transaction(tree.paths, b.verified());
    ASSERT_TRUE(t);
    ASSERT_TRUE(publish_transaction(*t));
    ASSERT_TRUE(prepare_published_start(*t));
    EXPECT_TRUE(t->ready);

    const std::string image = tree.daemon("tarvod").string();
    const pid_t child = ::fork();
    // The image is run while the transaction is still open. Linux refuses to execute a file that
    // is open for writing, in which case the child would exit with 127.
    if (child == 0) {
        ::execl(image.c_str(), image.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The doubled slash names the same file with a different spelling, so the lease must accept
    // it. The signature file exists too but is not the image, and is refused.
    const std::string doubled = tree.paths.daemon_dir.string() + "//tarvod";
    EXPECT_TRUE(verify_startup_lease(StartupLease(std::cref(*t)), doubled));
    EXPECT_EQ(verify_startup_lease(StartupLease(std::cref(*t)), tree.daemon("tarvod.minisig"))
                  .error()
                  .text(),
              "published startup lease does not bind a ready image");
    ASSERT_TRUE(complete_and_release_transaction(std::move(*t)));
}

TEST_F(Transaction, StagingThatFailsHalfWayIsUndone) {
    const Download a = download_of("A", true);
    install(a);
    // In a child whose files may not grow past 8 bytes, writing the staged image fails.
    const pid_t child = ::fork();
    // The limit is set in a child because it would otherwise hold for the rest of the test
    // process. SIGXFSZ has to be ignored, as its default action kills the process before the write
    // can return an error.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child leaves through _exit, which runs no destructors, so the cleanup the parent
        // checks below must have been done inside prepare_transaction itself.
        auto t = prepare_transaction(tree.paths, download_of("B", true).verified());
        ::_exit(!t && t.error().kind == ImageError::Kind::TransactionUncertain &&
                        t.error().detail == "File too large"
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(names_in(tree.paths.daemon_dir), with_lock(kSignedMembers));
    EXPECT_EQ(read_text(tree.daemon("tarvod")), a.image);
}
