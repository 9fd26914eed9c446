// The installation's records: the strict readers, the writers' exact bytes, the files of a
// generation and the commit that binds them; and the error layers with their payloads.
#include "localdaemon/provenance_io.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "localdaemon/install_errors.hpp"
#include "temp_dir.hpp"
#include "verify.hpp"

namespace fs = std::filesystem;
using namespace tarvo::conn;
using namespace tarvo::conn::localdaemon;
namespace os = tarvo::os;

namespace {

// Checks the JSON records of an installation, the file set of a generation and the errors that
// report on both. The record tests feed hand-written text to the parsers and compare values or
// exact refusals, then send values through writer and parser in both directions. The generation
// tests build files in memory, parse the commit out of them and match it against intact and
// altered members, and open a folder with some members absent. The last test follows error kinds,
// texts and typed payloads through their conversions. The byte views made here borrow their
// string, so it must outlive them.
std::span<const unsigned char> bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Builds an identity whose index has `count` numbers counting up from 0, with the final one
// replaced by `last`: identity_text(3, 9) gives {"volume":2049,"index":[0,1,9]}. Length and value
// can thus be made wrong separately: 17 entries that each fit a byte, or 16 entries of which one
// is 256.
std::string identity_text(std::size_t count, int last = 0) {
    std::string text = "{\"volume\":2049,\"index\":[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += std::to_string(i + 1 == count ? last : static_cast<int>(i));
    }
    return text + "]}";
}

// Has the length and alphabet of a SHA-256 digest in hex, without being the digest of anything
// used here.
const std::string kDigest(64, 'a');

// The text before " at line L column C".
std::string without_position(const std::string& text) {
    // Cuts at the last match, so the same words inside a message would stay. With no match rfind
    // gives npos, and substr then returns the whole text.
    return text.substr(0, text.rfind(" at line "));
}

}  // namespace

// The same text goes through two readers that differ on purpose: parse_commit takes a missing key
// for none, while parse_raw_claims insists that the `manifest` key is there.
TEST(Records, CommitManifestsAsNullAbsentOrEmpty) {
    const std::string head =
        "{\"schema\":1,\"image\":\"" + kDigest + "\",\"signature\":\"" + kDigest + "\"";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> commit_manifest;  // as Commit
        std::string raw_claims;                      // as RawClaims: "" reads, else the failure
    };
    const Case cases[] = {
        {"null", head + ",\"manifest\":null,\"manifest_signature\":null}", std::nullopt, ""},
        {"absent", head + "}", std::nullopt, "missing field `manifest`"},
        {"empty text", head + ",\"manifest\":\"\",\"manifest_signature\":null}", std::string(), ""},
        {"a digest", head + ",\"manifest\":\"" + kDigest + "\",\"manifest_signature\":null}",
         kDigest, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto commit = parse_commit(c.text);
        ASSERT_TRUE(commit) << commit.error();
        // Null and absent both give nullopt, but an empty text stays a present, empty string; the
        // two must not be merged.
        EXPECT_EQ(commit->manifest, c.commit_manifest);
        EXPECT_EQ(commit->manifest_signature, std::nullopt);
        auto raw = parse_raw_claims(c.text);
        if (c.raw_claims.empty()) {
            ASSERT_TRUE(raw) << raw.error();
            // In the cases that read, the raw value is JSON null exactly when the commit has no
            // manifest, so the empty text counts as a claim here too.
            EXPECT_EQ(raw->manifest.is_null(), !c.commit_manifest.has_value());
        } else {
            ASSERT_FALSE(raw);
            EXPECT_EQ(without_position(raw.error()), c.raw_claims);
        }
    }
    // RawClaims takes any value for the provenance pair.
    auto any = parse_raw_claims(
        head + ",\"manifest\":{\"a\":[1,\"x\",null]},\"manifest_signature\":false}");
    ASSERT_TRUE(any) << any.error();
    EXPECT_EQ(any->manifest, nlohmann::json::parse("{\"a\":[1,\"x\",null]}"));
    EXPECT_EQ(any->manifest_signature, false);
}

