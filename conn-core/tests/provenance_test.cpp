// Provenance of a downloaded daemon image, signed by the real minisign program with keys made
// for the test: signatures as text and base64, every tampering refused, the canonical document,
// the release-version rules and the raw-replacement rule.
#include "localdaemon/provenance.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "localdaemon/install_paths.hpp"
#include "temp_dir.hpp"
#include "text.hpp"
#include "verify.hpp"

namespace fs = std::filesystem;
using namespace tarvo::conn;
using namespace tarvo::conn::localdaemon;

namespace {

// Signs a small image and its provenance document with the real minisign program and checks what
// the download verification accepts, what it refuses and in which words. The suite makes two key
// pairs once, one trusted and one foreign, and each test signs a fresh copy of the image. Most
// cases alter one thing in an otherwise good asset, signing again where the signature must stay
// good, so that the intended check is the one that answers. Base64 decoding, version parsing and
// the raw-replacement rule are also tested directly.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Encodes three bytes as four characters and pads the rest: "hello" splits into "hel", giving
// aGVs, and "lo", giving bG8=. It is written out here so that the decoder under test is not
// checked against its own code.
std::string base64_of(const std::string& text) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Adding to i, and not subtracting from the size, keeps the unsigned arithmetic from wrapping
    // for texts shorter than two bytes.
    for (; i + 2 < text.size(); i += 3) {
        // The casts matter where char is signed: a byte above 127 would otherwise be negative, and
        // its sign bits would overwrite the bytes beside it.
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
    }
    // One byte is left. Its 8 bits fill one character and a quarter of the next, the remainder
    // being zero: "a" gives YQ==.
    if (i + 1 == text.size()) {
        const unsigned v = static_cast<unsigned char>(text[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        // Two bytes are left, 16 bits over three characters with two zero bits at the end: "ab"
        // gives YWI=.
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::span<const unsigned char> bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A minisign key pair made by the real program, and signing with it.
class Signer {
public:
    // Runs minisign with -W for a key without a password, as nobody is there to type one, and -f
    // to overwrite existing files. The constructor does not throw when the program is missing or
    // fails; it leaves ok() false for the fixture to assert on.
    Signer(const fs::path& folder, const std::string& name) : folder_(folder), name_(name) {
        const std::string command =
            "minisign -G -W -f -p " + pub().string() + " -s " + key().string() + " >/dev/null 2>&1";
        ok_ = std::system(command.c_str()) == 0;
    }
    bool ok() const { return ok_; }
    // The release-signing key text: the base64 of the public-key file.
    std::string signing_key() const { return base64_of(read_text(pub())); }

    // The signature file of `content`; legacy (over the raw data) when asked.
    std::string sign(const std::string& content,
                     const std::string& trusted = "timestamp:1 file:tarvod",
                     bool legacy = false) const {
        // Both files are named after the signer alone, so each call overwrites those of the one
        // before. That is why the signature is returned as text and not as a path.
        const fs::path data = folder_ / (name_ + ".data");
        const fs::path signature = folder_ / (name_ + ".minisig");
        // The temporary stream is closed at the end of this statement, so minisign finds the
        // complete content.
        std::ofstream(data, std::ios::binary) << content;
        // The trusted comment stands in single quotes for the shell and must not contain one
        // itself. Input comes from /dev/null, so that a prompt cannot hang the test.
        const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                    key().string() + " -m " + data.string() + " -x " +
                                    signature.string() + " -t '" + trusted +
                                    "' </dev/null >/dev/null 2>&1";
        // An empty result means that signing failed; SetUp checks for it on the image's signature.
        if (std::system(command.c_str()) != 0) return {};
        return read_text(signature);
    }

private:
    fs::path pub() const { return folder_ / (name_ + ".pub"); }
    fs::path key() const { return folder_ / (name_ + ".key"); }
    fs::path folder_;
    std::string name_;
    bool ok_ = false;
};

// Writes the document with fixed key order and no spaces, with digest and size taken from `image`.
// With the default role and platform and the version the caller expects, it is the text that
// verification accepts; the tests vary one argument or edit the result.
std::string canonical_document(const std::string& image, const std::string& version,
                               const std::string& role = "daemon",
                               const std::string& platform = kDaemonPlatform) {
    return "{\"schema\":1,\"role\":\"" + role + "\",\"platform\":\"" + platform +
           "\",\"version\":\"" + version + "\",\"native_admin_compatibility\":1,\"sha256\":\"" +
           sha256_hex(bytes(image)) + "\",\"size\":" + std::to_string(image.size()) + "}";
}

// Holds the shared signers and, for each test, an image with its signature. The helpers fix the
// trusted key to the release signer, so that a test states only what it changes.
class Provenance : public ::testing::Test {
protected:
    // The keys are made once for all the tests here.
    static void SetUpTestSuite() {
        // The folder comes first, because both signers write their key files into it.
        dir_ = new tarvo::conn::testing::TempDir;
        release_ = new Signer(dir_->path(), "release");
        other_ = new Signer(dir_->path(), "other");
    }
    static void TearDownTestSuite() {
        delete release_;
        delete other_;
        delete dir_;
    }
    // A failed ASSERT here keeps the test body from running, so a missing minisign shows up as
    // this message and not as a row of odd refusals.
    void SetUp() override {
        ASSERT_TRUE(release_->ok()) << "minisign -G failed";
        ASSERT_TRUE(other_->ok());
        // The bytes at the end are not printable, so the image is not plain text.
        image_ = "daemon image bytes \x01\x02\x03";
        image_signature_ = release_->sign(image_);
        ASSERT_FALSE(image_signature_.empty());
    }
    // By default the feed's version and the floor both equal the version in the good document, so
    // neither check gets in the way of other cases.
    std::expected<std::optional<SignedProvenance>, ImageError> verify(
        const Asset& asset, const std::string& feed = "1.2.3", const std::string& floor = "1.2.3") {
        return verify_daemon_download(bytes(image_), asset, feed, floor, release_->signing_key());
    }
    // Signs whatever document it is given, even a wrong one, with the trusted key. A refusal then
    // comes from the document's content and not from its signature.
    Asset signed_asset(const std::string& document) {
        return Asset{"https://updates.example/tarvod", image_signature_, document,
                     release_->sign(document)};
    }
    // Gives success a text of its own, so that an asset wrongly accepted shows up as "accepted" in
    // the comparison.
    static std::string refusal(
        const std::expected<std::optional<SignedProvenance>, ImageError>& result) {
        return result ? std::string("accepted") : to_string(result.error());
    }

    static inline tarvo::conn::testing::TempDir* dir_ = nullptr;
    static inline Signer* release_ = nullptr;
    static inline Signer* other_ = nullptr;
    std::string image_;
    std::string image_signature_;
};

}  // namespace

TEST(Base64Text, Decoding) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    };
    // Newline, carriage return, space and tab are skipped, a vertical tab is not. Padding must be
    // exact and end the text. In "YR==" the R is 17, binary 010001, whose last four bits belong to
    // no byte and must be zero; in the accepted "YQ==" the Q is 16 and they are.
    const Case cases[] = {
        {"", std::string()},
        {"aGVsbG8=", std::string("hello")},
        {"aGVs\nbG8g\r\nd29y bGQ=\t", std::string("hello world")},
        {"YQ==", std::string("a")},
        {"YWI=", std::string("ab")},
        {"YWJj", std::string("abc")},
        {"YQ", std::nullopt},        // padding missing
        {"YQ=", std::nullopt},       // padding short
        {"YQ===", std::nullopt},     // padding long
        {"YQ==YQ==", std::nullopt},  // data after the padding
        {"Y", std::nullopt},
        {"=", std::nullopt},
        {"YR==", std::nullopt},      // bits left over
        {"aGVsbG8-", std::nullopt},  // URL alphabet
        {"aGVs\vbG8=", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64_text(c.text);
        // Must be fatal: were only one side set, the dereference below would read an empty
        // optional.
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.decoded);
        }
    }
}

