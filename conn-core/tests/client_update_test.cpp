/*
 * Runs the client's release check, feed reader, published-file reader and installer against a
 * local release server. A check under some server mode yields an offered release, which install()
 * then applies to a target file in a temporary folder while it gathers the reported events. The
 * server's mode is shared state on the peer, so tests that go on using one peer put it back to
 * "ok" after a special case. Install outcomes are judged by the target's bytes and by the names
 * left in its folder, not just by the returned result.
 */
#include "client_update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "release_peer.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"

namespace tarvo::conn {
namespace {

using testing::ReleasePeer;
using testing::run;
using testing::TempDir;
using Kind = ClientInstallEvent::Kind;

namespace fs = std::filesystem;

// Stands in the target before an install. Its text differs from the served build's, so a
// comparison of bytes tells an untouched file from a replaced one.
const std::string kOldBuild = "#!/bin/sh\necho the old build\n";

// Binary mode keeps the bytes exact, since the size of the result also serves as the build's
// length. A file that can't be opened gives an empty string, so a missing target shows up as a
// failed comparison.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sorted because directory iteration has no fixed order. Hidden files are listed too, so a
// leftover download shows up whatever its name.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// The served build, as the check offers it to a client at 0.805.1.
ClientRelease offered(const ReleasePeer& peer) {
    // The outer level is a failed check, the inner one a check that found nothing to offer. Both
    // throw, so a test can't go on with an empty release. What comes back depends on the mode the
    // peer has at this moment.
    auto release = run(check_client_release(peer.source(), "0.805.1"));
    if (!release || !*release) throw std::runtime_error("the server offered no client build");
    return **release;
}

// What one install returned, together with the events it reported in the order they arrived.
struct Installed {
    std::expected<void, std::string> result;
    std::vector<ClientInstallEvent> events;
};

Installed install(const ReleasePeer& peer, const ClientRelease& release, const fs::path& target,
                  ClientUpdateLimits limits = {}) {
    // The callback holds its own share of the vector, so the list stays valid for as long as the
    // installer keeps a copy of the callback. The caller gets a plain copy once run() has
    // returned.
    auto events = std::make_shared<std::vector<ClientInstallEvent>>();
    auto result = run(install_client_release(
        peer.source(), release, target,
        [events](const ClientInstallEvent& e) { events->push_back(e); }, limits));
    return {result, *events};
}

TEST(ClientUpdate, OnlyAStrictlyNewerBuildIsOffered) {
    ReleasePeer peer;
    const struct {
        const char* running;
        bool offered;
    } cases[] = {
        {"0.805.1", true},   // older than the feed's 0.900.0
        {"0.900.0", false},  // equal
        {"1.0.0", false},    // newer than the feed: a replayed older feed offers nothing
        {"dev", false},      // a version that does not read
    };
    for (const auto& c : cases) {
        auto release = run(check_client_release(peer.source(), c.running));
        // A running version that does not read is no error: the check succeeds and the inner
        // optional is empty, as it is for an equal or newer client.
        ASSERT_TRUE(release) << c.running << ": " << release.error();
        EXPECT_EQ(release->has_value(), c.offered) << c.running;
        if (*release) {
            EXPECT_EQ((*release)->version, "0.900.0");
            EXPECT_TRUE((*release)->url.starts_with(peer.origin() + "/assets/"));
        }
    }
}

// Feeds the parser directly, without a server. The running 1.4.0 is older than the 2.0.0 in the
// feeds, so a refusal or an empty offer comes from the feed's shape or its URL and not from the
// version comparison.
TEST(ClientUpdate, FeedRules) {
    const std::string feed = "https://updates.example/tarvo/latest.json";
    // The signature "x" is enough for an offer here: the feed reader passes it on, and the
    // installer is the one to check it against the build.
    const auto entry = [](const std::string& url) {
        return R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":")" + url +
               R"(","signature":"x"}}})";
    };
    // ok false means the feed as a whole is refused: another host than the feed's, plain http, no
    // version, or no JSON. ok true with offered false means the feed reads but has no usable entry
    // for this platform, which covers a url of the wrong type.
    const struct {
        std::string body;
        bool ok;
        bool offered;
    } cases[] = {
        {entry("https://updates.example/assets/tarvo"), true, true},
        {R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://updates.example/a","signature":"x"}}})",
         true, false},
        {R"({"version":"2.0.0"})", true, false},
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":7,"signature":"x"}}})", true,
         false},
        {entry("https://elsewhere.example/assets/tarvo"), false, false},
        {entry("http://updates.example/assets/tarvo"), false, false},
        {R"({"platforms":{}})", false, false},
        {"<html>", false, false},
    };
    for (const auto& c : cases) {
        auto release = client_release_from_feed(feed, c.body, "1.4.0");
        EXPECT_EQ(release.has_value(), c.ok) << c.body;
        if (release) {
            EXPECT_EQ(release->has_value(), c.offered) << c.body;
        }
    }
}

