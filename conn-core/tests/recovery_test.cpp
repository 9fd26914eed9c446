// The recovery of interrupted installs on real files in a temporary XDG tree: the start marker
// and the recovery status (with the stand-in daemon running as an ordinary user), the install
// journal's checks and decisions, pruning, and the registration recovery. The folders are made
// by the transaction's own steps, stopped at a phase and abandoned as a crash would leave them.
#include "localdaemon/transaction/recovery.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "fake_daemon.hpp"
#include "install_tree.hpp"
#include "localdaemon/native_windows/launcher.hpp"
#include "localdaemon/native_windows/registration.hpp"
#include "localdaemon/transaction/leases.hpp"
#include "localdaemon/transaction/registration_recovery.hpp"
#include "localdaemon/transaction/start_marker.hpp"

namespace fs = std::filesystem;
namespace os = tarvo::os;
using namespace tarvo::conn::localdaemon;
using namespace tarvo::conn::testing;

namespace {

// Two different paths, so that the launcher text rendered for one install differs from the other's
// and a test can tell which install's launcher is live.
const fs::path kAppA = "/opt/tarvo-a/tarvo";
const fs::path kAppB = "/opt/tarvo-b/tarvo";

// Drops a transaction as a crash would: nothing restored, every handle closed.
void abandon(DaemonTransaction& t) { t.settled = true; }

// A whole install, in the order the steps depend on: the registration needs the prepared
// transaction, publishing comes after the registration, and completing takes the transaction over
// by move, so t must not be used afterwards. Interrupted installs run the first steps of this same
// sequence.
void install(const InstallTree& tree, const Download& d, const fs::path& app) {
    auto t = prepare_transaction(tree.paths, d.verified());
    ASSERT_TRUE(t) << to_string(t.error());
    auto c = register_logon_launcher(tree.paths, app, *t);
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE(publish_transaction(*t));
    ASSERT_TRUE(prepare_published_start(*t));
    ASSERT_TRUE(complete_with_launcher(*c, std::move(*t)));
}

// install without assertions, for a child process (whose failures the parent never sees).
bool installed(const InstallTree& tree, const Download& d, const fs::path& app) {
    // Each step runs only if the one before it held, so neither t nor c is dereferenced after a
    // failure. The caller turns false into a text that the child hands back.
    auto t = prepare_transaction(tree.paths, d.verified());
    if (!t) return false;
    auto c = register_logon_launcher(tree.paths, app, *t);
    return c && publish_transaction(*t) && prepare_published_start(*t) &&
           complete_with_launcher(*c, std::move(*t));
}

// Folds the outcome into one text, so a single comparison checks both that the recovery failed and
// why. Tests call it more than once on a tree to see what a later recovery does.
std::string recovered(const InstallTree& tree) {
    auto done = recover_under_install_lock(tree.paths);
    return done ? "ok" : done.error().text();
}

// The stages a crash can stop an install of B over A at.
enum class Stop { prepared, registered, published };
// Leaves the daemon folder as an install of B finds it when cut at the given stage. At prepared
// there is an install journal but no launcher registration; registered adds the registration while
// the live files are still the old ones; published has B's files live as well. On a tree without
// an earlier install, the cut install is a first one.
void interrupted_install(const InstallTree& tree, Stop stop, const Download& b) {
    auto t = prepare_transaction(tree.paths, b.verified());
    ASSERT_TRUE(t) << to_string(t.error());
    // The stages build on each other, so published also goes through the registration, and only
    // prepared skips it.
    if (stop != Stop::prepared) {
        auto c = register_logon_launcher(tree.paths, kAppB, *t);
        ASSERT_TRUE(c) << c.error().text();
        if (stop == Stop::published) {
            ASSERT_TRUE(publish_transaction(*t));
        }
    }
    // Needed at each stage: the transaction must be dropped as unfinished business on disk,
    // without cleaning up after itself, or the recovery would find nothing to do.
    abandon(*t);
}

std::uint16_t unused_port() {
    // Close-on-exec keeps a program started later, such as a fake daemon, from inheriting the
    // socket and holding the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    // The port stays zero from the initialiser, which makes the kernel choose a free one at bind.
    // getsockname then reads back which it was. As the socket never listens, a connection to the
    // port is refused.
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    // Kept bound (never listening) for the test's life, so nothing else takes it.
    return ntohs(at.sin_port);
}

// Puts the start recovery's answer into words: the error text if it refuses, "no marker" if there
// is nothing to recover, "held marker" if it hands back the marker.
std::string status_text(const InstallTree& tree, std::uint16_t port) {
    auto chain = os::hold_directory_chain(tree.paths.daemon_dir, false);
    if (!chain) return chain.error().text();
    auto status = start_recovery_status(tree.paths.daemon_dir, *chain, port);
    if (!status) return status.error().text();
    if (!*status) return "no marker";
    // A success is not taken at its word: the identity it reports must match one read afresh from
    // its open descriptor, and its path must be the marker's. Otherwise the answer is "wrong
    // file", which no test expects.
    return (*status)->identity() == os::read_file_identity((*status)->fd())->identity &&
                   (*status)->path() == tree.daemon(".tarvo-start.pending")
               ? "held marker"
               : "wrong file";
}

// A run as root needs another user for the child. Any other run is already an ordinary user and
// gets nullopt.
std::optional<uid_t> ordinary_user() {
    return running_as_root() ? std::optional<uid_t>(kInspectingUser) : std::nullopt;
}

// Dereferences the parse result unchecked, so call it only while a well-formed install journal is
// on disk, as interrupted_install leaves one.
Journal read_journal(const InstallTree& tree) {
    return *parse_install_journal(read_text(tree.daemon(".tarvo-install.journal")));
}

}  // namespace

