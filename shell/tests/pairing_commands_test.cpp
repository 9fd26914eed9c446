// The pairing, enrolment, discovery and device key commands as the page calls them:
// through the dispatcher, against a real pairing peer, answered as JSON text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "appshell/app.hpp"
#include "dispatcher.hpp"
#include "machines_state.hpp"
#include "pair_peer.hpp"
#include "temp_dir.hpp"
#include "verify.hpp"

using namespace tarvo;
using appshell::Json;

namespace {

// The answer is kept as raw text and not as parsed JSON, so a test can compare key order and
// spacing exactly. With `ok` false the text is the rejection.
struct Reply {
    bool ok = false;
    std::string text;  // the answer as written
};

// The order of the members matters: they are initialised as declared, and the server certificate
// is issued by the CA above it.
struct Pki {
    conn::testing::TestCert ca = conn::testing::make_ca("machine ca");
    conn::testing::TestCert server = conn::testing::issue_server_cert(ca);
};
// The certificates are made on the first call and then shared by the tests in this program. The
// static object also keeps the addresses handed out by daemon_options() valid while peers run.
const Pki& pki() {
    static const Pki p;
    return p;
}

// The options point into pki() for the serving certificate, its chain and the signer. The CA
// returned as PEM is that same CA, which is why the tests can expect ca_fingerprint() in a
// successful answer.
conn::testing::PeerOptions daemon_options() {
    conn::testing::PeerOptions o;
    o.serving = &pki().server;
    o.serving_chain = {&pki().ca};
    o.signer = &pki().ca;
    o.returned_ca_pem = pki().ca.cert_pem;
    return o;
}

std::string ca_fingerprint() { return conn::cert_fingerprint(conn::testing::der_of(pki().ca)); }

class PairingCommandsTest : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share one data folder, one state and one event list.
    // The folder must come first because the state is built on its path, and the sink is set
    // before the app can run a command.
    static void SetUpTestSuite() {
        data_ = std::make_unique<conn::testing::TempDir>();
        state_ = conn::build_machines_state(data_->path());
        // An event is stored as its name, a space and its JSON, so a test can compare one string.
        // The lock is needed because commands run on other threads while a test reads the list.
        state_->set_event_sink([](std::string_view event, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(events_mutex_);
            events_.push_back(std::string(event) + " " + payload.dump());
        });
        appshell::AppBuilder builder;
        builder.manage(state_);
        auto built = builder.build();
        ASSERT_TRUE(built.has_value()) << built.error();
        app_ = std::move(*built);
    }
    // Taken down in the reverse order of setting up: the app, which was given the state, then the
    // fixture's own hold on the state, then the folder beneath it.
    static void TearDownTestSuite() {
        app_.reset();
        state_.reset();
        data_.reset();
    }

    // Turns the dispatcher's callback answer into a plain return value: the callback stores the
    // reply under the mutex and wakes the test thread, which waits on the same mutex.
    Reply call(const std::string& name, Json args) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Reply> got;
        appshell::Invocation inv;
        inv.command = name;
        inv.args = std::move(args);
        // The label, address and origin together present the call as coming from the app's own
        // page in its main window.
        inv.webview_label = "main";
        inv.webview_url = "tarvo://localhost/";
        inv.frame_origin = "tarvo://localhost";
        inv.window = appshell::WindowRef{app_.get(), "main"};
        inv.respond = appshell::Responder::to_callback([&](bool ok, std::string text) {
            std::lock_guard lock(m);
            got = Reply{ok, std::move(text)};
            // The notification is sent with the mutex still held, so the waiting thread cannot
            // wake, return and destroy the condition variable in the middle of it.
            cv.notify_all();
        });
        EXPECT_TRUE(shell::dispatch_app_command(*app_, std::move(inv)));
        std::unique_lock lock(m);
        // The predicate covers an answer that arrived before the wait began. EXPECT is used
        // because ASSERT would need a function returning void; a timeout is recorded and "no
        // answer" is returned.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return got.has_value(); })) << name;
        return got.value_or(Reply{false, "no answer"});
    }

    // Returns a copy made under the lock, so the caller can look through it while further events
    // arrive.
    static std::vector<std::string> events() {
        std::lock_guard lock(events_mutex_);
        return events_;
    }

    static inline std::unique_ptr<conn::testing::TempDir> data_;
    static inline std::shared_ptr<conn::MachinesState> state_;
    static inline std::unique_ptr<appshell::App> app_;
    static inline std::mutex events_mutex_;
    static inline std::vector<std::string> events_;
};

}  // namespace

