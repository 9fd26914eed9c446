// The ordinary update as the executable's mode runs it, on real processes: the daemon installed
// from the release server as an ordinary user in a home of its own, the next release published
// there, then the update run through the mode dispatcher with short waits. Each row checks the
// exit code, the line in tarvod.log, the install journal, the start marker and what serves the
// daemon port afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "installed_home.hpp"
#include "localdaemon/ordinary_update.hpp"
#include "start_mode.hpp"

namespace {

namespace fs = std::filesystem;
namespace ld = tarvo::conn::localdaemon;
using namespace tarvo::conn::testing;
using nlohmann::json;

// One scenario with what it should leave behind. The defaults describe a clean run: exit code 0,
// no refusal, no journal and no marker, so a row names only what differs. Designated initialisers
// have to follow the order of these fields.
struct Row {
    std::string name;
    // Null writes no behaviour file at all, which differs from an empty object.
    json outgoing = nullptr;  // the outgoing daemon's start knobs (see fake_image.hpp)
    std::string feed = "ok";  // the release server's mode
    // Without a value nothing new is published, and the feed goes on naming the installed 0.900.0.
    std::optional<std::string> publish = "0.901.0";
    std::optional<std::string> floor;  // none: this build's own release version
    bool refuse_first_spawn = false;
    bool keep_child = false;  // termination does nothing
    int code = 0;
    std::string text;  // the refusal; empty for none
    bool journal = false, marker = false;
    std::string serving;     // the version that answers afterwards; empty for none
    // Looked at only when serving is not empty.
    bool same_process = false;  // the one that served before
};

struct Ended {
    // Stays at -1 when the child gave no readable answer, a code no row expects.
    int code = -1;
    std::string log_line;  // the refusal line of tarvod.log, without its stamp
    bool journal = false, marker = false;
    std::string serving;
    std::string owner_before, owner_after;
};

// The port owner as the execution status reads it, or "none".
std::string port_owner(std::uint16_t port) {
    auto paths = ld::fixed_daemon_paths();
    if (!paths) return "none";
    // A running daemon without a known process id answers "0", which still differs from "none".
    const auto status = run(ld::windows_execution_status(*paths, port));
    return status.state == ld::WindowsExecutionStatus::State::Running ? std::to_string(status.process_id.value_or(0))
                                                                      : std::string("none");
}

std::string serving_version(std::uint16_t port) {
    const auto answer = http_get_local(port, "/__fake/image");
    const auto body = answer.find("\r\n\r\n");
    // The body starts four characters on, after the blank line that ends the headers. No such
    // line, a body that is not JSON or one without a version all give the empty string, which is
    // what a row with nothing answering expects.
    if (body == std::string::npos) return "";
    const auto image = json::parse(answer.substr(body + 4), nullptr, false);
    return image.is_object() ? image.value("version", "") : "";
}

class OrdinaryUpdateMode : public ::testing::Test {
protected:
    // Shared by the rows of one test, so update() first puts the feed and the published version
    // back; a row's failing mode would otherwise spoil the next installation.
    ReleasePeer peer;

