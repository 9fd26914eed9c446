// The checks of a chat path as text in both grammars, the program test by extension and by
// content type, and the held entry with what opening it would do, on a real temporary tree.
#include "chatpath.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support.hpp"

using namespace tarvo::shell;
using F = ChatPathFailure;

namespace {

// One row of a grammar table: the variant's type decides whether the row expects a pass or a
// refusal.
struct TextCase {
    const char* path;
    // The checked path, or the failure.
    std::variant<const char*, F> expected;
    // Read only for rows that pass.
    bool trailing = false;
};

// Checks every row under one grammar. The ASSERT lines guard the accesses to got->path and
// got.error() that follow them; a failing one returns from this helper, so later rows of that
// table are then not checked.
void expect_cases(PathGrammar grammar, std::initializer_list<TextCase> cases) {
    for (const auto& c : cases) {
        auto got = check_chat_path_text(c.path, grammar);
        if (const auto* failure = std::get_if<F>(&c.expected)) {
            ASSERT_FALSE(got.has_value()) << c.path << " passed as " << got->path;
            EXPECT_EQ(got.error(), *failure)
                << c.path << ": " << chat_path_failure_message(got.error());
        } else {
            ASSERT_TRUE(got.has_value())
                << c.path << ": " << chat_path_failure_message(got.error());
            EXPECT_EQ(got->path, std::get<const char*>(c.expected)) << c.path;
            EXPECT_EQ(got->trailing_separator, c.trailing) << c.path;
        }
    }
}

// The unnamed stream is closed at the end of its statement, so the text is written before the mode
// changes. chmod sets the mode exactly, without the umask that applies when a file is created.
void write(const std::filesystem::path& p, const std::string& text, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
}

}  // namespace

// Rows with more than one fault fix which failure wins: " \t " is empty although a tab is a
// control character, and \\?\C:\x is a refused character rather than a network host. Components
// made only of dots and blanks are refused, with ".." keeping a failure of its own. A single
// separator may end a path, but a doubled one leaves an empty component. The WSL host matches in
// either case and needs a distribution after it, so \\wsl.localhost alone is not absolute while
// \\wsl.localhost\Ubuntu passes.
TEST(ChatPathText, WindowsGrammar) {
    expect_cases(
        PathGrammar::windows,
        {
            {"", F::empty},
            {" \t ", F::empty},
            {"C:\\repo\\a\tb.md", F::character_not_allowed},
            {"C:\\repo\\\xC2\x85x.md", F::character_not_allowed},  // U+0085, a C1 control
            {"C:\\repo\\\x7F", F::character_not_allowed},
            {"C:", F::not_absolute},
            {"repo\\notes.md", F::not_absolute},
            {"/home/dev/notes.md", F::not_absolute},
            {"1:\\x", F::not_absolute},
            {"C:\\", F::whole_drive},
            {"c:/", F::whole_drive},
            {"C:\\x\\..\\y", F::parent_component},
            {"C:/x/..", F::parent_component},
            {"C:\\x\\notes.md:secret", F::character_not_allowed},  // an alternate data stream
            {"\\\\wsl.localhost\\Ubuntu\\a:b", F::character_not_allowed},
            {"\\\\?\\C:\\x", F::character_not_allowed},
            {"\\\\.\\pipe\\x", F::character_not_allowed},
            {"C:\\x\\. \\y", F::character_not_allowed},  // a dot and a blank
            {"C:\\x\\...\\y", F::character_not_allowed},
            {"C:\\x\\\\y", F::character_not_allowed},
            {"C:\\\\", F::character_not_allowed},
            {"\\\\\\x", F::not_absolute},
            {"\\\\fileserver\\share\\x.md", F::network_host},
            {"\\\\wsl.localhost", F::not_absolute},
            {"\\\\wsl.localhost\\", F::not_absolute},
            {"\\\\wsl.localhost\\\\x", F::not_absolute},
            {"C:\\repo\\docs\\notes.md", "C:\\repo\\docs\\notes.md"},
            {"C:/My Docs/a.md", "C:/My Docs/a.md"},
            {"C:\\repo\\build\\", "C:\\repo\\build", true},
            {"\\\\WSL.LOCALHOST\\Ubuntu\\home\\dev\\run.sh",
             "\\\\WSL.LOCALHOST\\Ubuntu\\home\\dev\\run.sh"},
            {"\\\\wsl.localhost\\Ubuntu", "\\\\wsl.localhost\\Ubuntu"},
        });
}