TEST(StartMarker, WrittenOnceRefusedOverItselfAndItsScratchRemoved) {
    InstallTree tree;
    install(tree, download_of("A", true), kAppA);
    auto marker = write_start_marker(tree.paths.daemon_dir);
    ASSERT_TRUE(marker) << marker.error().text();
    const std::string text = read_text(tree.daemon(".tarvo-start.pending"));
    // The length and the final newline are pinned apart from the constant, so a change to
    // kStartMarkerText itself fails here too: 47 characters and the newline make 48.
    EXPECT_EQ(text.size(), 48u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text, kStartMarkerText);

    // The names are taken with the first marker in place. A refused second write must leave the
    // same set, so it may not leave a scratch file behind either.
    const auto before = names_in(tree.paths.daemon_dir);
    auto again = write_start_marker(tree.paths.daemon_dir);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "daemon startup or installation is incomplete or uncertain");
    EXPECT_EQ(names_in(tree.paths.daemon_dir), before);
    // The marker has to go first, so that the scratch made below stands alone in the folder as it
    // would after a writer's early death.
    ASSERT_TRUE(os::delete_held_file(std::move(*marker)));

    // A writer that died after creating its scratch: the scratch alone is removed.
    auto chain = os::hold_directory_chain(tree.paths.daemon_dir, false);
    ASSERT_TRUE(chain);
    // The returned handle is a temporary and closes at the end of this statement, as a dead
    // writer's would, leaving only the file.
    ASSERT_TRUE(os::open_held_at(chain->back(), kStartPendingNewName, creating_new()));
    ASSERT_TRUE(remove_marker_scratch(tree.paths.daemon_dir, *chain, nullptr));
    EXPECT_FALSE(fs::exists(tree.daemon(".tarvo-start.pending.new")));
    EXPECT_FALSE(fs::exists(tree.daemon(".tarvo-start.pending")));
}

TEST(StartMarker, ALinkOrHardLinkedMarkerIsRefused) {
    InstallTree tree;
    install(tree, download_of("A", true), kAppA);
    const std::uint16_t port = unused_port();
    // The link points at the installed tarvod, which exists, so the refusal is for being a link
    // and not for leading nowhere.
    fs::create_symlink(tree.daemon("tarvod"), tree.daemon(".tarvo-start.pending"));
    EXPECT_EQ(status_text(tree, port), "provenance refuses a reparse point or unexpected file type");
    fs::remove(tree.daemon(".tarvo-start.pending"));
    // Only the handle is dropped here; the marker file stays. The hard link made next gives it a
    // link count of 2, while its type and bytes remain those of a good marker.
    ASSERT_TRUE(write_start_marker(tree.paths.daemon_dir));
    fs::create_hard_link(tree.daemon(".tarvo-start.pending"), tree.root.path() / "data" / "second");
    EXPECT_EQ(status_text(tree, port), "provenance refuses a hard-linked file");
    // Neither is deleted by a refused recovery.
    EXPECT_NE(recovered(tree), "ok");
    EXPECT_TRUE(fs::exists(tree.daemon(".tarvo-start.pending")));
}

