/*
 * Exercises the way from a release feed to a checked daemon image: settings are built from a
 * release source, the feed is fetched and parsed, the asset's address is held against the feed's
 * host, the asset is downloaded under a size limit, and its signature is verified. Network tests
 * run against a local peer whose mode selects what it serves. Signature tests make their own keys
 * with the minisign command, which has to be installed. Failures are mostly judged by their error
 * kind, with the text checked where it carries a detail.
 */
#include "localdaemon/release_feed.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "localdaemon/install_targets.hpp"
#include "localdaemon/provenance.hpp"
#include "release_peer.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"
#include "text.hpp"

namespace tarvo::conn::localdaemon {
namespace {

using testing::ReleasePeer;
using testing::run;
using testing::TempDir;
using Kind = DaemonDownloadError::Kind;

// A file that cannot be opened reads as an empty string, with no error raised.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Standard padded base64 without line breaks. For "hello" the loop encodes "hel" as four digits,
// and the two bytes left over give three digits and one equals sign, eight characters in all.
std::string base64_of(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The bound is written as an addition because size() is unsigned: subtracting two from the
    // size of a one-byte string would wrap round to a huge number.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended where char is signed, which
        // would set the higher bits of the 24-bit group.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += digits[(v >> s) & 63];
    }
    // One byte is left: its eight bits fill one digit and a quarter of the next two's twelve bits
    // stay zero as padding, so two digits and two equals signs are written.
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// A minisign key pair made for the test, and signatures by it.
struct Signer {
    // Holds the key pair and also the scratch files of each signature, so they live as long as the
    // signer.
    TempDir dir;
    std::string pub_text;
    // The key is made without a password, so that no prompt can stop the test. A failure aborts,
    // because gtest's fatal assertions return from the function and cannot be used in a
    // constructor.
    Signer() {
        const auto cmd = "minisign -G -W -f -p '" + (dir.path() / "k.pub").string() + "' -s '" +
                         (dir.path() / "k.key").string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) std::abort();
        pub_text = slurp(dir.path() / "k.pub");
    }
    std::string sign(const std::string& bytes, bool legacy = false) const {
        // The stream is a temporary that is closed at the end of this statement, so the bytes are
        // on file before minisign reads them. The file names are fixed, and each signature
        // overwrites the one before.
        std::ofstream(dir.path() / "f", std::ios::binary) << bytes;
        const auto cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + (dir.path() / "k.key").string() +
                         "' -m '" + (dir.path() / "f").string() + "' -x '" + (dir.path() / "f.sig").string() +
                         "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) std::abort();
        return slurp(dir.path() / "f.sig");
    }
};

// The script and data paths are placeholders: reading the feed, downloading to memory and
// verifying a signature do not use them. A refused source aborts the run, as no test here could go
// on without settings.
InstallerSettings settings_for(const ReleaseSource& source) {
    auto settings = make_installer_settings("/nowhere/install.sh", "/nowhere/data", source);
    if (!settings) std::abort();
    return *settings;
}

TEST(HostRule, Table) {
    const std::string feed = "https://Updates.Tarvo.example/tarvo/latest.json";
    struct Case {
        std::string asset;
        bool require_https;
        bool on_host;
    };
    // The host must match as a whole, ignoring case, port and user part. Neither the update host
    // used as a prefix of a longer name nor a longer name ending in it passes. Plain http is
    // accepted only when https is not required, and text that is not an absolute URL is refused.
    const Case cases[] = {
        {"https://updates.tarvo.example/d/tarvod", true, true},
        {"https://UPDATES.tarvo.EXAMPLE/d/tarvod", true, true},
        {"https://updates.tarvo.example:8443/d/tarvod", true, true},
        {"https://user@updates.tarvo.example/d", true, true},
        {"https://updates.tarvo.example.evil.example/d", true, false},
        {"https://evilupdates.tarvo.example/d", true, false},
        {"http://updates.tarvo.example/d/tarvod", true, false},
        {"http://updates.tarvo.example/d/tarvod", false, true},
        {"https://other.example/d", true, false},
        {"not a url", true, false},
        {"/relative/path", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asset);
        EXPECT_EQ(asset_url_on_update_host(feed, c.asset, c.require_https), c.on_host);
    }
    // Addresses are compared by value and not by spelling: both sides mean the same IPv6 address,
    // and the differing ports do not count.
    EXPECT_TRUE(asset_url_on_update_host("https://[::1]:9/f", "https://[0:0::1]:10/a", true));
    EXPECT_FALSE(asset_url_on_update_host("https://[::1]/f", "https://[::2]/a", true));
    // Names are not resolved, so localhost is a different host from 127.0.0.1.
    EXPECT_FALSE(asset_url_on_update_host("https://127.0.0.1/f", "https://localhost/a", true));
}

// The parser is lenient about what it does not need and strict about what it does.
TEST(FeedBody, Outcomes) {
    // A leading byte order mark, notes of an unexpected shape and an unknown field are all
    // tolerated, and a null daemon counts as no daemon.
    auto ok = manifest_from_feed_body(
        "\xEF\xBB\xBF{\"version\":\"1.0.0\",\"notes\":[1,{}],\"daemon\":null,"
        "\"bridge\":{\"version\":\"1.0.0\",\"extra\":1,\"platforms\":{\"linux-x86_64\":{\"url\":\"u\",\"signature\":\"s\"}}}}");
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_FALSE(ok->daemon);
    ASSERT_TRUE(ok->bridge);
    EXPECT_EQ(ok->bridge->platforms.at("linux-x86_64").url, "u");

    // In order: a repeated key, a web page, a missing version, a daemon without platforms, and a
    // version that is not a string.
    for (const char* body : {"{\"version\":\"1\",\"version\":\"2\"}", "<!doctype html><p>hi</p>", "{}",
                             "{\"version\":\"1\",\"daemon\":{\"version\":\"1\"}}", "{\"version\":7}"}) {
        SCOPED_TRACE(body);
        auto bad = manifest_from_feed_body(body);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind, Kind::NotAManifest);
    }
}

