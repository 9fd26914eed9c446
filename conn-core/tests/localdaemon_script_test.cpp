// Installer failure texts: the installer script's output, the display of an install error, a
// start that never answered read from a real log, a blocked copy, and the text and hex helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "localdaemon/script.hpp"
#include "random_token.hpp"
#include "temp_dir.hpp"
#include "text.hpp"

using namespace tarvo::conn;
using namespace tarvo::conn::localdaemon;
namespace fs = std::filesystem;
using tarvo::conn::testing::TempDir;

namespace {

// Pins down the texts shown when installing or starting the daemon fails. Tables of cases feed
// script output, exit codes, log files and system errors to the functions that build a
// NativeInstallError, then compare its step, message and detail, or the sentence displayed from
// them. The helpers prepare input: one writes exact bytes to a file, replacing or appending, and
// the other builds text long enough to pass the 4,000 byte limit. Tests that touch files make
// their own TempDir, so no case sees another's files.
void write_file(const fs::path& path, std::string_view bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream out(path, std::ios::binary | mode);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The count is of pieces, not bytes: a two-byte character repeated 2,000 times fills 4,000 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

// The step comes from the last marker that names one, and is "unknown" if none does. The message
// is a non-blank line that is not itself a marker, with a carriage return at its end dropped but
// its indentation kept, which is why one display has three spaces after the colon. A marker is
// found in either stream.
TEST(InstallerScript, StepAndMessageFromTheOutput) {
    struct Case {
        const char* what;
        // None stands for a script ended by a signal, which still counts as a failure.
        std::optional<int> exit_code;
        std::string out, err;
        std::string step, message, display;
    } cases[] = {
        {"a progress line, then the marker", 1, "downloading tarvod\ninstall failed at: service\n", "", "service",
         "downloading tarvod", "the daemon installer failed at the service step: downloading tarvod"},
        {"only the marker", 1, "install failed at: copy\n", "", "copy", "",
         "the daemon installer failed at the copy step"},
        {"nothing before the marker, a line after it", 1, "install failed at: copy\n", "systemctl: not found\n", "copy",
         "systemctl: not found", "the daemon installer failed at the copy step: systemctl: not found"},
        {"no output", 1, "", "", "unknown", "", "the daemon installer stopped before its first step and left no output"},
        {"a marker that names no step", 1, "fetching\ninstall failed at:   \n", "", "unknown", "fetching",
         "the daemon installer stopped before its first step: fetching"},
        {"an indented marker names the step and is no message", 1, "  unpacking into ~/.local/bin\n"
         "    install failed at: unpack\n", "", "unpack", "  unpacking into ~/.local/bin",
         "the daemon installer failed at the unpack step:   unpacking into ~/.local/bin"},
        {"output without its last line feed, then the error stream", 2, "checking the signature",
         "install failed at: verify\n", "verify", "checking the signature",
         "the daemon installer failed at the verify step: checking the signature"},
        {"carriage returns", 1, "step one\r\ninstall failed at: verify\r\n", "", "verify", "step one",
         "the daemon installer failed at the verify step: step one"},
        {"the last naming marker wins", 1, "install failed at: fetch\nno route to host\n", "install failed at: copy\n",
         "copy", "no route to host", "the daemon installer failed at the copy step: no route to host"},
        {"ended by a signal", std::nullopt, "", "Killed\n", "unknown", "Killed",
         "the daemon installer stopped before its first step: Killed"},
        {"invalid bytes are replaced", 1, "bad \xff byte\ninstall failed at: copy", "", "copy", "bad \xEF\xBF\xBD byte",
         "the daemon installer failed at the copy step: bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        auto error = describe_installer_script_failure(c.exit_code, c.out, c.err);
        // Has to stop the test here, since the checks below dereference the error.
        ASSERT_TRUE(error.has_value()) << c.what;
        EXPECT_EQ(error->step, c.step) << c.what;
        EXPECT_EQ(error->message, c.message) << c.what;
        EXPECT_EQ(to_string(*error), c.display) << c.what;
    }
    // Exit code 0 means success even when the output contains a marker.
    EXPECT_FALSE(describe_installer_script_failure(0, "install failed at: copy\n", "").has_value());

    // The detail is the whole output, cut to its last 4,000 bytes.
    const std::string noise = repeat("progress line\n", 400);
    // The noise is 400 lines of 14 bytes, 5,600 in all, and the marker line adds 24. Keeping the
    // last 4,000 of those 5,624 bytes leaves 284 whole progress lines and the marker, so the end
    // of the output, which names the step, survives the cut.
    auto long_run = describe_installer_script_failure(1, noise, "install failed at: copy\n");
    ASSERT_TRUE(long_run.has_value());
    EXPECT_EQ(long_run->detail.size(), 4000u);
    EXPECT_TRUE(long_run->detail.ends_with("progress line\ninstall failed at: copy\n"));
    // The error stream follows the standard output directly when that already ends in a line feed.
    EXPECT_EQ(describe_installer_script_failure(1, "a\n", "b\n")->detail, "a\nb\n");
}

// The limit is 4,000 bytes, and a cut inside a UTF-8 character moves forward to the next one, so
// the result can be shorter. 2,000 two-byte characters and a "z" make 4,001 bytes: the cut lands
// on the second byte, that byte is dropped too, and 3,999 remain. 1,001 four-byte characters make
// 4,004, where the cut falls between characters and exactly 4,000 remain.
TEST(InstallerScript, TailTextStartsAtACharacter) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"short", "short"},
        {repeat("a", 4000), repeat("a", 4000)},
        // The cut falls on the second byte of a two-byte character.
        {repeat("\xC3\xA9", 2000) + "z", repeat("\xC3\xA9", 1999) + "z"},
        // ... on the last byte of a three-byte character.
        {repeat("\xE2\x82\xAC", 1334), repeat("\xE2\x82\xAC", 1333)},
        // ... exactly on a four-byte character.
        {repeat("\xF0\x9F\x98\x80", 1001), repeat("\xF0\x9F\x98\x80", 1000)},
    };
    // A failure prints the length, as the texts themselves run to thousands of bytes.
    for (const auto& c : cases) EXPECT_EQ(tail_text(c.text), c.expected) << c.text.size();
}