TEST_F(Provenance, SignaturesAsTextOrBase64AndEveryTampering) {
    const std::string key = release_->signing_key();
    // The encoder gives four characters for each started group of three bytes, so 152 characters
    // stand for a public-key file of 112 to 114 bytes.
    ASSERT_EQ(key.size(), 152u);
    EXPECT_TRUE(verify_signed_bytes(bytes(image_), image_signature_, kImageLimit, key));
    EXPECT_TRUE(verify_signed_bytes(bytes(image_), base64_of(image_signature_), kImageLimit, key));
    // Whitespace before the signature text is ignored, which matters for the case of the overlong
    // text below.
    EXPECT_TRUE(verify_signed_bytes(bytes(image_), "\n  " + image_signature_, kImageLimit, key));

    std::string changed_comment = image_signature_;
    const std::size_t at = changed_comment.find("timestamp:1");
    ASSERT_NE(at, std::string::npos);
    // Puts in a text of the same length, so the signature over the image stays good and just the
    // one that covers the trusted comment fails.
    changed_comment.replace(at, 11, "timestamp:2");
    std::string changed_image = image_;
    // Flips the lowest bit of the first byte, turning the "d" into an "e" and keeping the size.
    changed_image[0] ^= 1;

    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        std::string text;  // the refusal's text after "image provenance refused: "
    };
    // The signature with 16385 spaces before it would verify if it were trimmed first, so its
    // refusal shows that the length is checked on the text as given. The base64 of "hello" decodes
    // well and fails later, on the form of what comes out.
    const Case cases[] = {
        {"legacy signature", image_, release_->sign(image_, "legacy", true),
         "legacy signatures over the raw data are not accepted"},
        {"another key", image_, other_->sign(image_), "the signature was made with another key"},
        {"changed trusted comment", image_, changed_comment,
         "the trusted comment's signature does not verify"},
        {"changed image", changed_image, image_signature_, "signature verification failed"},
        {"not minisign data", image_, "not a signature!",
         "image provenance signature is not minisign data"},
        {"base64 of something else", image_, base64_of("hello"),
         "a minisign signature is an untrusted comment, a signature, a trusted comment and a "
         "global signature"},
        {"signature text too long", image_, std::string(16385, ' ') + image_signature_,
         "image provenance exceeds its size limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verify_signed_bytes(bytes(c.data), c.signature, kImageLimit, key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ImageError::Kind::InvalidProvenance);
        EXPECT_EQ(to_string(result.error()), "image provenance refused: " + c.text);
    }

    // The limit is one byte less than the image, so a good signature does not help data that is
    // too long.
    auto over = verify_signed_bytes(bytes(image_), image_signature_, image_.size() - 1, key);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().detail, "image provenance exceeds its size limit");

    // The first key is not base64 at all. The second decodes to two lines in the form of a key
    // file, but its key line holds only three bytes.
    for (const std::string& bad_key :
         {std::string("!!!"), base64_of("untrusted comment: x\nAAAA\n")}) {
        auto result = verify_signed_bytes(bytes(image_), image_signature_, kImageLimit, bad_key);
        ASSERT_FALSE(result);
        // rfind with position 0 looks only at the start, which makes it a prefix test: the detail
        // may go on after these words.
        EXPECT_EQ(result.error().detail.rfind(
                      "this device cannot install a daemon: malformed signing key", 0),
                  0u);
    }
    auto malformed = parse_signing_key("!!!");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(to_string(malformed.error()),
              "this device cannot install a daemon: malformed signing key");
}