// A doubled slash is judged by its place: at the start, as in //host/share/x, the path is not
// absolute, while in /home//dev it is an empty component and so a refused character. A leading dot
// is fine when other characters follow, so .config passes where "." and ". ." do not. The shell's
// "~" is not expanded and counts as a relative path.
TEST(ChatPathText, LinuxGrammar) {
    expect_cases(PathGrammar::posix, {
                                         {"", F::empty},
                                         {"  ", F::empty},
                                         {"/home/dev/a\nb", F::character_not_allowed},
                                         {"/home/dev/\xC2\x9F", F::character_not_allowed},
                                         {"home/dev/notes.md", F::not_absolute},
                                         {"./notes.md", F::not_absolute},
                                         {"~/notes.md", F::not_absolute},
                                         {"//host/share/x", F::not_absolute},
                                         {"C:\\repo\\x.md", F::not_absolute},
                                         {"/", F::whole_drive},
                                         {"/home/../etc/passwd", F::parent_component},
                                         {"/home/dev/..", F::parent_component},
                                         {"/home//dev", F::character_not_allowed},
                                         {"/home/./dev", F::character_not_allowed},
                                         {"/home/ /dev", F::character_not_allowed},
                                         {"/home/dev//", F::character_not_allowed},
                                         {"/home/dev/. .", F::character_not_allowed},
                                         // The Windows-only rules do not apply: a colon and a
                                         // backslash are plain characters here.
                                         {"/srv/logs/10:42.txt", "/srv/logs/10:42.txt"},
                                         {"/srv/a\\b.txt", "/srv/a\\b.txt"},
                                         {"/home/dev/My Docs/a.md", "/home/dev/My Docs/a.md"},
                                         {"/home/dev/.config", "/home/dev/.config"},
                                         {"/home/dev/build/", "/home/dev/build", true},
                                         {"/x", "/x"},
                                     });
}

// The sentences are compared in full, so a reworded message has to be changed here as well.
TEST(ChatPathText, EveryFailureHasItsSentence) {
    EXPECT_EQ(chat_path_failure_message(F::network_host),
              "the path is on a network host; only WSL paths (\\\\wsl.localhost\\...) are opened");
    EXPECT_EQ(chat_path_failure_message(F::separator_on_file),
              "the path ends in a separator but is not a folder");
    EXPECT_EQ(chat_path_failure_message(F::missing), "the path does not exist");
}

TEST(ChatPathPrograms, PathextEntries) {
    using V = std::vector<std::string>;
    // An unset variable falls back to this built-in list, whose order is part of the comparison.
    EXPECT_EQ(pathext_entries(std::nullopt),
              (V{"com", "exe", "bat", "cmd", "vbs", "vbe", "js", "jse", "wsf", "wsh", "msc"}));
    // Entries are split at semicolons, trimmed, stripped of all leading dots and lower-cased, and
    // blank ones are dropped: "..Bar" becomes "bar", and ";;" adds nothing.
    EXPECT_EQ(pathext_entries(" .FOO ; ..Bar;;baz "), (V{"foo", "bar", "baz"}));
    // The byte FF cannot occur in UTF-8, so the whole value is given up and FOO is not salvaged
    // from it.
    EXPECT_EQ(pathext_entries("\xFF.FOO"),
              pathext_entries(std::nullopt));  // not UTF-8: the default
    EXPECT_EQ(pathext_entries(""), V{});
}

