// The pure rules of an ordinary daemon start and the progress payloads of an installation.
#include "localdaemon/normal_start.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localdaemon/install_stage.hpp"

namespace {

using namespace tarvo::conn::localdaemon;

TEST(NetworkPath, OnlyUncLikePathsAreOnAShare) {
    struct Case {
        std::string path;
        bool network;
    };
    for (const Case& c : std::vector<Case>{{R"(\\server\share\Startup)", true},
                                           {R"(\\?\UNC\server\share)", true},
                                           {R"(\\.\pipe\x)", true},
                                           {R"(\\?\C:\Users\a)", false},
                                           {"/home/a/.config/autostart", false},
                                           {R"(C:\Users\a)", false}}) {
        // The path is streamed into the failure text because the loop has no SCOPED_TRACE to tell
        // which row failed.
        EXPECT_EQ(is_network_path(c.path), c.network) << c.path;
    }
}

// Each row starts from the fixed paths and bends one thing, so a refusal can come only from that
// change. The installer fields are filled in the order daemon folder, log file, startup folder.
TEST(StartupFolder, TheInstallerPathsMustBeTheFixedOnes) {
    const FixedDaemonPaths fixed{"/home/a/.local/share/tarvo/bin",
                                 "/home/a/.local/share/tarvo/tarvod.log",
                                 "/home/a/.config/autostart"};
    struct Case {
        std::string name;
        WindowsInstallPaths installer;
        std::string refusal;  // empty: accepted
    };
    // Comparison ignores spelling that does not change the location: a doubled slash, a "." step
    // and a trailing slash all pass. Letter case does matter, so Tarvo against tarvo is refused.
    // The share row also differs from the fixed startup folder, yet it must get the share text and
    // not the redirect text, which pins which reason wins. In the redirect text the fixed folder
    // comes first and the installer's folder second.
    const std::vector<Case> cases = {
        {"the same", {fixed.daemon_dir, fixed.log_file, fixed.startup_dir}, ""},
        {"doubled separators and dots",
         {"/home/a//.local/./share/tarvo/bin/", fixed.log_file, "/home/a/.config/autostart/"},
         ""},
        {"another daemon folder",
         {"/home/b/.local/share/tarvo/bin", fixed.log_file, fixed.startup_dir},
         std::string(kFixedPathsDiffer)},
        {"letter case counts",
         {"/home/a/.local/share/Tarvo/bin", fixed.log_file, fixed.startup_dir},
         std::string(kFixedPathsDiffer)},
        {"another log",
         {fixed.daemon_dir, "/tmp/tarvod.log", fixed.startup_dir},
         std::string(kFixedPathsDiffer)},
        {"a share",
         {fixed.daemon_dir, fixed.log_file, R"(\\server\autostart)"},
         std::string(kStartupOnNetworkShare)},
        {"redirected",
         {fixed.daemon_dir, fixed.log_file, "/home/a/autostart"},
         "the autostart folder is redirected to /home/a/.config/autostart, not the standard "
         "/home/a/autostart; a "
         "launcher placed there would never run, so move the autostart folder back to its standard "
         "location and "
         "install again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_startup_folder(c.installer, fixed);
        // Success is mapped to the empty string, so one comparison covers accepted and refused
        // rows and also checks the exact wording.
        EXPECT_EQ(checked ? std::string() : checked.error(), c.refusal);
    }
}

TEST(ExactChildReadiness, ReadyOnlyWhenTheChildServes) {
    using State = WindowsExecutionStatus::State;
    // Ready needs both the Running state and the expected process id 42. Comparing the result with
    // true also fails if it holds an error, so no separate has-value check is needed.
    EXPECT_EQ(check_exact_child_readiness({State::Running, 42, std::nullopt}, 42), true);
    EXPECT_EQ(check_exact_child_readiness({State::Running, 41, std::nullopt}, 42), false);
    // The id matches here, so only the state can make the answer false.
    EXPECT_EQ(check_exact_child_readiness({State::Elevated, 42, std::nullopt}, 42), false);
    EXPECT_EQ(check_exact_child_readiness({State::NotRunning, std::nullopt, std::nullopt}, 42),
              false);
    // An unknown state gives an error and not false, which lets a caller tell "not ready yet" from
    // "cannot tell". The detail "x" does not appear in the message.
    EXPECT_EQ(check_exact_child_readiness({State::Unknown, std::nullopt, "x"}, 42).error(),
              "exact child listener/token readiness is uncertain");
}

TEST(InstallStagePayload, KeysInOrderAndNeverNull) {
    struct Case {
        InstallStage stage;
        std::string payload;
    };
    using Kind = InstallStage::Kind;
    // An unknown total leaves its key out instead of writing null, while a downloaded count of 0
    // is still written. So 0 of 1000 gives both keys, and 262144 with no total gives only the
    // count.
    for (const Case& c : std::vector<Case>{
             {InstallStage::downloading(0, 1000),
              R"({"phase":"downloading","downloaded":0,"total":1000})"},
             {InstallStage::downloading(262144, std::nullopt),
              R"({"phase":"downloading","downloaded":262144})"},
             {InstallStage::of(Kind::Verifying), R"({"phase":"verifying"})"},
             {InstallStage::of(Kind::Placing), R"({"phase":"placing"})"},
             {InstallStage::of(Kind::Registering), R"({"phase":"registering"})"},
             {InstallStage::of(Kind::Starting), R"({"phase":"starting"})"},
             {InstallStage::of(Kind::Done), R"({"phase":"done"})"},
             {InstallStage::failed("no"), R"({"phase":"failed","message":"no"})"},
         }) {
        // Comparing dumped text and not parsed JSON makes key order and compact spacing part of
        // the check.
        EXPECT_EQ(install_stage_payload(c.stage).dump(), c.payload);
    }
}

}  // namespace
