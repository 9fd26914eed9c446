/*
 * Checks the Chrome bridge setup from its single rules up to complete runs. The address, manifest,
 * error text, config folder and extension id rules are tested directly, mostly against exact
 * strings. The complete runs take a release from a local test peer and write into a temporary home
 * folder, which the setup finds through environment variables. Those variables belong to the whole
 * process, so a helper restores them when each test ends.
 */
#include "chromebridge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "localdaemon/release_feed.hpp"
#include "release_peer.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"

namespace tarvo::conn::chromebridge {
namespace {

namespace fs = std::filesystem;
using testing::ReleasePeer;
using testing::run;
using testing::TempDir;
using Kind = ChromeBridgeError::Kind;
using localdaemon::DaemonDownloadError;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison and not as an error of its own.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Returns standard output as it is, with any trailing newline. The command's exit status is
// dropped, and a command that could not be started gives an empty string.
std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

// Sets the variables for the scope of a test and puts the old values back.
class Env {
public:
    void set(const char* name, const char* value) {
        // Only the first call for a name saves the old value. A test that sets the same variable
        // several times would otherwise restore one of its own values.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            // An empty optional means the variable was not set at all, which is kept apart from
            // being set to an empty string.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // A null value removes the variable.
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~Env() {
        for (const auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(BridgeAddress, Table) {
    // A port is required and must fit in 16 bits, though 0 and a leading plus sign pass. Any
    // 127.x.x.x address shown counts as local, also when mapped into IPv6, but IPv6 needs
    // brackets, `localhost` must be in lower case, and an octet with a leading zero is refused.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1:9702", true},   {"[::1]:9700", true},        {"localhost:9702", true},
        {"[::ffff:127.0.0.1]:1", true}, {"127.9.8.7:0", true},   {"localhost:+9700", true},
        {"10.0.0.5:9700", false},   {"127.0.0.1", false},        {"localhost", false},
        {"host.local:9700", false}, {"LOCALHOST:9702", false},   {"localhost:", false},
        {"localhost:+", false},     {"localhost:65536", false},  {"[::2]:9700", false},
        {"[::ffff:10.0.0.1]:1", false}, {"127.0.0.1:70000", false}, {"::1:9700", false},
        {"0127.0.0.1:9700", false},
    };
    for (const auto& [address, local] : cases) EXPECT_EQ(bridge_address_is_local(address), local) << address;
}

TEST(HostManifest, ByteForByte) {
    // The comparison covers the key order, the two-space indent, the slash after the extension id
    // and the missing newline at the end.
    EXPECT_EQ(render_native_host_manifest("/home/a/.local/share/app.mube.tarvo/chrome-bridge/tarvo-bridge",
                                          "abcdefghijklmnopabcdefghijklmnop"),
              "{\n"
              "  \"allowed_origins\": [\n"
              "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"\n"
              "  ],\n"
              "  \"description\": \"Tarvo bridge\",\n"
              "  \"name\": \"app.mube.tarvo.bridge\",\n"
              "  \"path\": \"/home/a/.local/share/app.mube.tarvo/chrome-bridge/tarvo-bridge\",\n"
              "  \"type\": \"stdio\"\n"
              "}");
}

TEST(BridgeErrors, MappingAndTexts) {
    using From = DaemonDownloadError::Kind;
    // The first two cases have the same kind and differ only in their text: the fixed too-large
    // text selects the sentence about the limit, and any other text is quoted in brackets. The
    // last two keep the daemon's own sentence behind a bridge prefix.
    const std::pair<DaemonDownloadError, std::string> cases[] = {
        {{From::DownloadFailed, localdaemon::download_too_large_error()},
         "the Chrome bridge download is larger than the 64 MB limit"},
        {{From::DownloadFailed, "HTTP status 500"}, "downloading the Chrome bridge failed (HTTP status 500)"},
        {{From::Write, "disk full"}, "downloading the Chrome bridge failed (disk full)"},
        {{From::ServerUnreachable, "refused"}, "could not reach the Tarvo update server to look up the Chrome bridge (refused)"},
        {{From::NotAManifest, "x"}, "the Tarvo update server answered with something that is not a release manifest (x)"},
        {{From::UntrustedHost, ""}, "the Chrome bridge download is not on the update host"},
        {{From::NotSigned, ""}, "the downloaded Chrome bridge is not signed by Tarvo"},
        {{From::Unavailable, "malformed signing key"},
         "this device cannot set up the Chrome bridge: this device cannot install a daemon: malformed signing key"},
        {{From::NoBuild, "linux-x86_64"},
         "this device cannot set up the Chrome bridge: this release has no daemon build for linux-x86_64"},
    };
    for (const auto& [from, text] : cases) EXPECT_EQ(to_string(bridge_error_from(from)), text);
    EXPECT_EQ(to_string(ChromeBridgeError{Kind::NotLoopback, "10.0.0.5:9700", {}}),
              "the Chrome bridge works only with a daemon on this computer (10.0.0.5:9700 is not a loopback address "
              "with a port)");
    // For this kind the third field names the step that failed and completes "could not ...",
    // while the second holds the reason.
    EXPECT_EQ(to_string(ChromeBridgeError{Kind::Io, "Permission denied", "write the bridge settings"}),
              "could not write the bridge settings (Permission denied)");
}

TEST(ConfigFolder, Rules) {
    Env env;
    env.set("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(*bridge_user_config_folder(), "/x/config");
    // A relative path is an error and does not fall back to the home folder.
    env.set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(bridge_user_config_folder().error().text, "$XDG_CONFIG_HOME is a relative path");
    // An empty value counts as not set, so the folder comes from HOME instead.
    env.set("XDG_CONFIG_HOME", "");
    env.set("HOME", "/home/someone");
    EXPECT_EQ(*bridge_user_config_folder(), "/home/someone/.config");
    env.set("HOME", "");
    EXPECT_EQ(to_string(bridge_user_config_folder().error()),
              "could not find the user config folder the bridge reads its settings from (neither $XDG_CONFIG_HOME nor "
              "$HOME is set)");
}

TEST(ExtensionId, MatchesTheKey) {
    TempDir dir;
    const auto der = dir.path() / "key.der";
    // A new key is made on every run, and the expected id is worked out with command line tools,
    // so the function is not checked against its own logic.
    ASSERT_EQ(std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null | "
                           "openssl pkey -pubout -outform DER -out '" + der.string() + "'").c_str()),
              0);
    // `-w0` turns off line wrapping, so the key arrives as one line without a newline.
    const std::string key = shell_output("base64 -w0 '" + der.string() + "'");
    const std::string digest = shell_output("sha256sum '" + der.string() + "' | cut -c1-32");
    std::string expected;
    // Each of the first 32 hex digits of the digest becomes a letter from a to p: 0 gives 'a', 9
    // gives 'j' and f gives 'p'. The `substr` cuts off the newline that `shell_output` keeps.
    for (char c : digest.substr(0, 32)) expected += static_cast<char>('a' + std::stoi(std::string(1, c), nullptr, 16));
    auto id = extension_id_from_key(key);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, expected);
    // A 2048-bit RSA public key is 294 bytes in this encoding, and base64 turns every 3 bytes into
    // 4 characters: 294 / 3 * 4 = 392.
    EXPECT_EQ(key.size(), 392u);
    EXPECT_FALSE(extension_id_from_key("***"));
}

constexpr ExtensionFile kFiles[] = {{"manifest.json", "{\"name\": \"x\"}"}, {"background.js", "// one\n"}};

// Gives each test its own peer and home folder. `env` is declared last and so destroyed first,
// which puts the old HOME back before the temporary folder goes.
class Setup : public ::testing::Test {
protected:
    ReleasePeer peer;
    TempDir home;
    Env env;
    void SetUp() override {
        env.set("HOME", home.path().c_str());
        // Removed so that the settings land under the temporary home's `.config` and not in a
        // folder set on the machine running the test.
        env.set("XDG_CONFIG_HOME", nullptr);
    }
    fs::path install() const { return home.path() / ".local/share/app.mube.tarvo/chrome-bridge"; }
    std::expected<BridgeSetupAnswer, ChromeBridgeError> set_up(std::string address = "127.0.0.1:9700") {
        return run(set_up_chrome_bridge({install(), std::move(address), peer.source(), kFiles,
                                         "abcdefghijklmnopabcdefghijklmnop"}));
    }
};

TEST_F(Setup, TwiceGivesTheSameFiles) {
    // The second round runs over the files of the first, so existing files must be replaced or
    // kept without an error or a changed result.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto answer = set_up();
        ASSERT_TRUE(answer) << to_string(answer.error());
        EXPECT_EQ(answer->extension_path, (install() / "extension").string());
        EXPECT_EQ(answer->extension_id, "abcdefghijklmnopabcdefghijklmnop");
        const fs::path program = install() / "tarvo-bridge";
        struct stat st {};
        ASSERT_EQ(::stat(program.c_str(), &st), 0);
        // The mask removes the file type bits and leaves the permissions; the program must be
        // executable for everyone but writable only by its owner.
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        EXPECT_EQ(slurp(program), "#!/bin/sh\necho tarvo-bridge test build\n");
        // The name used while downloading must be gone once the program is in place.
        EXPECT_FALSE(fs::exists(install() / "tarvo-bridge.download"));
        const std::string manifest = slurp(install() / "app.mube.tarvo.bridge.json");
        EXPECT_EQ(manifest, render_native_host_manifest(program.string(), "abcdefghijklmnopabcdefghijklmnop"));
        // Both browsers must get the same manifest as the one in the install folder.
        for (const char* browser : {"google-chrome", "chromium"})
            EXPECT_EQ(slurp(home.path() / ".config" / browser / "NativeMessagingHosts/app.mube.tarvo.bridge.json"),
                      manifest)
                << browser;
        EXPECT_EQ(slurp(home.path() / ".config/tarvo/bridge.json"), "{\n  \"daemon\": \"127.0.0.1:9700\"\n}");
        EXPECT_EQ(slurp(install() / "extension/manifest.json"), "{\"name\": \"x\"}");
        EXPECT_EQ(slurp(install() / "extension/background.js"), "// one\n");
    }
}

TEST_F(Setup, Refusals) {
    struct Case {
        std::string mode;
        std::string text;
    };
    const Case cases[] = {
        {"other-key", "the downloaded Chrome bridge is not signed by Tarvo"},
        {"no-bridge", "this release has no Chrome bridge for linux-x86_64"},
        {"asset-localhost", "the Chrome bridge download is not on the update host"},
        {"plain-http", "the Chrome bridge download is not on the update host"},
        {"redirect-off-host", "the Chrome bridge download is not on the update host"},
        {"asset-oversize-declared", "the Chrome bridge download is larger than the 64 MB limit"},
        {"asset-oversize-streamed", "the Chrome bridge download is larger than the 64 MB limit"},
        {"feed-404", "could not reach the Tarvo update server to look up the Chrome bridge (HTTP status 404 Not Found"},
        {"asset-500", "downloading the Chrome bridge failed (HTTP status 500 Internal Server Error"},
    };
    // All cases share one home folder, so a file left behind by one refusal would also fail the
    // cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        peer.set_mode(c.mode);
        auto answer = set_up();
        ASSERT_FALSE(answer);
        // Only the start is compared, because the HTTP status cases list a text that stops before
        // the end of the message.
        EXPECT_TRUE(to_string(answer.error()).starts_with(c.text)) << to_string(answer.error());
        EXPECT_FALSE(fs::exists(install() / "tarvo-bridge"));
        EXPECT_FALSE(fs::exists(install() / "tarvo-bridge.download"));
    }
    // A remote address is refused before anything is fetched or written.
    peer.set_mode("ok");
    auto remote = set_up("10.0.0.5:9700");
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().kind, Kind::NotLoopback);
    // The install folder itself is missing, which also shows that none of the refusals above had
    // created it.
    EXPECT_FALSE(fs::exists(install()));
}

}  // namespace
}  // namespace tarvo::conn::chromebridge