// Each text breaks one rule of the readers, and the whole message is compared, so rewording a
// refusal in the parser fails here.
TEST(Records, RefusedReadings) {
    const std::string commit = "{\"schema\":1,\"image\":\"a\",\"signature\":\"b\"}";
    struct Case {
        const char* name;
        std::function<std::expected<void, std::string>(std::string_view)> reader;
        std::string text;
        std::string failure;
    };
    // The parsers return different record types; the wrapper drops the value and keeps the error
    // text, so that all of them fit the one `reader` signature in the table.
    auto as = [](auto parse) {
        return [parse](std::string_view text) -> std::expected<void, std::string> {
            auto read = parse(text);
            if (!read) return std::unexpected(read.error());
            return {};
        };
    };
    const auto commit_reader = as(parse_commit);
    const auto identity_reader = as(parse_file_identity);
    // The numbers sit just past their limits: 4294967296 is one more than a u32 holds and 256 one
    // more than a u8. 1.0 is refused although its value is whole, because the type is judged by
    // how the number is written. The array form has five places, so a sixth element is a wrong
    // length, and 200 nested brackets pass the depth limit.
    const Case cases[] = {
        {"an extra key", commit_reader,
         "{\"schema\":1,\"image\":\"a\",\"signature\":\"b\",\"extra\":1}",
         "unknown field `extra`, expected one of `schema`, `image`, `signature`, `manifest`, "
         "`manifest_signature`"},
        {"a repeated key", commit_reader,
         "{\"schema\":1,\"image\":\"a\",\"image\":\"a\",\"signature\":\"b\"}",
         "duplicate field `image`"},
        {"a negative number", commit_reader, "{\"schema\":-1,\"image\":\"a\",\"signature\":\"b\"}",
         "invalid value: integer `-1`, expected u32"},
        {"a number too wide", commit_reader,
         "{\"schema\":4294967296,\"image\":\"a\",\"signature\":\"b\"}",
         "invalid value: integer `4294967296`, expected u32"},
        {"a fraction", commit_reader, "{\"schema\":1.0,\"image\":\"a\",\"signature\":\"b\"}",
         "invalid type: floating point `1.0`, expected u32"},
        {"trailing characters", commit_reader, commit + " x", "trailing characters"},
        {"an index of 15", identity_reader, identity_text(15),
         "invalid length 15, expected an array of length 16"},
        {"an index of 17", identity_reader, identity_text(17),
         "invalid length 17, expected an array of length 16"},
        {"an index byte of 256", identity_reader, identity_text(16, 256),
         "invalid value: integer `256`, expected u8"},
        {"too many array elements", commit_reader, "[1,\"a\",\"b\",null,null,6]",
         "invalid length 6, expected struct Commit with 5 elements"},
        {"too deep", as(parse_raw_claims),
         "{\"schema\":1,\"image\":\"a\",\"signature\":\"b\",\"manifest_signature\":null,"
         "\"manifest\":" +
             std::string(200, '[') + std::string(200, ']') + "}",
         "recursion limit exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = c.reader(c.text);
        ASSERT_FALSE(read);
        // The position is left out of the comparison, so the table need not count columns.
        EXPECT_EQ(without_position(read.error()), c.failure);
    }
    // Whitespace after the record is allowed, unlike the " x" in the table.
    EXPECT_TRUE(commit_reader(commit + " \n\t"));
}

// Writing and parsing are checked against each other and also against literal text, since a writer
// and a parser that shared a mistake would still agree in a round trip.
TEST(Records, ByteExactRoundTripsAndTheArrayForm) {
    os::FileIdentity identity{2049, {}};
    // Steps of 17 run from 0 to 15 * 17 = 255, so the index covers both ends of a byte and numbers
    // of one, two and three digits.
    for (std::size_t i = 0; i < 16; ++i) identity.index[i] = static_cast<std::uint8_t>(i * 17);
    const JournalMember member{"tarvod", identity, kDigest, 1234567890123ULL};
    // The two lists differ in length, so a reader that swapped `original` and `incoming` would not
    // compare equal.
    const Journal journal{
        1, "staged", {member}, {member, JournalMember{"tarvod.minisig", identity, kDigest, 0}}};
    // Begins without an outgoing object; the test later fills it in and then cuts the key out of
    // the text, to cover null, present and absent.
    RegistrationRecord registration{
        1,        "prepared", identity, identity, std::nullopt, BoundObject{identity, kDigest, 77},
        {member}, {}};
    const Commit raw{1, kDigest, kDigest, std::nullopt, std::nullopt};
    const Commit signed_commit{1, kDigest, kDigest, kDigest, kDigest};

    EXPECT_EQ(write_commit(raw), "{\"schema\":1,\"image\":\"" + kDigest + "\",\"signature\":\"" +
                                     kDigest + "\",\"manifest\":null,\"manifest_signature\":null}");
    EXPECT_EQ(
        write_file_identity(identity),
        "{\"volume\":2049,\"index\":[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255]}");

    // Equal values show that nothing is lost in reading; equal text shows that writing again keeps
    // the bytes, and with them any digest taken over them.
    for (const Commit& c : {raw, signed_commit}) {
        const std::string text = write_commit(c);
        EXPECT_EQ(*parse_commit(text), c);
        EXPECT_EQ(write_commit(*parse_commit(text)), text);
    }
    EXPECT_EQ(*parse_file_identity(write_file_identity(identity)), identity);
    const std::string journal_text = write_install_journal(journal);
    EXPECT_EQ(*parse_install_journal(journal_text), journal);
    EXPECT_EQ(write_install_journal(*parse_install_journal(journal_text)), journal_text);
    // Empty lists are written as [] and not left out.
    EXPECT_EQ(write_install_journal(Journal{1, "s", {}, {}}),
              "{\"schema\":1,\"stage\":\"s\",\"original\":[],\"incoming\":[]}");

    const std::string registration_text = write_registration_record(registration);
    // The writer spells out a missing object as null, although the reader would also take a record
    // without the key.
    EXPECT_NE(registration_text.find("\"outgoing\":null"), std::string::npos);
    EXPECT_EQ(*parse_registration_record(registration_text), registration);
    registration.outgoing = BoundObject{identity, kDigest, 5};
    EXPECT_EQ(*parse_registration_record(write_registration_record(registration)), registration);
    // Without the key at all, the outgoing object is none.
    std::string without = write_registration_record(registration);
    // Erases from the comma before `outgoing` up to the comma before `incoming`, which leaves
    // valid JSON. It relies on the writer putting `incoming` directly after `outgoing`; another
    // key between them would be cut as well.
    const std::size_t from = without.find(",\"outgoing\":");
    without.erase(from, without.find(",\"incoming\":") - from);
    auto read = parse_registration_record(without);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->outgoing);

    // The array of the values in key order reads as the object.
    auto from_array =
        parse_commit("[1,\"" + kDigest + "\",\"" + kDigest + "\",null,\"" + kDigest + "\"]");
    ASSERT_TRUE(from_array) << from_array.error();
    // The position alone names the field: the null in fourth place is the manifest, the digest in
    // fifth its signature.
    EXPECT_EQ(*from_array, (Commit{1, kDigest, kDigest, std::nullopt, kDigest}));
    auto identity_array =
        parse_file_identity("[2049,[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255]]");
    ASSERT_TRUE(identity_array) << identity_array.error();
    EXPECT_EQ(*identity_array, identity);

    // Texts keep every character but the escaped ones.
    EXPECT_EQ(write_install_journal(Journal{1, "a\"b\\c/d\x01\x1f\b\t\n\f\r\x7f é", {}, {}}),
              "{\"schema\":1,\"stage\":\"a\\\"b\\\\c/d\\u0001\\u001f\\b\\t\\n\\f\\r\x7f "
              "é\",\"original\":[],\"incoming\":[]}");
}