TEST(ClientUpdate, AFeedOverItsCapIsRefused) {
    ReleasePeer peer;
    peer.set_mode("feed-oversize");
    auto release = run(check_client_release(peer.source(), "0.805.1"));
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error(), "the update feed is larger than 65536 bytes");
}

// The change log and the manifest read as the page gets them through the shell: with the feed's
// trust, within their caps, and only the published names.
TEST(ClientUpdate, PublishedFilesAreReadWithTheFeedsTrustAndCaps) {
    ReleasePeer peer;
    auto log = run(read_published_file(peer.source(), "CHANGELOG.md"));
    ASSERT_TRUE(log) << log.error();
    ASSERT_TRUE(log->text);
    EXPECT_TRUE(log->text->starts_with("# Changelog\n\n## 0.900.0\n")) << *log->text;
    auto manifest = run(read_published_file(peer.source(), "latest.json"));
    ASSERT_TRUE(manifest && manifest->text);
    EXPECT_EQ(nlohmann::json::parse(*manifest->text)["version"], "0.900.0");

    // A client release published later heads both.
    peer.publish_client("0.901.2");
    log = run(read_published_file(peer.source(), "CHANGELOG.md"));
    ASSERT_TRUE(log && log->text);
    EXPECT_TRUE(log->text->starts_with(
        "# Changelog\n\n## 0.901.2\n\n- [client] The client build 0.901.2.\n\n## 0.900.0\n"));
    manifest = run(read_published_file(peer.source(), "latest.json"));
    ASSERT_TRUE(manifest && manifest->text);
    EXPECT_EQ(nlohmann::json::parse(*manifest->text)["version"], "0.901.2");
    // An older one leaves the newer releases out.
    peer.publish_client("0.805.1");
    log = run(read_published_file(peer.source(), "CHANGELOG.md"));
    ASSERT_TRUE(log && log->text);
    EXPECT_TRUE(log->text->starts_with("# Changelog\n\n## 0.805.1\n"));
    EXPECT_EQ(log->text->find("0.900.0"), std::string::npos);

    // read is the outer result and text the inner one. An oversized file counts as read but
    // carries no text, while an HTTP error status or a name that isn't published is an error.
    const struct {
        const char* file;
        const char* mode;
        bool read;
        bool text;
        std::string error;
    } cases[] = {
        {"CHANGELOG.md", "feed-oversize", true, false, ""},
        {"latest.json", "feed-oversize", true, false, ""},
        {"CHANGELOG.md", "feed-404", false, false,
         "CHANGELOG.md could not be read: HTTP status 404"},
        {"latest.json", "feed-500", false, false, "latest.json could not be read: HTTP status 500"},
        {"install.sh", "ok", false, false, "the update server publishes no file \"install.sh\""},
        {"../control/mode/feed-404", "ok", false, false,
         "the update server publishes no file \"../control/mode/feed-404\""},
    };
    for (const auto& c : cases) {
        peer.set_mode(c.mode);
        auto got = run(read_published_file(peer.source(), c.file));
        // Put back before the assertions, so the special mode covers this one request even if an
        // assertion ends the test.
        peer.set_mode("ok");
        ASSERT_EQ(got.has_value(), c.read) << c.file << " " << c.mode;
        if (got) {
            EXPECT_EQ(got->text.has_value(), c.text) << c.file << " " << c.mode;
        } else {
            EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
        }
    }

    // Without the test CA the server's certificate is not trusted.
    auto source = peer.source();
    // Changes a local copy of the source; the peer keeps its own. The text after the prefix comes
    // from the TLS layer, so just the prefix is compared.
    source.extra_anchor_pem.reset();
    auto untrusted = run(read_published_file(source, "CHANGELOG.md"));
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("CHANGELOG.md could not be read: "))
        << untrusted.error();
}