// The step "unknown" selects the wording without a step name, and an empty message has its own
// ending in both wordings. The detail "x" in the third case must not appear in the display.
TEST(InstallerScript, DisplayAndAddedSentences) {
    struct Case {
        NativeInstallError error;
        std::string display;
    } cases[] = {
        {step_error("copy", "disk full", ""), "the daemon installer failed at the copy step: disk full"},
        {step_error("start", "", ""), "the daemon installer failed at the start step"},
        {step_error("unknown", "curl: not found", "x"), "the daemon installer stopped before its first step: curl: not found"},
        {step_error("unknown", "", ""), "the daemon installer stopped before its first step and left no output"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.display);

    // The added sentence is joined with "; " while step and detail stay as they were.
    EXPECT_EQ(append_step_message(step_error("copy", "disk full", "d"), "restore failed"),
              step_error("copy", "disk full; restore failed", "d"));
    // With no message to join to, the separator is left out too.
    EXPECT_EQ(append_step_message(step_error("copy", "", ""), "restore failed").message, "restore failed");
}

TEST(InstallerScript, TextHelpers) {
    // Letter case is ignored, but the whole phrase has to be there: "contains a virus" alone does
    // not count.
    EXPECT_TRUE(mentions_blocked_by_antivirus("Operation did not complete successfully because the file "
                                              "CONTAINS A VIRUS or Potentially Unwanted Software."));
    EXPECT_FALSE(mentions_blocked_by_antivirus("contains a virus"));

    // Blank lines at the end are skipped, including one holding just a carriage return, and the
    // line found is trimmed on both sides.
    EXPECT_EQ(last_nonempty_line("first\n  second \t\n\n \r\n"), "second");
    // An invalid byte still makes the line non-empty and comes back as U+FFFD, three bytes in
    // UTF-8.
    EXPECT_EQ(last_nonempty_line("\xff\n"), "\xEF\xBF\xBD");
    EXPECT_EQ(last_nonempty_line("\n \n\xE3\x80\x80\n"), std::nullopt);  // U+3000 is white space
    EXPECT_EQ(last_nonempty_line(""), std::nullopt);

    // The small values show that each byte gives two digits: 0x0f must become "0f", not "f".
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_lower(bytes), "000fa0ff");
    // The argument counts random bytes, so 32 of them give 64 digits.
    auto token = random_hex_token(32);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
}