    Ended update(const Row& row) {
        // The installed generation is 0.900.0 and serves, whatever the row before did.
        peer.set_mode("ok");
        peer.publish("0.900.0");
        Home home;
        fs::create_directories(home.data() / "tarvo");
        // Written before the installation, since the outgoing daemon takes its knobs at start, and
        // removed straight after it. A daemon started later, the new one or the restored one, then
        // finds none.
        if (!row.outgoing.is_null()) set_behaviour(home, row.outgoing);
        const Installed installed = install_as_user(home, request_for(peer, home, "native"));
        EXPECT_TRUE(installed.ok) << installed.text;
        fs::remove(home.data() / "tarvo" / "fake-behaviour.json");
        if (row.publish) peer.publish(*row.publish);
        // Set only after the installation, which uses the same server and needs it in working
        // order.
        peer.set_mode(row.feed);
        home.own();
        // Only a string comes back from the child, so the exit code and both port owners travel as
        // one JSON object. The log, journal and marker are read afterwards from the files the run
        // left.
        const std::string answer = in_child(home.user, [&] {
            home.enter();
            ld::OrdinaryUpdateSetup setup;
            setup.source = peer.source();
            // Some rows have a daemon that never answers or never exits, and these waits run out
            // in full there, so they are kept short.
            setup.readiness = {std::chrono::milliseconds(1500), std::chrono::milliseconds(50),
                               std::chrono::milliseconds(600)};
            setup.outgoing_exit = {std::chrono::milliseconds(1500), std::chrono::milliseconds(25)};
            setup.termination_wait = std::chrono::milliseconds(500);
            if (row.refuse_first_spawn) {
                // The counter sits behind a shared pointer because the callback may be copied, and
                // all copies have to count together.
                auto spawned = std::make_shared<std::atomic<int>>(0);
                setup.create = [spawned](const tarvo::os::DetachedStart& start)
                    -> std::expected<tarvo::os::ProcessHandle, tarvo::os::SystemError> {
                    // The first spawn, that of the new daemon, sees a count of 0 and fails; the
                    // second, which starts the restored generation, sees 1 and goes through to the
                    // real function.
                    if ((*spawned)++ == 0) return std::unexpected(tarvo::os::SystemError{EAGAIN, "no process slot"});
                    return tarvo::os::start_detached(start);
                };
            }
            if (row.keep_child)
                setup.terminate = [](const tarvo::os::ProcessHandle&) {
                    // Reports success without signalling anything, so the update goes on to wait
                    // for an exit that does not come.
                    return std::expected<void, tarvo::os::SystemError>{};
                };
            auto pipeline = tarvo::shell::ordinary_update_pipeline(setup);
            // The wrapper drops the floor it is handed and passes the row's. It holds the earlier
            // pipeline as a copy; captured by reference it would call itself without end.
            if (row.floor)
                pipeline = [pipeline, floor = *row.floor](std::string) { return pipeline(floor); };
            // The first body belongs to another mode and does nothing, as only the ordinary update
            // is asked for below.
            const tarvo::shell::StartModeBodies bodies{[] { return std::expected<void, tarvo::shell::ModeRefusal>(); },
                                                       tarvo::shell::ordinary_update_body(pipeline)};
            // Read just before the update and under the same user and home, so that the two owners
            // can be compared.
            const std::string before = port_owner(home.port);
            const int code = *tarvo::shell::run_start_mode({"--tarvo-ordinary-update"}, bodies);
            return json{{"code", code}, {"before", before}, {"after", port_owner(home.port)}}.dump();
        });
        const auto parsed = json::parse(answer, nullptr, false);
        Ended ended;
        if (!parsed.is_object()) {
            ADD_FAILURE() << "the child answered " << answer;
            return ended;
        }
        ended.code = parsed["code"];
        ended.owner_before = parsed["before"];
        ended.owner_after = parsed["after"];
        const std::string log = read_text(home.data() / "tarvo" / "tarvod.log");
        const std::string mark = " tarvo ordinary update refused: ";
        // Cuts from the end of the mark to the end of that line, which drops the stamp in front.
        // Without a mark the text stays empty, matching rows that expect no refusal.
        if (const auto at = log.find(mark); at != std::string::npos)
            ended.log_line = log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
        ended.journal = fs::exists(home.daemon_dir() / ".tarvo-install.journal");
        ended.marker = fs::exists(home.marker());
        ended.serving = serving_version(home.port);
        return ended;
    }

    void check(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const Ended ended = update(row);
            EXPECT_EQ(ended.code, row.code);
            EXPECT_EQ(ended.log_line, row.text);
            EXPECT_EQ(ended.journal, row.journal);
            EXPECT_EQ(ended.marker, row.marker);
            EXPECT_EQ(ended.serving, row.serving);
            // Something must have held the port beforehand, or the comparison of owners below
            // would prove nothing.
            EXPECT_NE(ended.owner_before, "none");
            if (!row.serving.empty()) {
                // Works in both directions: a row with same_process unset fails if the old process
                // is still the one serving.
                EXPECT_EQ(ended.owner_after == ended.owner_before, row.same_process)
                    << ended.owner_before << " then " << ended.owner_after;
            }
        }
    }
};

}  // namespace