TEST(StartMarker, RecoveryStatusWithTheInstalledDaemon) {
    const std::string fake = read_text(TARVO_FAKE_DAEMON);
    struct Case {
        const char* what;
        bool marker;
        // What runs, and whose port the check is given. With elsewhere_port the installed daemon
        // runs but the check gets a port nobody listens on. With installed_elsewhere_owner it runs
        // too, and the check gets the port of a second daemon started from another path. With
        // serving the check gets the installed daemon's own port.
        enum { none, elsewhere_port, installed_elsewhere_owner, serving } daemon;
        bool journal;
        std::string expected;
    };
    // The last two rows differ only in the journal: the same daemon on the same port blocks the
    // recovery while an install is unfinished and lets it hold the marker otherwise. The first row
    // shows that without a marker even a serving daemon does not matter.
    const Case cases[] = {
        {"no marker", false, Case::serving, false, "no marker"},
        {"marker, no daemon", true, Case::none, false, "held marker"},
        {"daemon not on the port", true, Case::elsewhere_port, false,
         "an interrupted daemon start is still unresolved (the installed daemon runs but does "
         "not serve); uninstall the daemon in Tarvo and install it again, or restart the "
         "computer"},
        {"another program there", true, Case::installed_elsewhere_owner, false,
         unresolved_start_text("Another process owns the local daemon port")},
        {"serving with a journal", true, Case::serving, true,
         unresolved_start_text("a daemon is running from an unfinished install")},
        {"serving, no journal", true, Case::serving, false, "held marker"},
    };
    for (const Case& c : cases) {
        // Everything as an ordinary user: a daemon of the superuser is no ordinary one.
        const std::string answer = in_child(ordinary_user(), [&]() -> std::string {
            InstallTree tree;
            Download a = download_of("A", true);
            // The installed image is the fake daemon's own file, so that the program started from
            // the daemon folder below is the installed one.
            a.image = fake;
            if (!installed(tree, a, kAppA)) return "install failed";
            // Stopped at prepared, so the journal appears but the live tarvod is still the fake
            // from A. A published B would put an image there that is no daemon.
            if (c.journal) interrupted_install(tree, Stop::prepared, download_of("B", true));
            if (c.marker && !write_start_marker(tree.paths.daemon_dir)) return "no marker written";
            const fs::path elsewhere = tree.root.path() / "elsewhere" / "tarvod";
            install_fake_daemon(elsewhere);
            // Declared outside the conditions so that whichever daemons are started keep running
            // until the status has been read.
            std::optional<FakeDaemon> installed;
            std::optional<FakeDaemon> other;
            if (c.daemon != Case::none) installed.emplace(tree.daemon("tarvod"), std::vector<std::string>{}, std::nullopt);
            if (c.daemon == Case::installed_elsewhere_owner)
                other.emplace(elsewhere, std::vector<std::string>{}, std::nullopt);
            // The order of the tests matters: serving takes the installed daemon's port, then a
            // second daemon wins if there is one, and what remains is none or elsewhere_port,
            // which get a port without a listener.
            const std::uint16_t port = c.daemon == Case::serving ? installed->port()
                                       : other                   ? other->port()
                                                                 : unused_port();
            // Asking for the status must not write. Any difference in the folder is added to the
            // answer, which then matches no expected text.
            const auto before = files_in(tree.paths.daemon_dir);
            std::string text = status_text(tree, port);
            if (files_in(tree.paths.daemon_dir) != before) text += " (changed the folder)";
            return text;
        });
        EXPECT_EQ(answer, c.expected) << c.what;
    }
}

