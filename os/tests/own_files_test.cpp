/*
 * Builds one file system object per table row in a fresh temporary folder and compares what
 * read_own_file reports for it with the row's expected status and bytes. Each row gets a path of
 * its own, so the rows share only the folder and the twelve-byte source file. The folder goes away
 * with everything in it when the test's Folder is destroyed.
 */
#include "os/own_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using tarvo::os::OwnFileStatus;
using tarvo::os::read_own_file;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp replaces the X's in place, so it needs a writable string, and the path is taken
        // from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "tarvo-own-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ignored);
    }
};

}  // namespace

TEST(OwnFiles, OnlyARegularFileIsReadAndNothingElseBlocksOrFloods) {
    Folder folder;
    const fs::path regular = folder.path / "regular";
    std::ofstream(regular, std::ios::binary) << "twelve bytes";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        OwnFileStatus status;
        std::string bytes;
    };
    const Case cases[] = {
        {"regular file", [&](const fs::path& p) { fs::copy_file(regular, p); }, OwnFileStatus::ok,
         "twelve bytes"},
        {"link to a regular file", [&](const fs::path& p) { fs::create_symlink(regular, p); },
         OwnFileStatus::ok, "twelve bytes"},
        {"missing", [](const fs::path&) {}, OwnFileStatus::missing, ""},
        {"larger than the limit",
         [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(13, 'x'); },
         OwnFileStatus::too_large, ""},
        {"FIFO without a writer",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         OwnFileStatus::not_regular, ""},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, OwnFileStatus::not_regular,
         ""},
        {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         OwnFileStatus::not_regular, ""},
        {"link to a terminal", [](const fs::path& p) { fs::create_symlink("/dev/tty", p); },
         OwnFileStatus::not_regular, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path path = folder.path / ("case" + std::to_string(n++));
        c.make(path);
        // The limit equals the length of "twelve bytes": a file of exactly 12 bytes is still read
        // whole, while the 13 x's are one too many.
        auto read = read_own_file(path, 12);
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_EQ(read.bytes, c.bytes) << c.name;
    }
    EXPECT_TRUE(read_own_file(folder.path, 12).is_folder);
}