// In each row the update gives up before anything changes: same process, no journal, no marker.
// Two rows share a text for different reasons: 0.900.0 is not newer than itself, while 0.901.0 is
// newer but lies below the floor 0.902.0. The missing coordinator alone has exit code 3.
TEST_F(OrdinaryUpdateMode, RefusalsLeaveTheRunningDaemonAsItIs) {
    check({
        {.name = "no coordinator",
         .outgoing = {{"coordinator", {{"get", "404"}}}},
         .code = 3,
         .text = "the running daemon has no update coordinator; install it again",
         .serving = "0.900.0",
         .same_process = true},
        // Were the feed asked first, its refusal would be the answer.
        {.name = "a capability of another process",
         .outgoing = {{"coordinator", {{"get", "wrong-pid"}}}},
         .feed = "feed-500",
         .code = 1,
         .text = "capability does not match exact outgoing process",
         .serving = "0.900.0",
         .same_process = true},
        {.name = "the feed names the running version",
         .publish = std::nullopt,
         .code = 1,
         .text = "release must be newer than outgoing and meet independent caller floor",
         .serving = "0.900.0",
         .same_process = true},
        {.name = "newer, but below this build's release",
         .floor = "0.902.0",
         .code = 1,
         .text = "release must be newer than outgoing and meet independent caller floor",
         .serving = "0.900.0",
         .same_process = true},
        {.name = "a shutdown refused with a body",
         .outgoing = {{"coordinator", {{"shutdown", "404"}}}},
         .code = 1,
         .text = "definite pre-shutdown endpoint refusal",
         .serving = "0.900.0",
         .same_process = true},
    });
}

// A 404 to the shutdown request was a definite no and left no marker; a 500 or an unexpected body
// leaves open whether the daemon took the request, so the marker stays. The last row alone keeps
// the journal too, because the new generation is already in place and its process could not be
// confirmed gone.
TEST_F(OrdinaryUpdateMode, AnUncertainStepStopsAndKeepsTheMarker) {
    check({
        {.name = "a shutdown answered 500",
         .outgoing = {{"coordinator", {{"shutdown", "500"}}}},
         .code = 1,
         .text = "shutdown delivery refused or uncertain",
         .marker = true,
         .serving = "0.900.0",
         .same_process = true},
        {.name = "a shutdown answered with a member",
         .outgoing = {{"coordinator", {{"shutdown", "member"}}}},
         .code = 1,
         .text = "unknown field `a`, there are no fields at line 1 column 4",
         .marker = true,
         .serving = "0.900.0",
         .same_process = true},
        // No second daemon: the outgoing one still serves alone.
        {.name = "an accepted shutdown that never ends the daemon",
         .outgoing = {{"coordinator", json::object()}},
         .code = 1,
         .text = "exact outgoing exit uncertain",
         .marker = true,
         .serving = "0.900.0",
         .same_process = true},
        // It holds the port without answering, and is left there with the published generation.
        {.name = "a new daemon that ignores termination",
         .feed = "daemon-no-answer",
         .keep_child = true,
         .code = 1,
         .text = "exact daemon readiness is uncertain; exact incoming exit uncertain (the exact child did not exit "
                 "within the bounded wait)",
         .journal = true,
         .marker = true},
    });
}

// The update still counts as failed, with code 1, although 0.900.0 serves again. It does so in a
// new process, since the outgoing one had already ended, and neither journal nor marker is left
// once the old generation is back.
TEST_F(OrdinaryUpdateMode, AFailedNewGenerationPutsThePreviousOneBackAndStartsIt) {
    check({
        {.name = "a new daemon that exits before it is ready",
         .feed = "daemon-exit",
         .code = 1,
         .text = "the exact started daemon exited before readiness; old generation restored and started",
         .serving = "0.900.0"},
        {.name = "a new daemon that could not be created",
         .refuse_first_spawn = true,
         .code = 1,
         .text = "no process slot; old generation restored and started",
         .serving = "0.900.0"},
    });
}

TEST_F(OrdinaryUpdateMode, TheNewGenerationServesAlone) {
    // The fields left at their defaults are checked as well: no refusal in the log, no journal, no
    // marker, and a port owner other than the one before.
    check({{.name = "updated", .code = 0, .serving = "0.901.0"}});
}