TEST(InstallJournal, ValidationInItsOrder) {
    // A binding without members is valid; the order and the names are checked only for the members
    // that are there.
    EXPECT_EQ(validate_generation_binding({}).has_value(), true);
    struct Case {
        const char* what;
        void (*change)(Journal&);
        std::string expected;
    };
    // Each row breaks a good journal in one place. A generation has five members: erasing index 3
    // leaves four, and pushing a copy makes six. That copy also repeats a name and an identity,
    // yet the count is what gets reported, so the count is checked before the members.
    const Case cases[] = {
        {"stage with a letter", [](Journal& j) { j.stage = ".tarvo-stage-12-x"; },
         "invalid journal schema or staging generation"},
        {"schema 2", [](Journal& j) { j.schema = 2; }, "invalid journal schema or staging generation"},
        {"four incoming", [](Journal& j) { j.incoming.erase(j.incoming.begin() + 3); },
         "journal incoming generation is incomplete"},
        {"six members", [](Journal& j) { j.incoming.push_back(j.incoming[0]); },
         "too many journal members"},
        {"a repeated name", [](Journal& j) { j.original[1].name = j.original[0].name; },
         "invalid or repeated journal member"},
        {"a repeated identity", [](Journal& j) { j.incoming[2].identity = j.original[0].identity; },
         "repeated journal identity"},
        {"an upper-case digest",
         [](Journal& j) {
             // The digest keeps its value and changes only its spelling, and is still refused:
             // journal digests have to be in lower case.
             for (char& ch : j.original[0].sha256) ch = static_cast<char>(std::toupper(ch));
         },
         "invalid or repeated journal member"},
        {"an oversize member", [](Journal& j) { j.original[1].size = 16'385; },
         "invalid or repeated journal member"},
    };
    for (const Case& c : cases) {
        InstallTree tree;
        install(tree, download_of("A", true), kAppA);
        interrupted_install(tree, Stop::published, download_of("B", true));
        Journal journal = read_journal(tree);
        // The change is made on the parsed journal and written back with the real writer, so what
        // is refused is the content and not a broken layout.
        c.change(journal);
        write_text(tree.daemon(".tarvo-install.journal"), write_install_journal(journal));
        // Taken after the journal is altered, so the comparison shows only what the recovery did:
        // a journal it cannot accept must leave each file as it was.
        const Files before = files_in(tree.paths.daemon_dir);
        EXPECT_EQ(recovered(tree), c.expected) << c.what;
        EXPECT_EQ(files_in(tree.paths.daemon_dir), before) << c.what;
    }

    // A binding in the wrong order, and a name outside the table.
    InstallTree tree;
    install(tree, download_of("A", true), kAppA);
    interrupted_install(tree, Stop::prepared, download_of("B", true));
    Journal journal = read_journal(tree);
    // The same two members in reverse order are refused, so position counts. Once the first gets a
    // name outside the table, the error becomes the one about the name.
    std::vector<JournalMember> swapped = {journal.incoming[1], journal.incoming[0]};
    EXPECT_EQ(validate_generation_binding(swapped).error().text(), "invalid generation binding");
    swapped[0].name = "tarvod.exe";
    EXPECT_EQ(validate_generation_binding(swapped).error().text(), "unknown generation member");
}

TEST(InstallJournal, FilesThatMatchNeitherRecordStopTheRecovery) {
    struct Case {
        const char* what;
        void (*change)(const InstallTree&);
        std::string expected;
    };
    const Case cases[] = {
        {"a live image that is neither record",
         [](const InstallTree& t) {
             // Written beside first, so that it cannot take the old file's inode number.
             write_text(t.daemon("other"), "#!/bin/sh\necho X\n");
             fs::rename(t.daemon("other"), t.daemon("tarvod"));
         },
         "live object is not a recorded generation"},
        // The same file grown: a mismatch, named as one, not a read failure.
        {"a live image that grew",
         [](const InstallTree& t) {
             // Appending keeps the file's inode, so the live image is still recognised as the
             // incoming object by identity and fails on its bytes. The row above replaces the
             // file, which then matches no record at all.
             std::ofstream(t.daemon("tarvod"), std::ios::app) << "more";
         },
         "incoming object changed or duplicated"},
        {"a backup that grew",
         [](const InstallTree& t) {
             // The stage part of a backup's name differs from install to install, so the backup is
             // found by its ending. That ending matches the image alone and not, say, the backup
             // of its signature.
             for (const auto& name : names_in(t.paths.daemon_dir))
                 if (name.ends_with(".old-tarvod")) std::ofstream(t.daemon(name), std::ios::app) << "more";
         },
         "staging object identity or bytes changed"},
    };
    for (const Case& c : cases) {
        InstallTree tree;
        install(tree, download_of("A", true), kAppA);
        interrupted_install(tree, Stop::published, download_of("B", true));
        c.change(tree);
        const Files before = files_in(tree.paths.daemon_dir);
        EXPECT_EQ(recovered(tree), c.expected) << c.what;
        EXPECT_EQ(files_in(tree.paths.daemon_dir), before) << c.what;
    }
}

TEST(InstallJournal, AFirstInstallCutBeforePublishLeavesNoMember) {
    InstallTree tree;
    // No install came before, so there is no older generation to return to. Recovery has to take
    // away the journal and the staged copies, and only the lock file stays.
    interrupted_install(tree, Stop::prepared, download_of("B", true));
    ASSERT_TRUE(fs::exists(tree.daemon(".tarvo-install.journal")));
    EXPECT_EQ(recovered(tree), "ok");
    EXPECT_EQ(names_in(tree.paths.daemon_dir), (std::set<std::string>{".tarvo-install.lock"}));
    // Without a Startup folder only the daemon folder was repaired.
    EXPECT_FALSE(fs::exists(tree.paths.startup_dir));
}

TEST(InstallJournal, PruningDeletesOnlyStaleStagedCopiesWithinItsBound) {
    InstallTree tree;
    install(tree, download_of("A", true), kAppA);
    // Three names of one stage that no journal records. Only the first is deleted: it is a new
    // copy and its ending is a member's name. The second is an old copy, and the third ends in a
    // name that is no member's.
    write_text(tree.daemon(".tarvo-stage-7-1.new-tarvod"), "stale");
    write_text(tree.daemon(".tarvo-stage-7-1.old-tarvod"), "kept");
    write_text(tree.daemon(".tarvo-stage-7-1.new-other"), "not a member");
    EXPECT_EQ(recovered(tree), "ok");
    EXPECT_FALSE(fs::exists(tree.daemon(".tarvo-stage-7-1.new-tarvod")));
    EXPECT_TRUE(fs::exists(tree.daemon(".tarvo-stage-7-1.old-tarvod")));
    EXPECT_TRUE(fs::exists(tree.daemon(".tarvo-stage-7-1.new-other")));

    // 4,097 entries: nothing is deleted.
    write_text(tree.daemon(".tarvo-stage-7-2.new-tarvod"), "stale");
    // Counting starts at the number of names already there, so the folder ends at exactly 4,097.
    // With ten names present, i runs from 10 to 4,096 and adds 4,087 files. The last one is always
    // filler-4096, which the removal below relies on.
    for (std::size_t i = names_in(tree.paths.daemon_dir).size(); i < 4'097; ++i)
        write_text(tree.daemon("filler-" + std::to_string(i)), "");
    ASSERT_EQ(names_in(tree.paths.daemon_dir).size(), 4'097u);
    EXPECT_EQ(recovered(tree), "daemon staging inventory exceeds bound");
    EXPECT_TRUE(fs::exists(tree.daemon(".tarvo-stage-7-2.new-tarvod")));
    // One file fewer makes 4,096, which is within the bound, and the stale copy that the refused
    // recovery had kept is now deleted.
    fs::remove(tree.daemon("filler-4096"));
    EXPECT_EQ(recovered(tree), "ok");
    EXPECT_FALSE(fs::exists(tree.daemon(".tarvo-stage-7-2.new-tarvod")));
}

TEST(RegistrationRecovery, RecordsThatDoNotHold) {
    struct Case {
        const char* what;
        void (*change)(const InstallTree&, RegistrationRecord&);
        std::string expected;
    };
    const Case cases[] = {
        {"four new members",
         [](const InstallTree&, RegistrationRecord& r) { r.new_generation.erase(r.new_generation.begin() + 3); },
         "incomplete or aliased registration generation binding"},
        {"another folder's startup",
         [](const InstallTree& t, RegistrationRecord& r) {
             // The daemon folder's identity is a real one, but not the Startup folder's, so the
             // record fails on the comparison and not on a folder that cannot be found.
             r.startup = os::hold_directory_chain(t.paths.daemon_dir, false)->back().identity();
         },
         "invalid registration record/root identity"},
        // A second name for the live incoming launcher is another file, not the recorded one.
        {"the incoming launcher live beside its copy",
         [](const InstallTree& t, RegistrationRecord& r) {
             write_text(t.paths.startup_dir / (r.stage + ".new"),
                        read_text(launcher_script_path(t.paths)));
         },
         "registration object differs from exact recorded object"},
    };
    for (const Case& c : cases) {
        InstallTree tree;
        install(tree, download_of("A", true), kAppA);
        interrupted_install(tree, Stop::published, download_of("B", true));
        const fs::path journal = tree.daemon(".tarvo-registration.journal");
        // Dereferenced unchecked: an install stopped at published has registered its launcher and
        // so left a well-formed registration record.
        RegistrationRecord record = *parse_registration_record(read_text(journal));
        c.change(tree, record);
        write_text(journal, write_registration_record(record));
        // Both folders are compared, because a registration recovery can touch the daemon folder
        // and the Startup folder, and a refused record must change neither.
        const Files before = files_in(tree.paths.daemon_dir);
        const Files startup = files_in(tree.paths.startup_dir);
        EXPECT_EQ(recovered(tree), c.expected) << c.what;
        EXPECT_EQ(files_in(tree.paths.daemon_dir), before) << c.what;
        EXPECT_EQ(files_in(tree.paths.startup_dir), startup) << c.what;
    }
}

TEST(RegistrationRecovery, StaleCopiesAndForeignRegistrationNames) {
    InstallTree tree;
    install(tree, download_of("A", true), kAppA);
    // A leftover with a registration name and the ending .new is deleted, while a file with a name
    // of another kind is not the recovery's business and stays beside the launcher.
    write_text(tree.paths.startup_dir / ".tarvo-register-2-0.new", "stale");
    write_text(tree.paths.startup_dir / "someone-else.desktop", "foreign");
    EXPECT_EQ(recovered(tree), "ok");
    EXPECT_EQ(names_in(tree.paths.startup_dir),
              (std::set<std::string>{"someone-else.desktop", "tarvo-daemon.desktop"}));

    write_text(tree.paths.startup_dir / ".tarvo-register-2-0.new", "stale");
    // The same stale copy as before, now next to a registration name with an unknown ending. One
    // such name refuses the whole recovery, and even the copy that would otherwise be deleted is
    // kept.
    write_text(tree.paths.startup_dir / ".tarvo-register-2-0.txt", "unknown");
    EXPECT_EQ(recovered(tree), "unrecorded or unknown registration object preserved");
    EXPECT_TRUE(fs::exists(tree.paths.startup_dir / ".tarvo-register-2-0.new"));
    EXPECT_TRUE(fs::exists(tree.paths.startup_dir / ".tarvo-register-2-0.txt"));
}

TEST(RegistrationRecovery, DirectionFromTheJournalOrTheLiveFiles) {
    // A committed install journal whose record agrees: forward, launcher and all.
    {
        InstallTree tree;
        install(tree, download_of("A", true), kAppA);
        interrupted_install(tree, Stop::published, download_of("B", true));
        EXPECT_EQ(recovered(tree), "ok");
        // The complete contents expected: the lock file and the live members. Both journals, the
        // staged copies and A's backups must be gone.
        std::set<std::string> expected = {".tarvo-install.lock"};
        for (const auto& name : generation_member_names().in_order()) expected.insert(name);
        EXPECT_EQ(names_in(tree.paths.daemon_dir), expected);
        EXPECT_EQ(read_text(tree.daemon("tarvod")), download_of("B", true).image);
        EXPECT_EQ(names_in(tree.paths.startup_dir), (std::set<std::string>{"tarvo-daemon.desktop"}));
        EXPECT_EQ(read_text(launcher_script_path(tree.paths)), render_logon_launcher(kAppB, tree.paths));
    }
    // Registered but not published: back to A and its launcher.
    {
        InstallTree tree;
        install(tree, download_of("A", true), kAppA);
        // The files of A are still live here, while B's launcher is already registered. Going back
        // therefore has to restore A's launcher text too and leave no second file in the Startup
        // folder.
        interrupted_install(tree, Stop::registered, download_of("B", true));
        EXPECT_EQ(recovered(tree), "ok");
        EXPECT_EQ(read_text(tree.daemon("tarvod")), download_of("A", true).image);
        EXPECT_EQ(names_in(tree.paths.startup_dir), (std::set<std::string>{"tarvo-daemon.desktop"}));
        EXPECT_EQ(read_text(launcher_script_path(tree.paths)), render_logon_launcher(kAppA, tree.paths));
    }
    // No install journal, and the live files are neither generation: everything preserved.
    {
        InstallTree tree;
        install(tree, download_of("A", true), kAppA);
        const Download b = download_of("B", true);
        {
            // This inner block drops the transaction and the registration, with their handles,
            // before the recovery looks at the files.
            auto t = prepare_transaction(tree.paths, b.verified());
            ASSERT_TRUE(t);
            auto c = register_logon_launcher(tree.paths, kAppB, *t);
            ASSERT_TRUE(c);
            ASSERT_TRUE(publish_transaction(*t));
            // Completes the daemon files only, not the launcher as install does. The install
            // journal is finished with while the registration record stays, so the direction has
            // to come from the live files.
            ASSERT_TRUE(complete_transaction(*t));
        }
        // B is now short of one member and A has already been replaced, so neither generation is
        // whole and the recovery has no direction it could take.
        fs::remove(tree.daemon("tarvod.minisig"));
        const Files before = files_in(tree.paths.daemon_dir);
        const Files startup = files_in(tree.paths.startup_dir);
        EXPECT_EQ(recovered(tree), "neither recorded daemon generation is complete; recovery preserved");
        EXPECT_EQ(files_in(tree.paths.daemon_dir), before);
        EXPECT_EQ(files_in(tree.paths.startup_dir), startup);
    }
}

TEST(RecoveryDriver, ADaemonRunningFromAnUnfinishedInstallIsLeftAlone) {
    const std::string fake = read_text(TARVO_FAKE_DAEMON);
    const std::string answer = in_child(ordinary_user(), [&]() -> std::string {
        InstallTree tree;
        if (!installed(tree, download_of("A", true), kAppA)) return "install failed";
        // Read back, not rendered again: the launcher names the daemon port of its time.
        const std::string launcher_a = read_text(launcher_script_path(tree.paths));
        Download b = download_of("B", true);
        // B carries the fake daemon, so after publishing, the live tarvod is a program that can
        // run and serve.
        b.image = fake;
        // Published and then marked as starting, as if the crash came during the first start of B.
        // The forward case of the direction test stops at the same stage without a marker and ends
        // at B; here the end is A.
        interrupted_install(tree, Stop::published, b);
        if (!write_start_marker(tree.paths.daemon_dir)) return "no marker";
        std::string out;
        {
            FakeDaemon daemon(tree.daemon("tarvod"), {}, std::nullopt);
            // Port 0 means that the daemon did not come up. The real port then goes into the
            // environment, where the recovery looks for the daemon; this is the child process, so
            // other tests do not see the change.
            if (daemon.port() == 0) return "daemon did not start";
            ::setenv("TARVO_DAEMON_PORT", std::to_string(daemon.port()).c_str(), 1);
            const Files before = files_in(tree.paths.daemon_dir);
            const Files startup = files_in(tree.paths.startup_dir);
            // First recovery, with B's daemon running: it must refuse and leave both folders as
            // they are.
            out += recovered(tree) + "\n";
            out += files_in(tree.paths.daemon_dir) == before &&
                           files_in(tree.paths.startup_dir) == startup
                       ? "unchanged\n"
                       : "changed\n";
        }
        // Second recovery on the same files, after the block above has ended the daemon. Nothing
        // else has changed, so the running daemon alone was what held the first one back.
        out += recovered(tree) + "\n";
        out += read_text(tree.daemon("tarvod")) == download_of("A", true).image ? "A" : "not A";
        out += names_in(tree.paths.startup_dir) == std::set<std::string>{"tarvo-daemon.desktop"} &&
                       read_text(launcher_script_path(tree.paths)) == launcher_a
                   ? " with its launcher"
                   : " without its launcher";
        return out;
    });
    // Four lines, in the order they were added: the refusal, "unchanged", "ok" from the second
    // recovery, and the image and launcher that are live at the end.
    EXPECT_EQ(answer, unresolved_start_text("a daemon is running from an unfinished install") +
                          "\nunchanged\nok\nA with its launcher");
}