TEST(DownloadError, DisplayTexts) {
    // The error's text is a detail set inside the sentence of its kind. The host and signature
    // kinds ignore it and have a fixed sentence, while a script's message is shown as it is, with
    // nothing around it.
    const std::pair<DaemonDownloadError, std::string> cases[] = {
        {{Kind::ServerUnreachable, "x"}, "could not reach the Tarvo update server to look up the daemon (x)"},
        {{Kind::NotAManifest, "x"},
         "the Tarvo update server answered with something that is not a release manifest (x)"},
        {{Kind::NoBuild, "linux-x86_64"}, "this release has no daemon build for linux-x86_64"},
        {{Kind::DownloadFailed, "x"}, "downloading the daemon failed (x)"},
        {{Kind::UntrustedHost, ""}, "the daemon download is not on the update host"},
        {{Kind::NotSigned, ""}, "the downloaded daemon is not signed by Tarvo"},
        {{Kind::Write, "disk full"}, "could not write the downloaded daemon (disk full)"},
        {{Kind::Script, "the script said no"}, "the script said no"},
        {{Kind::Unavailable, "x"}, "this device cannot install a daemon: x"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(format_daemon_download_error(error), text);
}

TEST(Settings, DefaultsAndKeyRefusals) {
    Signer signer;
    const ReleaseSource source{"https://u.example/tarvo/latest.json", base64_of(signer.pub_text), std::nullopt};
    auto settings = make_installer_settings("/s.sh", "/d", source);
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->windows);
    EXPECT_FALSE(settings->trusted_release);
    // This is 256 MiB, 256 times 1024 times 1024.
    EXPECT_EQ(settings->max_download_bytes, 268'435'456u);
    EXPECT_FALSE(settings->allow_plain_http);
    // The port is asked for and not written out, so the check also holds when the environment
    // overrides it.
    EXPECT_EQ(settings->daemon_addr, "127.0.0.1:" + std::to_string(daemon_port()));

    // The key is checked when the settings are made, before any network use. Text that is not
    // base64 is refused without further detail.
    auto not_base64 = make_installer_settings("/s.sh", "/d", {source.feed_url, "!!", std::nullopt});
    ASSERT_FALSE(not_base64);
    EXPECT_EQ(to_string(not_base64.error()), "this device cannot install a daemon: malformed signing key");
    // This decodes cleanly but is no key, so the refusal adds a reason in brackets. Only the part
    // in front of that reason is compared.
    auto not_key = make_installer_settings("/s.sh", "/d", {source.feed_url, base64_of("hello"), std::nullopt});
    ASSERT_FALSE(not_key);
    EXPECT_TRUE(not_key.error().text.starts_with("malformed signing key (")) << not_key.error().text;
}

TEST(Settings, ReleaseSourceOverrides) {
    TempDir dir;
    std::ofstream(dir.path() / "ca.pem") << "-----BEGIN CERTIFICATE-----\n";
    ::setenv("TARVO_RELEASE_ORIGIN", "https://127.0.0.1:4443/", 1);
    ::setenv("TARVO_RELEASE_PUBKEY", "a2V5", 1);
    ::setenv("TARVO_RELEASE_CA", (dir.path() / "ca.pem").c_str(), 1);
    ::setenv("TARVO_DAEMON_PORT", "9911", 1);
    // The environment wins over both compiled values passed in.
    const auto source = release_source("https://updates.example", "compiled");
    // The origin was set with a trailing slash, and the feed path still follows after a single
    // one.
    EXPECT_EQ(source.feed_url, "https://127.0.0.1:4443/tarvo/latest.json");
    EXPECT_EQ(source.signing_key_text, "a2V5");
    // The variable names a file, and the source carries that file's content. Nothing parses the
    // certificate at this point, so a lone header line will do.
    EXPECT_EQ(source.extra_anchor_pem, "-----BEGIN CERTIFICATE-----\n");
    EXPECT_EQ(daemon_addr(), "127.0.0.1:9911");
    // The environment belongs to the whole process, so the names are removed before the defaults
    // are read and before later tests run.
    for (const char* name : {"TARVO_RELEASE_ORIGIN", "TARVO_RELEASE_PUBKEY", "TARVO_RELEASE_CA", "TARVO_DAEMON_PORT"})
        ::unsetenv(name);
    const auto compiled = release_source("https://updates.example", "compiled");
    EXPECT_EQ(compiled.feed_url, "https://updates.example/tarvo/latest.json");
    EXPECT_EQ(compiled.signing_key_text, "compiled");
    EXPECT_FALSE(compiled.extra_anchor_pem);
    EXPECT_EQ(daemon_port(), 9700);
}

TEST(Signature, Table) {
    // Two signers mean two unrelated key pairs, and the settings know only the first.
    Signer signer, stranger;
    auto settings = settings_for({"https://u.example/tarvo/latest.json", base64_of(signer.pub_text), std::nullopt});
    const std::string bytes = "the daemon image";
    const std::string good = base64_of(signer.sign(bytes));
    std::string wrapped;
    // Cuts the base64 text into pieces of 60 characters, each followed by CR LF, the last one too.
    for (std::size_t i = 0; i < good.size(); i += 60) wrapped += good.substr(i, 60) + "\r\n";
    struct Case {
        std::string name, signature, bytes;
        bool ok;
    };
    // The legacy case is signed with the right key over the right bytes and is still refused
    // because of its format. The last two cases are valid base64 whose content is not a signature.
    const Case cases[] = {
        {"good", good, bytes, true},
        {"line breaks", wrapped, bytes, true},
        {"other bytes", good, bytes + "!", false},
        {"another key", base64_of(stranger.sign(bytes)), bytes, false},
        {"legacy", base64_of(signer.sign(bytes, true)), bytes, false},
        {"not base64", "***", bytes, false},
        {"not a signature file", base64_of("hello\n"), bytes, false},
        {"not UTF-8", base64_of("\xff\xfe"), bytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified = verify_download_signature(settings, byte_span(c.bytes), c.signature);
        EXPECT_EQ(verified.has_value(), c.ok);
        // Every refusal has the same kind, whether the text, the key, the format or the bytes were
        // at fault.
        if (!verified) {
            EXPECT_EQ(verified.error().kind, Kind::NotSigned);
        }
    }
}

// The peer is declared first because members are initialised in that order, and the settings are
// built from its source.
class Feed : public ::testing::Test {
protected:
    ReleasePeer peer;
    InstallerSettings settings = settings_for(peer.source());
};

TEST_F(Feed, Outcomes) {
    struct Case {
        std::string mode;
        std::optional<Kind> kind;  // none: read
        std::string text_part;
    };
    // A feed without a daemon is still a successful read. An error status counts as an unreachable
    // server, while a body that is too large counts as not being a manifest.
    const Case cases[] = {
        {"ok", std::nullopt, ""},
        {"daemon-null", std::nullopt, ""},
        {"feed-404", Kind::ServerUnreachable, "404"},
        {"feed-500", Kind::ServerUnreachable, "500"},
        {"feed-html", Kind::NotAManifest, ""},
        {"feed-oversize", Kind::NotAManifest, "oversized update response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        peer.set_mode(c.mode);
        auto feed = run(fetch_release_feed(settings));
        if (!c.kind) {
            ASSERT_TRUE(feed) << to_string(feed.error());
            EXPECT_EQ(feed->version, "0.900.0");
            EXPECT_EQ(feed->daemon.has_value(), c.mode != "daemon-null");
            ASSERT_TRUE(feed->bridge);
            continue;
        }
        ASSERT_FALSE(feed);
        EXPECT_EQ(feed.error().kind, *c.kind);
        // An empty text part is found in any string, so those cases check the kind alone.
        EXPECT_NE(feed.error().text.find(c.text_part), std::string::npos) << feed.error().text;
    }
}

// Without the extra anchor the peer's certificate is not trusted. The failed handshake has no kind
// of its own and is reported as a server that could not be reached.
TEST_F(Feed, UntrustedCertificateIsUnreachable) {
    settings.extra_anchor_pem.reset();
    auto feed = run(fetch_release_feed(settings));
    ASSERT_FALSE(feed);
    EXPECT_EQ(feed.error().kind, Kind::ServerUnreachable);
}

TEST_F(Feed, DownloadsAtTheLimit) {
    // Large enough for two full progress steps: 2 times 262,144 is 524,288, and the remaining
    // 75,712 bytes do not fill a third. With the call at the response head that makes three calls.
    constexpr std::uint64_t limit = 600'000;
    struct Case {
        std::uint64_t size;
        bool chunked;
        bool ok;
    };
    // The limit itself is allowed and one byte more is not, whether the length is declared up
    // front or only found out while receiving.
    const Case cases[] = {
        {limit, false, true},
        {limit + 1, false, false},
        {limit, true, true},
        {limit + 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " streamed" : " declared"));
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
        const std::string url =
            peer.url("/blob?size=" + std::to_string(c.size) + "&chunked=" + (c.chunked ? "1" : "0"));
        auto bytes = run(download_asset(settings, url, limit, [&](std::uint64_t got, std::optional<std::uint64_t> total) {
            calls.emplace_back(got, total);
        }));
        if (!c.ok) {
            ASSERT_FALSE(bytes);
            EXPECT_EQ(bytes.error(), (DaemonDownloadError{Kind::DownloadFailed, download_too_large_error()}));
            // A declared length over the limit is refused at the response head, before the first
            // progress call. A streamed body shows its size only as it arrives, so nothing is
            // claimed about its calls.
            if (!c.chunked) {
                EXPECT_TRUE(calls.empty());
            }
            continue;
        }
        ASSERT_TRUE(bytes) << to_string(bytes.error());
        EXPECT_EQ(bytes->size(), c.size);
        // One call with 0 at the response head, then one per 256 KiB received, each with the
        // declared length when there was one.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls.front().first, 0u);
        EXPECT_EQ(calls.front().second, c.chunked ? std::nullopt : std::optional<std::uint64_t>(c.size));
        std::uint64_t last = 0;
        // Skips the call at the head. A step may be larger than the minimum, since received pieces
        // need not end on a step boundary, and the bytes after the last full step get no call.
        for (const auto& [got, total] : std::span(calls).subspan(1)) {
            EXPECT_GE(got - last, kProgressStep);
            EXPECT_LE(got, c.size);
            EXPECT_EQ(total, c.chunked ? std::nullopt : std::optional<std::uint64_t>(c.size));
            last = got;
        }
    }
}

TEST_F(Feed, DownloadFailuresAndRedirects) {
    const std::string on_host = peer.url("/blob?size=10");
    // The same server under another name: it can be reached, so only the host rule can refuse it.
    const std::string off_host = "https://localhost:" + std::to_string(peer.port()) + "/blob?size=10";
    struct Case {
        std::string url;
        std::optional<Kind> kind;
        std::string text_part;
    };
    // Five redirects are followed and the sixth is refused. The host rule is applied to redirect
    // targets too, so a move to another host or down to plain http is refused even when the first
    // address was fine.
    const Case cases[] = {
        {peer.url("/redirect?hops=5&to=" + on_host), std::nullopt, ""},
        {peer.url("/redirect?hops=6&to=" + on_host), Kind::DownloadFailed, "too many redirects"},
        {peer.url("/redirect?hops=1&to=" + off_host), Kind::UntrustedHost, ""},
        {peer.url("/redirect?hops=1&to=http://127.0.0.1:" + std::to_string(peer.port()) + "/blob?size=10"),
         Kind::UntrustedHost, ""},
        {peer.url("/missing"), Kind::DownloadFailed, "404 Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // An empty callback is accepted, so progress reporting is optional.
        auto bytes = run(download_asset(settings, c.url, 1000, {}));
        if (!c.kind) {
            ASSERT_TRUE(bytes) << to_string(bytes.error());
            EXPECT_EQ(bytes->size(), 10u);
            continue;
        }
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().kind, *c.kind);
        EXPECT_NE(bytes.error().text.find(c.text_part), std::string::npos) << bytes.error().text;
    }
}

TEST_F(Feed, ServedAssetsVerify) {
    auto feed = run(fetch_release_feed(settings));
    ASSERT_TRUE(feed);
    const Asset& asset = feed->daemon->platforms.at("linux-x86_64");
    // The address is checked before the download, and the signature only after it, as it covers
    // the received bytes.
    ASSERT_TRUE(asset_url_on_update_host(settings.feed_url, asset.url, true));
    auto bytes = run(download_asset(settings, asset.url, settings.max_download_bytes, {}));
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(verify_download_signature(settings, byte_span(*bytes), asset.signature));
    // Its provenance binds the build at the feed's version.
    auto provenance = verify_daemon_download(byte_span(*bytes), asset, feed->version, "0.1.0", peer.pubkey());
    // Two layers again: the check did not fail, and it did yield a provenance.
    ASSERT_TRUE(provenance) << to_string(provenance.error());
    EXPECT_TRUE(provenance->has_value());

    // The feed is fetched again because the mode changes the signature it carries. The bytes are
    // those already downloaded, so the refusal comes from the signature.
    peer.set_mode("other-key");
    auto other = run(fetch_release_feed(settings));
    ASSERT_TRUE(other);
    const Asset& signed_elsewhere = other->daemon->platforms.at("linux-x86_64");
    EXPECT_EQ(verify_download_signature(settings, byte_span(*bytes), signed_elsewhere.signature).error().kind,
              Kind::NotSigned);

    // The feed itself still reads without error in both modes. Only the host check on the asset's
    // address catches the move.
    for (const char* mode : {"asset-localhost", "plain-http"}) {
        peer.set_mode(mode);
        auto moved = run(fetch_release_feed(settings));
        ASSERT_TRUE(moved);
        EXPECT_FALSE(asset_url_on_update_host(settings.feed_url, moved->daemon->platforms.at("linux-x86_64").url, true))
            << mode;
    }
}

TEST(FileHelpers, CreateAndReplace) {
    TempDir dir;
    const auto file = dir.path() / "a" / "b" / "f";
    ASSERT_TRUE(create_dir_all_checked(file.parent_path()));
    // The second call finds the folders in place and must succeed all the same.
    ASSERT_TRUE(create_dir_all_checked(file.parent_path()));
    ASSERT_TRUE(create_file_synced(file, byte_span("one")));
    // Creating never overwrites: an existing file is reported by its own error kind. Replacing,
    // below, takes both an existing file and a name not yet there.
    auto again = create_file_synced(file, byte_span("two"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), os::IoErrorKind::already_exists);
    ASSERT_TRUE(replace_file_synced(file, byte_span("three")));
    EXPECT_EQ(slurp(file), "three");
    ASSERT_TRUE(replace_file_synced(dir.path() / "fresh", byte_span("x")));
    EXPECT_EQ(slurp(dir.path() / "fresh"), "x");
}

TEST(Targets, AvailabilityRefusal) {
    EXPECT_TRUE(require_target_available({"native", "This device", LocalDaemonTargetKind::Native, true, std::nullopt}));
    // An unavailable target is refused with its own reason. If it has none, as in the case after
    // this, its label stands in, so the message is not left without a detail.
    auto reason = require_target_available({"x", "WSL: x", LocalDaemonTargetKind::Wsl, false, "no systemd"});
    EXPECT_EQ(to_string(reason.error()), "this device cannot install a daemon: no systemd");
    auto label = require_target_available({"x", "WSL: x", LocalDaemonTargetKind::Wsl, false, std::nullopt});
    EXPECT_EQ(label.error().text, "WSL: x");
}

}  // namespace
}  // namespace tarvo::conn::localdaemon