// Covers three sources of program extensions: the PATHEXT list passed in, a fixed set that holds
// whatever the list says (appref-ms is not in the defaults), and Linux ones that count only with
// linux_files. Case is ignored, and trailing dots and blanks are dropped first, so "x.CMD. ." is
// tested as cmd. Only the last component matters: the dot in C:\scripts.d\plain gives no
// extension.
TEST(ChatPathPrograms, ExtensionTest) {
    const auto defaults = pathext_entries(std::nullopt);
    const auto foo = pathext_entries(".FOO");
    struct Case {
        const char* path;
        PathGrammar grammar;
        // Points at one of the two lists above, which shows that a.foo is a program only when
        // PATHEXT names foo.
        const std::vector<std::string>* pathext;
        // Separate from the grammar, because a WSL path is written the Windows way but names a
        // Linux file: run.desktop is a program there and not on drive C.
        bool linux_files;
        bool executable;
    } cases[] = {
        {"C:\\x\\setup.EXE", PathGrammar::windows, &defaults, false, true},
        {"C:\\x\\x.CMD. .", PathGrammar::windows, &defaults, false, true},
        {"C:\\x\\tool.appref-ms", PathGrammar::windows, &defaults, false, true},
        {"C:\\x\\notes.md", PathGrammar::windows, &defaults, false, false},
        {"C:\\x\\README", PathGrammar::windows, &defaults, false, false},
        {"C:\\x\\a.foo", PathGrammar::windows, &foo, false, true},
        {"C:\\x\\a.foo", PathGrammar::windows, &defaults, false, false},
        {"C:\\x\\run.desktop", PathGrammar::windows, &defaults, false, false},
        {"\\\\wsl.localhost\\Ubuntu\\run.desktop", PathGrammar::windows, &defaults, true, true},
        {"C:\\scripts.d\\plain", PathGrammar::windows, &defaults, false, false},
        {"/home/dev/tool.AppImage", PathGrammar::posix, &defaults, true, true},
        {"/home/dev/launch.desktop", PathGrammar::posix, &defaults, true, true},
        {"/home/dev/build.sh", PathGrammar::posix, &defaults, true, true},
        {"/home/dev/x.run", PathGrammar::posix, &defaults, true, true},
        {"/home/dev/x.CMD. .", PathGrammar::posix, &defaults, true, true},
        {"/home/dev/a.sh\\notes.txt", PathGrammar::posix, &defaults, true, false},
        {"/home/dev/notes.txt", PathGrammar::posix, &defaults, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_executable_extension(c.path, c.grammar, *c.pathext, c.linux_files),
                  c.executable)
            << c.path;
}

TEST(ChatPathPrograms, ContentTypes) {
    for (const char* type : {"application/x-executable", "application/x-shellscript",
                             "application/x-desktop", "application/vnd.appimage"})
        EXPECT_TRUE(is_executable_content_type(type)) << type;
    // Source code such as text/x-csrc stays on this side: it is text to read, not something that
    // opening would run.
    for (const char* type : {"text/plain", "text/markdown", "text/x-csrc", "application/json",
                             "image/png", "application/pdf", "inode/directory"})
        EXPECT_FALSE(is_executable_content_type(type)) << type;
}

// Sets up entries that give themselves away by different signs: the execute bit (build), the name
// (deploy.sh), the content (setup) or being a link (link.txt). One sign is enough for the plan to
// reveal the entry instead of opening it. The last part covers failures that need a real file
// system, which the text checks cannot find.
TEST(HeldChatPath, WhatOpeningWouldDo) {
    test::TempDir tree;
    const auto& root = tree.path;
    std::filesystem::create_directory(root / "docs");
    write(root / "notes.txt", "plain words\n");
    // Neither the name nor the text suggests a program, so the execute bit alone must lead to a
    // reveal.
    write(root / "build", "make all\n", 0755);
    // Has no execute bit and no "#!" line, which leaves the name to decide.
    write(root / "deploy.sh", "echo deploy\n");
    write(root / "app.desktop", "[Desktop Entry]\n");
    write(root / "tool.AppImage", "not really\n");
    write(root / "x.CMD. .", "@echo off\n");
    write(root / "setup", "#!/bin/sh\necho set up\n");  // a script by its content alone
    // The target is a plain text file that would itself be opened, so the reveal expected for
    // link.txt comes from its being a link.
    std::filesystem::create_symlink(root / "notes.txt", root / "link.txt");
    const auto pathext = pathext_entries(std::nullopt);

    struct Case {
        const char* name;
        // True when the plan is to show the entry in its folder rather than open it. The folder
        // docs expects false, although directories normally carry execute bits too.
        bool reveal;
    } cases[] = {
        {"docs", false},     {"notes.txt", false},  {"build", true},
        {"deploy.sh", true}, {"app.desktop", true}, {"tool.AppImage", true},
        {"x.CMD. .", true},  {"setup", true},       {"link.txt", true},
    };
    for (const auto& c : cases) {
        const auto path = (root / c.name).string();
        auto held = hold_chat_path(path);
        ASSERT_TRUE(held.has_value()) << c.name << ": " << chat_path_failure_message(held.error());
        const auto plan = plan_chat_path_open(*held, pathext);
        EXPECT_EQ(plan.reveal, c.reveal) << c.name;
        EXPECT_EQ(plan.entry.path, path);
        struct ::stat own {};
        // lstat does not follow links; stat would give the inode of notes.txt for link.txt, and
        // the comparison would fail for the right answer.
        ASSERT_EQ(::lstat(path.c_str(), &own), 0);
        EXPECT_EQ(plan.entry.inode, own.st_ino)
            << c.name << ": the entry itself, never a link's target";
    }
    auto text = hold_chat_path((root / "notes.txt").string());
    ASSERT_TRUE(text.has_value());
    // The plan's entry also carries the detected type, checked here on a file that is opened.
    EXPECT_EQ(plan_chat_path_open(*text, pathext).entry.content_type, "text/plain");
    EXPECT_TRUE(hold_chat_path((root / "link.txt").string())->link());

    // The file system's part of the check.
    EXPECT_EQ(hold_chat_path((root / "gone.txt").string()).error(), F::missing);
    // Going through a regular file makes the system report "not a directory" rather than "no such
    // file"; both must end up as missing.
    EXPECT_EQ(hold_chat_path((root / "notes.txt").string() + "/x").error(), F::missing);
    // The text check lets one trailing separator pass, so this failure can only be found once the
    // entry is known to be a file.
    EXPECT_EQ(hold_chat_path((root / "notes.txt").string() + "/").error(), F::separator_on_file);
    auto folder = hold_chat_path((root / "docs").string() + "/");
    ASSERT_TRUE(folder.has_value());
    // The held path has lost the separator, so it equals the path of the folder given without one.
    EXPECT_EQ(folder->path(), (root / "docs").string());
    EXPECT_TRUE(folder->directory());
    // Unlike notes.txt, a link may end in a separator even though this one leads to a file.
    EXPECT_TRUE(hold_chat_path((root / "link.txt").string() + "/").has_value());
}