TEST_F(PairingCommandsTest, DeviceEnrollKeyAnswersTheSameKeyEveryTime) {
    Reply first = call("device_enroll_key", Json::object());
    ASSERT_TRUE(first.ok) << first.text;
    const Json key = Json::parse(first.text);
    // The expected text is rebuilt from the parsed values, which pins the two keys, their order
    // and the lack of spaces without knowing the key itself.
    ASSERT_EQ(first.text, R"({"fingerprint":)" + key["fingerprint"].dump() + R"(,"deviceId":)" +
                              key["deviceId"].dump() + "}");
    const std::string fingerprint = key["fingerprint"];
    // Skipping seven characters, the length of "sha256:", leaves the digits of the fingerprint;
    // the first 32 of them follow "d_" in the device id.
    EXPECT_EQ(key["deviceId"], "d_" + fingerprint.substr(7, 32));
    // A second call must find the stored key again; a newly made one would change both the
    // fingerprint and the id.
    EXPECT_EQ(call("device_enroll_key", Json::object()).text, first.text);
    struct stat st {};
    ASSERT_EQ(::stat((data_->path() / "enrolment-key.pem").c_str(), &st), 0);
    // The mask drops the file type bits from the mode. What remains must be read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PairingCommandsTest, PairMachineStoresAndAnnouncesTheMachine) {
    conn::testing::PairPeer peer(daemon_options());
    // The machine name is three blanks, which counts as no name, so the answer below carries the
    // host as its name. A null expected fingerprint asks for no comparison.
    Reply reply = call("pair_machine", Json{{"host", "127.0.0.1"},
                                            {"port", peer.port()},
                                            {"code", "123456"},
                                            {"deviceName", "Laptop"},
                                            {"machineName", "   "},
                                            {"expectedCaFingerprint", nullptr}});
    ASSERT_TRUE(reply.ok) << reply.text;
    const Json machine = Json::parse(reply.text);
    EXPECT_EQ(reply.text, R"({"id":")" + machine["id"].get<std::string>() +
                              R"(","name":"127.0.0.1","host":"127.0.0.1","port":)" +
                              std::to_string(peer.port()) + R"(,"caFingerprint":")" + ca_fingerprint() +
                              R"("})");
    // The event list is shared by the whole suite, so the test looks at the last entry and not at
    // the number of entries.
    const auto sent = events();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "machine-state {\"id\":\"" + machine["id"].get<std::string>() +
                               "\",\"state\":\"disconnected\"}");
}

TEST_F(PairingCommandsTest, PairMachineRejectsWithKindAndMessage) {
    conn::testing::PairPeer peer(daemon_options());
    // The fingerprint has the right form, so the call gets as far as comparing it with the
    // daemon's CA and fails there.
    const std::string wrong_ca = "sha256:" + std::string(64, '0');
    struct Case {
        Json args;
        std::string expected;  // the rejection as written, or its start
        // False where the message goes on with text from the system, as for the closed port; then
        // the start alone is compared.
        bool whole = true;
    } cases[] = {
        {Json{{"host", ""}, {"port", 9701}, {"code", "1"}, {"deviceName", "d"}},
         R"({"kind":"invalid_address","message":"invalid address: the host is empty"})"},
        {Json{{"host", "127.0.0.1"}, {"port", peer.port()}, {"code", "bad"}, {"deviceName", "d"}},
         R"j({"kind":"code_refused","message":"pairing rejected by the daemon (HTTP 403)"})j"},
        {Json{{"host", "127.0.0.1"}, {"port", peer.port()}, {"code", "123456"}, {"deviceName", "d"},
              {"expectedCaFingerprint", wrong_ca}},
         R"({"kind":"ca_mismatch","message":"CA fingerprint mismatch"})"},
        {Json{{"host", "127.0.0.1"}, {"port", conn::testing::closed_port()}, {"code", "1"}, {"deviceName", "d"}},
         R"({"kind":"refused","message":"io error: )", false},
    };
    for (const auto& c : cases) {
        Reply reply = call("pair_machine", c.args);
        EXPECT_FALSE(reply.ok);
        if (c.whole) {
            EXPECT_EQ(reply.text, c.expected);
        } else {
            EXPECT_TRUE(reply.text.starts_with(c.expected)) << reply.text;
        }
    }
    // A wrongly typed argument is the dispatcher's argument error, as a plain text.
    Reply typed = call("pair_machine", Json{{"host", "h"}, {"port", 1}, {"code", 5}, {"deviceName", "d"}});
    EXPECT_FALSE(typed.ok);
    // This rejection is a JSON string, whereas the cases above are objects with a kind and a
    // message, so it is parsed before its start is compared.
    EXPECT_TRUE(Json::parse(typed.text).get<std::string>().starts_with(
        "invalid args `code` for command `pair_machine`: "))
        << typed.text;
}

