// The download rules: which downloads are kept, the file's name, and never overwriting.
#include <gtest/gtest.h>

#include <set>

#include "appshell/downloads.hpp"

using namespace tarvo::appshell;

// Checks the three download functions by their return values alone: whether a download is kept,
// how a suggested name is cleaned, and which free path is chosen. Nothing is written to disk,
// because the path chooser asks a predicate, here backed by a set, whether a name is taken.
TEST(Downloads, KeepsOnlyTheAppsObjectUrlsFromTheMainWindow) {
    struct Case {
        const char* uri;
        const char* window;
        bool kept;
    };
    // The first row is the accepted form, and the others depart from it in window, scheme, host or
    // the blob prefix. The localhost.evil row shows that a host which merely begins with localhost
    // does not match.
    const Case cases[] = {
        {"blob:tarvo://localhost/5b1c-22", "main", true},
        {"blob:tarvo://localhost/5b1c-22", "pane-preview", false},
        {"blob:tarvo-plugin://localhost/5b1c", "main", false},
        {"blob:tarvo://localhost.evil/5b1c", "main", false},
        {"blob:https://example.com/5b1c", "main", false},
        {"tarvo://localhost/index.html", "main", false},
        {"https://example.com/file.md", "main", false},
        {"data:text/plain,hi", "main", false},
    };
    for (const auto& c : cases) EXPECT_EQ(download_allowed(c.uri, c.window, "tarvo"), c.kept) << c.uri << " " << c.window;
    // With an empty app scheme, this address is exactly what joining the parts would produce, yet
    // it must still be refused.
    EXPECT_FALSE(download_allowed("blob:://localhost/x", "main", ""));
}

TEST(Downloads, CleansTheSuggestedName) {
    // Directories go with either kind of slash, as do control characters and the dots and spaces
    // at the ends. A name with nothing left becomes "download".
    const std::pair<std::string, std::string> cases[] = {
        {"tarvo-transcript-abc.md", "tarvo-transcript-abc.md"},
        {"../../.bashrc", "bashrc"},
        {"C:\\Users\\x\\evil.md", "evil.md"},
        {std::string("a\nb\x01.md"), "ab.md"},
        {"..", "download"},
        {"", "download"},
        {"  name.md. ", "name.md"},
    };
    for (const auto& [given, want] : cases) EXPECT_EQ(clean_download_name(given), want) << given;
    // Cut at 200 bytes, never inside a character.
    std::string long_name;
    // Each é takes two bytes in UTF-8, so 150 of them make 300 bytes, and a cut at 200 falls
    // between two characters.
    for (int i = 0; i < 150; ++i) long_name += "é";
    std::string cut = clean_download_name(long_name);
    EXPECT_EQ(cut.size(), 200u);
    EXPECT_EQ(cut, long_name.substr(0, 200));
    // The leading x shifts each é to an odd offset: 1 + 2 * 99 = 199 bytes fit, and the 200th
    // would split the next character.
    EXPECT_EQ(clean_download_name("x" + long_name).size(), 199u);
}

TEST(Downloads, NumbersANameThatIsTaken) {
    std::set<std::filesystem::path> files;
    // Captures the set by reference, so names inserted between the expectations count as taken at
    // once. Numbering starts at 2 and goes before the extension, or at the end if there is none.
    auto taken = [&](const std::filesystem::path& p) { return files.contains(p); };
    const std::filesystem::path folder = "/home/u/Downloads";
    EXPECT_EQ(unused_download_path(folder, "t.md", taken), folder / "t.md");
    files.insert(folder / "t.md");
    EXPECT_EQ(unused_download_path(folder, "t.md", taken), folder / "t (2).md");
    files.insert(folder / "t (2).md");
    EXPECT_EQ(unused_download_path(folder, "t.md", taken), folder / "t (3).md");
    files.insert(folder / "notes");
    EXPECT_EQ(unused_download_path(folder, "notes", taken), folder / "notes (2)");
}
