/*
 * Checks the stored switch for the developer tools: how it is read from devtools.json, how it is
 * saved, and how the command applies a change. Reading leans towards on: a missing, odd or
 * malformed file gives true, and false needs one valid object with a single top-level `enabled`
 * that is the boolean false. Saving is judged by the bytes written, by what is left in the folder
 * and by the error text. The command test replaces the save and the web view with lambdas that can
 * be made to fail, which shows that one failure does not stop the other steps.
 */
#include "devtools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace tarvo::shell;

class Devtools : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("devtools-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the link to /dev/zero
    // made by one of the tests is cleaned up without touching the device.
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& content) {
        std::ofstream(dir_ / "devtools.json", std::ios::binary) << content;
    }
    // Returns the raw bytes, so that saved files are compared exactly and not through the reader
    // under test.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
};

TEST_F(Devtools, ReadsTheFlagFromTheFile) {
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file
        bool expected;
    };
    // The rows that expect true guard against a lenient parser. One that keeps the last of two
    // equal keys would answer false for `enabled` given twice as false, and one that skips a
    // byte-order mark would answer false there too. A form feed is not white space in JSON, so it
    // makes the text invalid.
    const Case cases[] = {
        {"no file", nullptr, true},
        {"enabled false", R"({"enabled":false})", false},
        {"enabled true", R"({"enabled":true})", true},
        {"false with further members",
         R"({"theme":{"enabled":true,"x":[1,{"y":null}]},"enabled":false,"n":1.5})", false},
        {"white space around", " \t\r\n{ \"enabled\" : false }\n\n ", false},
        {"false as text", R"({"enabled":"false"})", true},
        {"enabled null", R"({"enabled":null})", true},
        {"enabled as a number", R"({"enabled":0})", true},
        {"enabled as an object", R"({"enabled":{}})", true},
        {"empty object", "{}", true},
        {"only a nested enabled", R"({"other":{"enabled":false}})", true},
        {"empty file", "", true},
        {"only white space", "  \n", true},
        {"enabled twice", R"({"enabled":false,"enabled":false})", true},
        {"enabled twice, second true", R"({"enabled":false,"enabled":true})", true},
        {"one more word", R"({"enabled":false} more)", true},
        {"a second object", R"({"enabled":false}{})", true},
        {"an array", R"([{"enabled":false}])", true},
        {"a bare false", "false", true},
        {"invalid JSON", R"({"enabled":false,})", true},
        {"a comment", "{\"enabled\":false} // off", true},
        {"a byte-order mark", "\xEF\xBB\xBF{\"enabled\":false}", true},
        {"a form feed", "\f{\"enabled\":false}", true},
        {"different letter case", R"({"Enabled":false})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous row's file, which the row without a file depends on.
        fs::remove_all(dir_ / "devtools.json");
        if (c.content) write(c.content);
        EXPECT_EQ(read_devtools_flag(dir_), c.expected);
    }
}

TEST_F(Devtools, AFolderFifoOrDeviceInPlaceOfTheFileAllowsTheTools) {
    // None of these is a regular file, and two would hang a plain read: opening a FIFO for reading
    // waits for a writer, and /dev/zero never ends. The reader has to notice this before it reads.
    fs::create_directories(dir_ / "devtools.json");
    EXPECT_TRUE(read_devtools_flag(dir_));
    fs::remove_all(dir_ / "devtools.json");
    ASSERT_EQ(::mkfifo((dir_ / "devtools.json").c_str(), 0600), 0);
    EXPECT_TRUE(read_devtools_flag(dir_)) << "read without waiting for a writer";
    fs::remove_all(dir_ / "devtools.json");
    fs::create_symlink("/dev/zero", dir_ / "devtools.json");
    EXPECT_TRUE(read_devtools_flag(dir_));
    EXPECT_TRUE(read_devtools_flag(dir_ / "absent-folder"));
}