TEST(Generations, FilesAndTheCommitThatBindsThem) {
    const std::string image = "image";
    const std::string signature = "image signature";
    // The document is a bare {} that holds no claims: building the files does not depend on what
    // it says.
    const SignedProvenance provenance{std::vector<unsigned char>{'{', '}'}, "document signature"};
    const GenerationMemberNames names = generation_member_names();

    // Without provenance there are just three files, and the commit records none for both the
    // document and its signature.
    auto raw = build_generation_files(bytes(image), signature, std::nullopt);
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), 3u);
    EXPECT_EQ((*raw)[0].name, names.image);
    EXPECT_EQ((*raw)[1].name, names.image_signature);
    EXPECT_EQ((*raw)[2].name, names.commit);
    auto raw_commit = parse_commit(std::string((*raw)[2].bytes.begin(), (*raw)[2].bytes.end()));
    ASSERT_TRUE(raw_commit);
    // The commit holds the digest of the signature's text as well as the image's, so a changed
    // signature file is noticed too.
    EXPECT_EQ(*raw_commit, (Commit{1, sha256_hex(bytes(image)), sha256_hex(bytes(signature)),
                                   std::nullopt, std::nullopt}));

    auto full = build_generation_files(bytes(image), signature, provenance);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->size(), 5u);
    std::vector<std::string> order;
    for (const auto& f : *full) order.push_back(f.name);
    // The order is part of the contract: it must equal in_order(), with the commit as the last
    // file.
    EXPECT_EQ(order, names.in_order());
    auto commit = parse_commit(std::string(full->back().bytes.begin(), full->back().bytes.end()));
    ASSERT_TRUE(commit);

    const auto document = std::span<const unsigned char>(provenance.document);
    const auto document_signature = bytes(provenance.signature);
    // Needs a name of its own, because the table keeps a view of its bytes; a temporary string
    // would be gone before the loop reads it.
    const std::string other = "other";
    struct Case {
        const char* name;
        Commit commit;
        std::string image;
        // nullopt stands for a file that is absent from the folder.
        std::optional<std::span<const unsigned char>> provenance, provenance_signature;
        bool matches;
    };
    // A mismatch counts in both directions: a file the commit does not name, and a digest whose
    // file is absent. In the schema case all the digests are right, so the number alone must cause
    // the refusal.
    const Case cases[] = {
        {"signed generation", *commit, image, document, document_signature, true},
        {"raw generation", *raw_commit, image, std::nullopt, std::nullopt, true},
        {"provenance present, commit says null", *raw_commit, image, document, std::nullopt, false},
        {"commit names a digest, file absent", *commit, image, std::nullopt, document_signature,
         false},
        {"another image", *commit, other, document, document_signature, false},
        {"another document", *commit, image, bytes(other), document_signature, false},
        {"schema 2",
         Commit{2, commit->image, commit->signature, commit->manifest, commit->manifest_signature},
         image, document, document_signature, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commit_matches_members(c.commit, bytes(c.image), bytes(signature), c.provenance,
                                         c.provenance_signature),
                  c.matches);
    }
}