TEST(ClientUpdate, ANewerBuildReplacesTheFileWithItsEventsInOrder) {
    ReleasePeer peer;
    TempDir dir;
    const fs::path target = dir.path() / "tarvo";
    std::ofstream(target, std::ios::binary) << kOldBuild;
    const ClientRelease release = offered(peer);
    auto done = install(peer, release, target);
    ASSERT_TRUE(done.result) << done.result.error();

    const std::string now = slurp(target);
    EXPECT_NE(now.find("tarvo 0.900.0 new build"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask includes the setuid, setgid and sticky bits, so those must be clear as well. The
    // old file was created without execute permission, so 0755 has to come from the install.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tarvo"});

    // One started, at least one progress and one finished event. The loop below skips the first
    // and the last, and writes its bound as i + 1 < size to stay clear of unsigned wraparound.
    ASSERT_GE(done.events.size(), 3u);
    EXPECT_EQ(done.events.front().kind, Kind::started);
    EXPECT_EQ(done.events.front().content_length, now.size());
    EXPECT_EQ(done.events.back().kind, Kind::finished);
    std::uint64_t chunks = 0;
    for (std::size_t i = 1; i + 1 < done.events.size(); ++i) {
        EXPECT_EQ(done.events[i].kind, Kind::progress);
        chunks += done.events[i].chunk_length;
    }
    // The progress events carry the length of their own chunk, not a running total, so their sum
    // must equal the installed file's size.
    EXPECT_EQ(chunks, now.size());
}

// Each failure leaves the old build byte for byte and no new file beside it.
TEST(ClientUpdate, AFailedInstallLeavesTheOldBuild) {
    ReleasePeer peer;
    // Both offers are taken up front, under their own modes. The first case then installs the
    // second offer with the server back on "ok", so the refusal follows from the offer itself.
    const ClientRelease good = offered(peer);
    peer.set_mode("other-key");
    const ClientRelease other_key = offered(peer);
    peer.set_mode("ok");

    struct Case {
        const char* name;
        ClientRelease release;
        std::string mode;
        ClientUpdateLimits limits;
        std::string error;
    };
    // A cap one byte below the served build's size refuses it.
    TempDir probe;
    // A complete install into a folder of its own measures the build, so the cap below follows the
    // served size without a fixed number.
    ASSERT_TRUE(install(peer, good, probe.path() / "tarvo").result);
    const std::uint64_t build_size = slurp(probe.path() / "tarvo").size();
    // The limit in the expected message is a whole-number division: a cap of 999 bytes would read
    // as "0 MB", one of 3,000,000 bytes as "2 MB". An empty error means the install must fail but
    // its text is not compared, as for the stalled server, which a one-second time limit ends.
    const Case cases[] = {
        {"another key",
         other_key,
         "ok",
         {},
         "the client update is not signed by the update-signing key"},
        {"one byte over the cap",
         good,
         "ok",
         {.download_bytes = build_size - 1},
         "the client update is larger than the " + std::to_string((build_size - 1) / 1'048'576) +
             " MB limit"},
        {"a stalled server", good, "client-stall", {.download_time = std::chrono::seconds(1)}, ""},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so a file left by one can't be counted against the next.
        TempDir dir;
        const fs::path target = dir.path() / "tarvo";
        std::ofstream(target, std::ios::binary) << kOldBuild;
        peer.set_mode(c.mode);
        auto done = install(peer, c.release, target, c.limits);
        peer.set_mode("ok");
        ASSERT_FALSE(done.result) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(done.result.error(), c.error) << c.name;
        }
        EXPECT_EQ(slurp(target), kOldBuild) << c.name;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tarvo"}) << c.name;
    }
}

TEST(ClientUpdate, AReadOnlyFolderLeavesTheOldBuild) {
    ReleasePeer peer;
    const ClientRelease release = offered(peer);
    TempDir dir;
    const fs::path folder = dir.path() / "app";
    fs::create_directory(folder);
    const fs::path target = folder / "tarvo";
    std::ofstream(target, std::ios::binary) << kOldBuild;
    // Listing and entering stay possible, but no file can be created or renamed in the folder,
    // even though the target itself is writable to its owner.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // Opens the parent to other users, because the child may run under another user id and must
    // still reach the folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // The superuser writes into any folder, so the install runs as an ordinary user then.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips destructors, so it does not remove the temporary
    // folder or stop the server the parent still uses. Exit code 0 means the install went through,
    // 1 that it reported an error, and 3 that the user switch failed. The group changes first,
    // since giving up the superuser id also gives up the right to change groups.
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setresgid(47101, 47101, 47101) != 0 || ::setresuid(47101, 47101, 47101) != 0))
            ::_exit(3);
        auto done = install(peer, release, target);
        ::_exit(done.result ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to compare, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(slurp(target), kOldBuild);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"tarvo"});
}

}  // namespace
}  // namespace tarvo::conn