TEST_F(Devtools, SavesThePreferenceAndReadsItBack) {
    // Two levels are missing, config and the folder inside it, so saving must create the whole
    // path.
    const auto folder = dir_ / "config" / "app.mube.tarvo";
    ASSERT_FALSE(fs::exists(folder)) << "a missing folder is created";
    ASSERT_TRUE(save_devtools_preference(folder, false));
    EXPECT_EQ(read(folder / "devtools.json"), R"({"enabled":false})");
    EXPECT_FALSE(read_devtools_flag(folder));
    ASSERT_TRUE(save_devtools_preference(folder, true));
    EXPECT_TRUE(read_devtools_flag(folder));
    // Only the file itself is left behind, no temporary siblings.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(Devtools, SaveReportsAFolderThatCannotBeCreated) {
    // A regular file takes the place of a parent folder, so creating `inner` below it fails even
    // for a user with full rights, which removing permissions would not guarantee.
    write("not a folder");
    const auto saved = save_devtools_preference(dir_ / "devtools.json" / "inner", true);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("devtools.json"), std::string::npos) << saved.error();
}

TEST_F(Devtools, UsesTheConfigurationFolderOfTheApplication) {
    // The variable belongs to the whole process, and it is unset at the end so that later tests do
    // not look in a folder that has been deleted. The calls below without a folder argument find
    // theirs through it.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    EXPECT_EQ(configuration_folder().value(), dir_ / "app.mube.tarvo");
    EXPECT_TRUE(read_devtools_flag());
    ASSERT_TRUE(save_devtools_preference(false));
    EXPECT_EQ(read(dir_ / "app.mube.tarvo" / "devtools.json"), R"({"enabled":false})");
    EXPECT_FALSE(read_devtools_flag());
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Devtools, AFailedRenameLeavesNoSibling) {
    // A folder holding a file in place of devtools.json: the rename onto it fails.
    fs::create_directories(dir_ / "devtools.json");
    std::ofstream(dir_ / "devtools.json" / "keep") << "x";
    // The new content is expected to reach its place by a rename, so a failure at that last step
    // is when a temporary file could stay behind. The loop below looks for one by its .tmp
    // extension.
    const auto saved = save_devtools_preference(dir_, false);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("devtools.json"), std::string::npos) << saved.error();
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(Devtools, TheCommandAppliesTheWebViewSettingAndReportsEachFailure) {
    struct Case {
        const char* what;
        bool save_fails;
        bool web_view_refuses;
        const char* error;  // nullptr: success
    };
    // When both steps fail only one error can be returned, and it is the one from saving, the
    // earlier step.
    const Case cases[] = {
        {"both succeed", false, false, nullptr},
        {"the web view refuses", false, true, "web view refused"},
        {"the file cannot be written", true, false, "disk full"},
        {"both fail: the save is reported", true, true, "disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag starts as true and the command sets false, so the change can be seen. `applied`
        // starts empty, which tells a web view that was never called from one that was told false.
        DevtoolsFlag flag(true);
        std::optional<bool> applied;
        const auto set = set_devtools_enabled(
            &flag, false,
            [&](bool) -> std::expected<void, std::string> {
                if (c.save_fails) return std::unexpected("disk full");
                return {};
            },
            [&](bool on) -> std::expected<void, std::string> {
                applied = on;
                if (c.web_view_refuses) return std::unexpected("web view refused");
                return {};
            });
        EXPECT_FALSE(flag.enabled()) << "the flag obeys whatever fails";
        EXPECT_EQ(applied, std::optional<bool>(false)) << "the web view is told even after a failed save";
        if (c.error == nullptr) {
            EXPECT_TRUE(set);
        } else {
            ASSERT_FALSE(set);
            EXPECT_EQ(set.error(), c.error);
        }
    }
}

TEST(DevtoolsFlag, HoldsOneSharedValue) {
    DevtoolsFlag flag(true);
    EXPECT_TRUE(flag.enabled());
    flag.set(false);
    EXPECT_FALSE(flag.enabled());
}

}  // namespace