TEST(Generations, MembersOpenedFromTheFolder) {
    tarvo::conn::testing::TempDir dir;
    const GenerationMemberNames names = generation_member_names();
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the folder is opened.
    std::ofstream(dir.path() / names.image) << "image";
    std::ofstream(dir.path() / names.commit) << "{}";
    auto members = open_generation_members(dir.path());
    ASSERT_TRUE(members) << members.error().text();
    // Every member name gets an entry, whether or not its file exists.
    ASSERT_EQ(members->size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*members)[i].first, dir.path() / names.in_order()[i]);
        // Only the image, first in order, and the commit, last, were written. An absent file is an
        // empty entry and not a failure, which leaves the judgement to the caller.
        EXPECT_EQ((*members)[i].second.has_value(), i == 0 || i == 4);
    }
    members->clear();
    // The new name is not a member's, but it raises the image's link count to two, and that makes
    // the whole call fail.
    fs::create_hard_link(dir.path() / names.image, dir.path() / "second");
    auto refused = open_generation_members(dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "provenance refuses a hard-linked file");
}

TEST(InstallErrors, KindsVariantsAndPayloads) {
    struct Case {
        os::IoErrorKind kind;
        std::string image_error;  // image_error_from_io
        std::string uncertain;    // uncertain_from_io
    };
    // The kind alone selects the variant, as the detail is "gone" throughout. Both conversions
    // keep `unsupported` apart. For the rest, the image side separates refused content from
    // filesystem trouble, while the other side reports an uncertain transaction in each case.
    const Case cases[] = {
        {os::IoErrorKind::not_found, "image provenance refused: gone",
         "daemon transaction is uncertain: gone"},
        {os::IoErrorKind::invalid_data, "image provenance refused: gone",
         "daemon transaction is uncertain: gone"},
        {os::IoErrorKind::unsupported, "unsupported provenance volume: gone",
         "unsupported provenance volume: gone"},
        {os::IoErrorKind::other, "image filesystem operation failed: gone",
         "daemon transaction is uncertain: gone"},
        {os::IoErrorKind::permission_denied, "image filesystem operation failed: gone",
         "daemon transaction is uncertain: gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(os::to_string(c.kind));
        const os::IoError error(c.kind, "gone");
        EXPECT_EQ(to_string(image_error_from_io(error)), c.image_error);
        EXPECT_EQ(to_string(uncertain_from_io(error)), c.uncertain);
    }
    // The debug form names the variant and quotes the detail; for an Io error it also gives the
    // kind.
    EXPECT_EQ(debug_string(image_error_from_io(os::IoError(os::IoErrorKind::other, "gone"))),
              "Io(other: \"gone\")");
    EXPECT_EQ(debug_string(ImageError::invalid_provenance("x")), "InvalidProvenance(\"x\")");
    EXPECT_EQ(to_string(ImageError::unqualified_running_image_identity()),
              "running native client image identity has not been qualified");

    // The outer error takes over the image error's text and carries the error itself as a payload,
    // so a caller can still branch on its kind.
    const os::IoError image =
        io_error_from_image_error(os::IoErrorKind::other, ImageError::transaction_uncertain("t"));
    EXPECT_EQ(image.text(), "daemon transaction is uncertain: t");
    ASSERT_NE(image.payload<ImageError>(), nullptr);
    EXPECT_EQ(image.payload<ImageError>()->kind, ImageError::Kind::TransactionUncertain);
    // Asking for a type other than the stored one gives null, so callers can probe for several
    // types in turn.
    EXPECT_EQ(image.payload<JobRefusal>(), nullptr);

    const os::IoError job =
        io_error_from_job_refusal(os::IoErrorKind::other, JobRefusal{"inside a job"});
    EXPECT_EQ(job.text(), "inside a job");
    ASSERT_NE(job.payload<JobRefusal>(), nullptr);
    EXPECT_EQ(job.payload<JobRefusal>()->text, "inside a job");

    // Takes only a kind: the text is fixed, and the payload serves as a mark to test for.
    const os::IoError running = io_error_already_running(os::IoErrorKind::other);
    EXPECT_EQ(running.text(), "another update of the local daemon is already running");
    EXPECT_NE(running.payload<AlreadyRunning>(), nullptr);
    // A rephrased error is no longer its payload's.
    EXPECT_EQ(running.rephrased("x").payload<AlreadyRunning>(), nullptr);
}