TEST_F(Provenance, SignedAndRawDownloads) {
    const std::string document = canonical_document(image_, "1.2.3");
    auto signed_result = verify(signed_asset(document));
    ASSERT_TRUE(signed_result) << refusal(signed_result);
    // The result has two layers: the outer one says whether the download was accepted, the inner
    // one whether it carried signed provenance.
    ASSERT_TRUE(signed_result->has_value());
    // The document comes back byte for byte as it was in the feed.
    EXPECT_EQ(std::string((*signed_result)->document.begin(), (*signed_result)->document.end()),
              document);

    // The signatures may come as base64 as well.
    Asset base64_asset = signed_asset(document);
    base64_asset.signature = base64_of(base64_asset.signature);
    base64_asset.provenance_signature = base64_of(*base64_asset.provenance_signature);
    EXPECT_TRUE(verify(base64_asset));

    // With neither document nor document signature the download counts as raw: accepted on the
    // image's signature alone, with an empty inner result.
    auto raw = verify(
        Asset{"https://updates.example/tarvod", image_signature_, std::nullopt, std::nullopt});
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->has_value());

    // One half without the other is refused, whichever is missing, and does not pass as a raw
    // download.
    Asset half = signed_asset(document);
    half.provenance_signature.reset();
    EXPECT_EQ(refusal(verify(half)),
              "image provenance refused: feed has incomplete signed daemon provenance");
    half = signed_asset(document);
    half.provenance.reset();
    EXPECT_EQ(refusal(verify(half)),
              "image provenance refused: feed has incomplete signed daemon provenance");

    Asset unsigned_document = signed_asset(document);
    // The signature is a good one for this document but comes from the foreign key, while the
    // image's own signature still verifies.
    unsigned_document.provenance_signature = other_->sign(document);
    EXPECT_EQ(refusal(verify(unsigned_document)),
              "image provenance refused: the signature was made with another key");
}

