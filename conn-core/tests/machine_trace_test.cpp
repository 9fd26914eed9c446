// The machines' connection trace, through a real gate and splice to a TLS 1.3 peer that demands
// this device's certificate: each step of a spliced connection as one timed line, in order, never
// the gate's token; nothing with the switch off.
#include "machine_trace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "gate_test_certs.hpp"
#include "gate_test_peer.hpp"
#include "splice.hpp"

namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace testing;  // the gate and splice test peers

// The error output sent to a file for the test's length, read while it is written.
class ErrorOutputFile {
public:
    // The process id in the name keeps test programs running side by side apart. Within one
    // process the path is the same each time, so one of these has to be gone before the next is
    // made.
    ErrorOutputFile()
        : path_(std::filesystem::temp_directory_path() /
                ("trace-" + std::to_string(::getpid()) + ".txt")) {
        // Anything still buffered goes to the real error output before descriptor 2 changes hands.
        std::fflush(stderr);
        // A second descriptor for the real error output, without which the destructor could not
        // put it back.
        saved_ = ::dup(2);
        std::FILE* f = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(f), 2);
        // Descriptor 2 now refers to the same open file, so closing the stream does not end the
        // redirection.
        std::fclose(f);
    }
    // Flushes into the file first and only then restores descriptor 2; the other way round, late
    // text would land on the real error output.
    ~ErrorOutputFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::filesystem::remove(path_);
    }
    // Opens the file by its path on each call, so reading starts at the beginning and does not
    // move the position descriptor 2 writes at. A polling caller sees the text grow.
    std::string text() const {
        std::fflush(stderr);
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

// The members depend on their order: the peer is built from the runtime and the certificates, and
// destruction runs backwards, so the splice handle goes first and the runtime last.
struct MachineTrace : ::testing::Test {
    TestRuntime rt{3};
    TestPki pki = make_test_pki();
    TlsPeer peer{rt.executor(), server_context(pki)};
    std::string token = new_gate_token().value();
    // Holds the splice after start() has returned. Another start() in the same test replaces the
    // handle.
    std::optional<SpliceHandle> splice;

    // The environment belongs to the whole process, and this runs even when an ASSERT has left the
    // test early.
    void TearDown() override { ::unsetenv("TARVO_TRACE_MACHINES"); }

    // The caller's context decides which device certificate the peer gets to see; the fixture's
    // token goes to the gate, and ask() builds its path from it.
    std::uint16_t start(std::shared_ptr<asio::ssl::context> tls) {
        auto listener = bind_loopback_listener(rt.executor());
        EXPECT_TRUE(listener);
        SpliceSettings settings{.host = "127.0.0.1",
                                .port = peer.port(),
                                .tls = std::move(tls),
                                .server_name = "127.0.0.1"};
        auto started = start_splice(std::move(*listener), token, std::move(settings));
        EXPECT_TRUE(started);
        splice.emplace(std::move(*started));
        return splice->proxy_port;
    }
    // One request through the splice, read to its end.
    std::string ask(std::uint16_t port) {
        auto page = connect_loopback(port);
        send_all(page, "GET /s/" + token + "/hello HTTP/1.1\r\nHost: h\r\n\r\n");
        return read_to_end(page);
    }
};

std::vector<std::string> steps_of(const std::string& text, const std::string& target) {
    std::vector<std::string> steps;
    const std::regex line("tarvo: [0-9]+\\.[0-9]{3} s: machine splice to " + target + " ([^\n]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it)
        steps.push_back((*it)[1].str());
    return steps;
}

TEST_F(MachineTrace, EachStepOfASplicedConnectionIsOneTimedLineInOrder) {
    ErrorOutputFile err;
    ::setenv("TARVO_TRACE_MACHINES", "1", 1);
    const std::string target = "127.0.0.1:" + std::to_string(peer.port());
    EXPECT_NE(ask(start(client_context(pki))).find("ok"), std::string::npos);
    // The page can be read to its end before the last line is written, hence the wait for all
    // five.
    ASSERT_TRUE(eventually([&] { return steps_of(err.text(), target).size() == 5; })) << err.text();
    EXPECT_EQ(steps_of(err.text(), target),
              (std::vector<std::string>{"admitted", "connected", "TLS handshake done",
                                        "first bytes of the daemon", "closed"}));
    // The request carried the token in its path, so a trace that quoted the path would show here.
    EXPECT_EQ(err.text().find(token), std::string::npos);
}

TEST_F(MachineTrace, ARefusedDeviceEndsWithTheReasonAndNoFirstBytes) {
    ErrorOutputFile err;
    ::setenv("TARVO_TRACE_MACHINES", "1", 1);
    TestPki other = make_test_pki();
    auto stranger = client_context(pki);
    // The certificate goes in before its key, because OpenSSL checks a new key against the
    // certificate already loaded and refuses one that does not match.
    stranger->use_certificate_chain(asio::buffer(other.client.cert_pem));
    stranger->use_private_key(asio::buffer(other.client.key_pem), asio::ssl::context::pem);
    const std::string target = "127.0.0.1:" + std::to_string(peer.port());
    EXPECT_EQ(ask(start(stranger)), "");
    // The closing line may carry a reason after "closed", so only its beginning is awaited.
    ASSERT_TRUE(eventually([&] {
        auto steps = steps_of(err.text(), target);
        return !steps.empty() && steps.back().starts_with("closed");
    })) << err.text();
    auto steps = steps_of(err.text(), target);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "first bytes of the daemon"), 0);
    EXPECT_NE(steps.back(), "closed") << "a refusal says why";
}

TEST_F(MachineTrace, NothingIsWrittenWithTheSwitchOffOrAtZero) {
    // A null pointer stands for the variable not being set at all.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0"}) {
        // Made anew in each round, which empties the file, so a round is judged by its own output
        // only.
        ErrorOutputFile err;
        if (value == nullptr)
            ::unsetenv("TARVO_TRACE_MACHINES");
        else
            ::setenv("TARVO_TRACE_MACHINES", value, 1);
        // Every step but the last comes before the daemon's answer reaches the page.
        EXPECT_NE(ask(start(client_context(pki))).find("ok"), std::string::npos);
        EXPECT_EQ(err.text().find("machine splice"), std::string::npos)
            << (value == nullptr ? "unset" : value);
    }
}

}  // namespace
}  // namespace tarvo::conn