// A missing executable or an antivirus finding in the new log text gives the security software
// sentence, with the last log line in brackets if there is one. Otherwise the message is the
// sentence passed in, then the daemon's last log line, then the statement that it did not answer
// in time.
TEST(InstallerScript, StartFailureReadsTheLogFromItsOffset) {
    // Contains the antivirus phrase on purpose: if the log were read from its beginning, cases
    // about other failures would report a blocked daemon.
    const std::string earlier = "an earlier run: contains a virus or potentially unwanted software\n";
    struct Case {
        const char* what;
        bool executable_present;
        // An empty string still leaves a log holding the earlier run's text.
        std::optional<std::string> since_start;  // none: no log at all
        // Where this start's output begins in the log. An offset past the end of the file cannot
        // belong to it, so the last case expects the whole log to be read, and with it the earlier
        // finding.
        std::uint64_t offset;
        std::optional<std::string> sentence;
        // Appears in the message in seconds, with a fraction where needed: 1500 ms reads "1.5
        // seconds".
        std::chrono::milliseconds answer_time;
        std::string message;  // "{folder}" stands for the daemon folder
        // The log text from the offset on, untrimmed, so a blank line at its end is kept.
        std::string detail;
    } cases[] = {
        {"the executable is gone", false, "starting\nlisten 127.0.0.1:9702\n", earlier.size(), std::nullopt,
         std::chrono::seconds(15),
         "security software on this PC removed or blocked the daemon; allow {folder} in your antivirus and try "
         "again (listen 127.0.0.1:9702)",
         "starting\nlisten 127.0.0.1:9702\n"},
        {"gone without output", false, "", earlier.size(), std::nullopt, std::chrono::seconds(15),
         "security software on this PC removed or blocked the daemon; allow {folder} in your antivirus and try again",
         ""},
        {"an antivirus finding in any case", true, "open: Contains A Virus Or Potentially Unwanted Software\n",
         earlier.size(), std::nullopt, std::chrono::seconds(15),
         "security software on this PC removed or blocked the daemon; allow {folder} in your antivirus and try "
         "again (open: Contains A Virus Or Potentially Unwanted Software)",
         "open: Contains A Virus Or Potentially Unwanted Software\n"},
        {"the daemon's own last line; the earlier run's finding does not count", true,
         "bind: address already in use\n\n", earlier.size(), std::nullopt, std::chrono::seconds(15),
         "bind: address already in use", "bind: address already in use\n\n"},
        {"a given sentence", true, "bind: address already in use\n", earlier.size(), "the daemon exited at once",
         std::chrono::seconds(15), "the daemon exited at once", "bind: address already in use\n"},
        {"no output", true, "", earlier.size(), std::nullopt, std::chrono::seconds(15),
         "the daemon did not answer on 127.0.0.1:9702 within 15 seconds", ""},
        {"no log at all", true, std::nullopt, 0, std::nullopt, std::chrono::milliseconds(1500),
         "the daemon did not answer on 127.0.0.1:9702 within 1.5 seconds", ""},
        {"a log shorter than the offset is read whole", true, "", earlier.size() + 100, std::nullopt,
         std::chrono::seconds(15),
         "security software on this PC removed or blocked the daemon; allow {folder} in your antivirus and try "
         "again (an earlier run: contains a virus or potentially unwanted software)",
         earlier},
    };
    for (const auto& c : cases) {
        TempDir home;
        const WindowsInstallPaths paths{.daemon_dir = home.path() / "tarvo" / "bin",
                                        .log_file = home.path() / "tarvo" / "tarvod.log",
                                        .startup_dir = home.path() / "autostart"};
        // Also creates the parent folder "tarvo", where the log goes; an ofstream does not create
        // folders.
        fs::create_directories(paths.daemon_dir);
        if (c.executable_present) write_file(daemon_exe_path(paths.daemon_dir), "#!/bin/sh\n");
        if (c.since_start) {
            write_file(paths.log_file, earlier);
            // Appending puts the new output right after the earlier text, at the offset most cases
            // pass.
            write_file(paths.log_file, *c.since_start, std::ios::app);
        }
        auto error = daemon_start_failure_error(paths, StartTimings{.daemon_addr = "127.0.0.1:9702", .answer_wait = c.answer_time}, c.offset,
                                                c.sentence);
        std::string message = c.message;
        // The folder is known only once the TempDir exists, so its path is put in here. The 8 is
        // the length of "{folder}", and messages without it stay unchanged.
        if (auto at = message.find("{folder}"); at != std::string::npos) {
            message.replace(at, 8, paths.daemon_dir.string());
        }
        EXPECT_EQ(error, step_error("start", message, c.detail)) << c.what;
    }
}

// A system error that reports an antivirus finding replaces the caller's sentence with the
// security software one, which here names the target file rather than its folder. Another error
// leaves the caller's sentence as it is. The detail stays empty in both cases.
TEST(InstallerScript, BlockedCopyAndFileRemoval) {
    const fs::path target = "/home/me/.local/share/tarvo/bin/tarvod";
    const tarvo::os::SystemError found{.code = 5, .message = "Operation did not complete successfully because the "
                                                             "file contains a virus or potentially unwanted software"};
    EXPECT_EQ(blocked_daemon_error(target, found, "could not copy the daemon"),
              step_error("copy",
                         "security software on this PC removed or blocked the daemon; allow " + target.string() +
                             " in your antivirus and try again (" + found.message + ")",
                         ""));
    const tarvo::os::SystemError full{.code = 28, .message = "No space left on device"};
    // The caller's sentence already includes the system's text, which must not be added a second
    // time.
    EXPECT_EQ(blocked_daemon_error(target, full, "could not copy the daemon (No space left on device)"),
              step_error("copy", "could not copy the daemon (No space left on device)", ""));

    TempDir dir;
    const fs::path file = dir.path() / "tarvod.download";
    write_file(file, "x");
    EXPECT_TRUE(remove_file_if_present(file).has_value());
    EXPECT_FALSE(fs::exists(file));
    // The file is gone by now, and a missing file counts as success, so a repeated removal does no
    // harm.
    EXPECT_TRUE(remove_file_if_present(file).has_value());
    // An empty directory at the same path has to be refused. std::filesystem::remove would delete
    // it, so swapping that in would break this check.
    fs::create_directory(file);
    auto refused = remove_file_if_present(file);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, EISDIR);
}
