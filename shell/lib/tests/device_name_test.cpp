/*
 * Checks the order in which local_device_name looks for a name: COMPUTERNAME, then HOSTNAME, then
 * the first line of a file. The environment is a map wrapped as a lookup function and the file
 * lies in a folder made for the test, so the real machine's name plays no part.
 */
#include "device_name.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using tarvo::shell::local_device_name;

class DeviceName : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs out of each other's folder.
        dir_ = fs::path(::testing::TempDir()) /
               ("device-name-" + std::to_string(::getpid()) + "-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path hostname_file(const std::string& content) {
        const auto path = dir_ / "hostname";
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path dir_;
};

tarvo::shell::EnvironmentLookup environment(std::map<std::string, std::string> values) {
    // The lambda owns the map, so the lookup stays valid after this function returns. An unset
    // name gives nullopt, a set but empty one gives "".
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST_F(DeviceName, FallsBackFromComputerNameToHostNameToTheFile) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> file;  // none: no hostname file
        std::string expected;
    };
    // A source that is blank after trimming is passed over, and trimming covers U+00A0 and U+3000.
    // The file offers only its first line: `\nsecond\n` gives the empty name, and a bad byte on
    // line two does no harm.
    const Case cases[] = {
        {{{"COMPUTERNAME", " DESK-PC "}, {"HOSTNAME", "other"}}, "file\n", "DESK-PC"},
        {{{"COMPUTERNAME", " \t "}, {"HOSTNAME", "  lab  "}}, "file\n", "lab"},
        {{{"COMPUTERNAME", ""}, {"HOSTNAME", "\n"}}, "  from-file \r\nsecond\n", "from-file"},
        {{}, "only-line", "only-line"},
        {{}, "\nsecond\n", ""},
        {{}, "crlf-box\r\n", "crlf-box"},
        {{}, "\xC2\xA0spaced\xE3\x80\x80\r\n", "spaced"},
        // A value or a first line that is not UTF-8 is no name: the next source is asked.
        {{{"COMPUTERNAME", "DESK\xFF"}, {"HOSTNAME", "lab"}}, "file\n", "lab"},
        {{{"HOSTNAME", "\xC3\x28"}}, "from-file\r\n", "from-file"},
        {{{"COMPUTERNAME", "\xED\xA0\x80"}}, "bad\x80line\r\nsecond\n", ""},
        {{}, "caf\xC3\xA9\r\n\xFF\n", "caf\xC3\xA9"},
        {{}, "", ""},
        {{}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto file = c.file ? hostname_file(*c.file) : dir_ / "absent";
        if (!c.file) fs::remove(file);
        EXPECT_EQ(local_device_name(environment(c.env), file), c.expected);
    }
}

TEST_F(DeviceName, AFolderInPlaceOfTheFileGivesTheEmptyName) {
    EXPECT_EQ(local_device_name(environment({}), dir_), "");
}

}  // namespace