// Documents that carry the same claims in another text, or claims that do not bind the image.
TEST_F(Provenance, CanonicalDocumentTable) {
    const std::string good = canonical_document(image_, "1.2.3");
    const std::string not_canonical =
        "image provenance refused: signed manifest is not the exact canonical supplier text";
    const std::string not_binding =
        "image provenance refused: signed image role, compatibility, version or digest does not "
        "match";
    std::string upper_digest = good;
    const std::string digest = sha256_hex(bytes(image_));
    std::string upper = digest;
    // The cast to unsigned char is required, because toupper is undefined for other negative
    // values than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper_digest.replace(upper_digest.find(digest), digest.size(), upper);
    std::string reordered = good;
    // Takes the schema entry from behind the opening brace and puts it before the closing one. The
    // claims stay the same and only the order of the keys changes.
    reordered.replace(1, std::string("\"schema\":1,").size(), "");
    reordered.insert(reordered.size() - 1, ",\"schema\":1");
    std::string escaped_slash = canonical_document(image_, "1.2.3", "daemon", "linux/x86_64");
    const std::string slash_platform = escaped_slash;
    escaped_slash.replace(escaped_slash.find("linux/"), 6, "linux\\/");

    struct Case {
        const char* name;
        std::string document;
        std::string refusal;
    };
    // Where a document is wrong in both ways, as with the escaped slash, the refusal names the
    // claims, so they are compared before the exact text. The columns point at a closing quote.
    // For "helper" that is character 27. The extra key goes in before the final brace, after size
    // - 1 characters, and ,"extra" adds 8, which makes size + 7.
    const Case cases[] = {
        {"a space after a colon", std::string(good).insert(good.find(':') + 1, " "), not_canonical},
        {"another key order", reordered, not_canonical},
        {"a trailing newline", good + "\n", not_canonical},
        {"an escaped letter", std::string(good).replace(good.find("daemon"), 1, "\\u0064"),
         not_canonical},
        // No claim of a daemon image holds a "/", so the escaped one reads as another platform.
        {"an escaped slash", escaped_slash, not_binding},
        {"role native-ui", canonical_document(image_, "1.2.3", "native-ui"), not_binding},
        {"a platform with a trailing space",
         canonical_document(image_, "1.2.3", "daemon", std::string(kDaemonPlatform) + " "),
         not_binding},
        {"an upper-case digest", upper_digest, not_binding},
        {"a noncanonical version", canonical_document(image_, "1.02.3"), not_binding},
        {"another version than the feed's", canonical_document(image_, "1.2.4"),
         "image provenance refused: feed daemon version does not match signed image version"},
        {"an unknown role", canonical_document(image_, "1.2.3", "helper"),
         "image provenance refused: unknown variant `helper`, expected `daemon` or `native-ui` at "
         "line 1 column 27"},
        {"an extra key", std::string(good).insert(good.size() - 1, ",\"extra\":1"),
         "image provenance refused: unknown field `extra`, expected one of `schema`, `role`, "
         "`platform`, `version`, "
         "`native_admin_compatibility`, `sha256`, `size` at line 1 column " +
             std::to_string(good.size() + 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(verify(signed_asset(c.document))), c.refusal);
    }
    // The escaped slash reads as the same claims as the plain one: only the bytes differ.
    auto plain = parse_signed_manifest(slash_platform);
    auto escaped = parse_signed_manifest(escaped_slash);
    ASSERT_TRUE(plain && escaped);
    EXPECT_EQ(*plain, *escaped);
    // Writing the parsed claims again gives the plain slash; that is how an escaped spelling can
    // be told from the canonical one.
    EXPECT_EQ(write_signed_manifest(*escaped), slash_platform);
    EXPECT_EQ(write_signed_manifest(*parse_signed_manifest(good)), good);
}

TEST_F(Provenance, VersionsAndTheFloor) {
    const std::string document = canonical_document(image_, "1.2.3");
    // The floor is inclusive: a version equal to it passes.
    EXPECT_TRUE(verify(signed_asset(document), "1.2.3", "1.2.3"));
    EXPECT_TRUE(verify(signed_asset(document), "1.2.3", "1.1.9"));
    EXPECT_EQ(
        refusal(verify(signed_asset(document), "1.2.3", "1.2.4")),
        "image provenance refused: feed version is below the caller's required version floor");
    // The caller's floor must itself be an exact three-part version; "1.2" is not filled up to
    // 1.2.0.
    EXPECT_EQ(refusal(verify(signed_asset(document), "1.2.3", "1.2")),
              "image provenance refused: expected an exact three-part release version");

    struct Case {
        std::string text;
        std::string exact;    // the refusal of parse_exact_release_version, empty: accepted
        bool canonical = true;  // parse_release_version reads it
    };
    // Each part is a u32, so 4294967295 is the largest accepted and 4294967296 overflows. A
    // leading plus or zero still reads as a number and is refused for its spelling, whereas a plus
    // with no digits is not a number at all.
    const Case cases[] = {
        {"0.0.0", ""},
        {"4294967295.1.2", ""},
        {"00.1.2", "noncanonical release version", false},
        {"1.02.3", "noncanonical release version", false},
        {"+1.2.3", "noncanonical release version", false},
        {"1.2.3.0", "expected an exact three-part release version", false},
        {"1.2.3.4", "expected an exact three-part release version", false},
        {"1.2", "expected an exact three-part release version", false},
        {"1..3", "cannot parse integer from empty string", false},
        {"1.2.x", "invalid digit found in string", false},
        {"1.+.3", "invalid digit found in string", false},
        {"1.-2.3", "invalid digit found in string", false},
        {"4294967296.0.0", "number too large to fit in target type", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto exact = parse_exact_release_version(c.text);
        if (c.exact.empty()) {
            EXPECT_TRUE(exact);
        } else {
            ASSERT_FALSE(exact);
            EXPECT_EQ(exact.error().detail, c.exact);
        }
        // The second reader accepts the same texts but gives one message for every refusal, where
        // the first one tells the reasons apart.
        auto read = parse_release_version(c.text);
        EXPECT_EQ(read.has_value(), c.canonical);
        if (!read) {
            EXPECT_EQ(read.error().text(), "noncanonical release version");
        }
    }
    EXPECT_EQ(*parse_release_version("0.0.0"), (ReleaseVersion{0, 0, 0}));
    EXPECT_EQ(*parse_release_version("4294967295.1.2"), (ReleaseVersion{4294967295u, 1, 2}));
    // Parts compare as numbers, so 10 is above 2; compared as text, "1.10.0" would come before
    // "1.2.3".
    EXPECT_LT((ReleaseVersion{1, 2, 3}), (ReleaseVersion{1, 10, 0}));
}

TEST_F(Provenance, RawReplacementNeedsARawCommit) {
    const std::string image_digest = sha256_hex(bytes(image_));
    const std::string signature_digest = sha256_hex(bytes(image_signature_));
    // Each argument is a piece of JSON with its own leading comma, so that passing an empty string
    // leaves the key out altogether, which a null value could not express.
    auto commit = [&](const std::string& manifest, const std::string& manifest_signature) {
        return "{\"schema\":1,\"image\":\"" + image_digest + "\",\"signature\":\"" +
               signature_digest + "\"" + manifest + manifest_signature + "}";
    };
    const std::string refused =
        "image provenance refused: raw replacement refuses signed-role claims or incoherent commit";
    struct Case {
        const char* name;
        std::string text;
        std::string refusal;  // empty: passes
    };
    // Only an explicit null counts as no claim: an empty text is refused like a digest, and a
    // missing key already fails in the reader, at the closing brace, whose column equals the
    // length of the text. For schema 2, substr(11) drops the 11 characters {"schema":1 and the new
    // beginning takes their place.
    const Case cases[] = {
        {"explicit nulls", commit(",\"manifest\":null", ",\"manifest_signature\":null"), ""},
        {"an empty manifest text", commit(",\"manifest\":\"\"", ",\"manifest_signature\":null"),
         refused},
        {"a signed commit",
         commit(",\"manifest\":\"" + image_digest + "\"", ",\"manifest_signature\":null"), refused},
        {"manifest missing", commit("", ",\"manifest_signature\":null"),
         "image provenance refused: missing field `manifest` at line 1 column " +
             std::to_string(commit("", ",\"manifest_signature\":null").size())},
        {"another image",
         "{\"schema\":1,\"image\":\"" + signature_digest + "\",\"signature\":\"" +
             signature_digest + "\",\"manifest\":null,\"manifest_signature\":null}",
         refused},
        {"schema 2",
         "{\"schema\":2" + commit(",\"manifest\":null", ",\"manifest_signature\":null").substr(11),
         refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image and its signature are passed as bytes, so the commit's digests are checked
        // against the actual content: the "another image" case has nulls in both places and is
        // still refused.
        auto result = check_raw_claims(c.text, bytes(image_), bytes(image_signature_));
        if (c.refusal.empty()) {
            EXPECT_TRUE(result) << to_string(result.error());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(to_string(result.error()), c.refusal);
        }
    }
}