// A command runs on the runtime's several threads and races each step against a time limit:
// one daemon paired with again and again gives its own answer every time, never a step cut short.
TEST_F(PairingCommandsTest, PairingAgainAndAgainGetsTheDaemonsAnswerEveryTime) {
    conn::testing::PairPeer peer(daemon_options());
    const Json args{{"host", "127.0.0.1"}, {"port", peer.port()}, {"code", "bad"}, {"deviceName", "d"}};
    std::map<std::string, int> answers;
    // Answers are counted by their text. One differing answer would add a second entry and lower
    // the count of 20, and the failure would print both.
    for (int i = 0; i < 20; ++i) ++answers[call("pair_machine", args).text];
    EXPECT_EQ(answers, (std::map<std::string, int>{
                           {R"j({"kind":"code_refused","message":"pairing rejected by the daemon (HTTP 403)"})j", 20}}));
}

// Unlike pair_machine, this command rejects with a JSON string and no kind: a short code in two of
// the cases and a full sentence for a malformed fingerprint.
TEST_F(PairingCommandsTest, EnrolMachineAnswersBareCodes) {
    conn::testing::PairPeer peer(daemon_options());
    struct Case {
        Json args;
        std::string expected;
    } cases[] = {
        {Json{{"host", "127.0.0.1"}, {"port", peer.port()}, {"caFingerprint", ca_fingerprint()}, {"machineName", "m"}},
         "not_preauthorized"},
        {Json{{"host", "127.0.0.1"}, {"port", conn::testing::closed_port()}, {"caFingerprint", ca_fingerprint()},
              {"machineName", "m"}},
         "unreachable"},
        {Json{{"host", "127.0.0.1"}, {"port", peer.port()}, {"caFingerprint", "SHA256:AB"}, {"machineName", "m"}},
         "certificate error: the pinned CA fingerprint \"SHA256:AB\" is not sha256: and 64 lowercase hex characters"},
    };
    for (const auto& c : cases) {
        Reply reply = call("enrol_machine", c.args);
        EXPECT_FALSE(reply.ok);
        // Dumping the expected text through Json adds the outer quotes and escapes the inner ones,
        // as around "SHA256:AB" in the last case.
        EXPECT_EQ(reply.text, Json(c.expected).dump());
    }
}

TEST_F(PairingCommandsTest, DiscoverMachinesFollowsTheProgramOnPath) {
    conn::testing::TempDir bin;
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.path().string() + ":" + saved).c_str(), 1);
    // No tailscale on the path (the real one is not looked at either: the fake folder
    // comes first and holds one only from the next step on).
    const std::string real = std::system("command -v tailscale >/dev/null 2>&1") == 0 ? "present" : "absent";
    // With a real tailscale installed the answer would depend on that machine, so the empty list
    // is checked only where none is found.
    if (real == "absent") {
        Reply none = call("discover_machines", Json::object());
        EXPECT_TRUE(none.ok);
        EXPECT_EQ(none.text, "[]");
    }
    const auto file = bin.path() / "tailscale";
    // The stream is a temporary, closed at the end of the statement, so the script is complete on
    // disk before it is run. Its "Online" is a number where the parser wants a boolean.
    std::ofstream(file) << "#!/bin/sh\necho '{\"Peer\": {\"a\": {\"Online\": 1}}}'\n";
    ::chmod(file.c_str(), 0755);
    Reply bad = call("discover_machines", Json::object());
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(Json::parse(bad.text).get<std::string>().starts_with(
        "parse: not a tailscale status document: invalid type: integer `1`, expected a boolean"))
        << bad.text;
    // Writing over the file keeps the execute permission set earlier. The document is now well
    // formed, but its one peer is offline and is left out of the list.
    std::ofstream(file) << "#!/bin/sh\necho '{\"Peer\": {\"a\": {\"HostName\": \"x\", \"Online\": false}}}'\n";
    Reply offline = call("discover_machines", Json::object());
    EXPECT_TRUE(offline.ok);
    EXPECT_EQ(offline.text, "[]");
    // The environment belongs to the whole process, so later tests would otherwise search a folder
    // that is gone.
    setenv("PATH", saved.c_str(), 1);
}
