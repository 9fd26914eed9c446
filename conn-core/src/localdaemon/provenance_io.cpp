/*
 * Turns the installation's records into compact JSON and back, and assembles, checks and opens the
 * files of one generation. Records are written through ObjectWriter, so keys come out in the order
 * of the calls. Each reader passes its text to strict_json with the record's schema and picks out
 * the fields only after that succeeds. A record's schema, writer and reader therefore have to
 * change together. build_generation_files hashes the other files into the commit record, and
 * commit_matches_members hashes them again to test a generation against it.
 */
#include "localdaemon/provenance_io.hpp"

#include "strict_json.hpp"
#include "text.hpp"
#include "verify.hpp"

namespace tarvo::conn::localdaemon {
namespace {

namespace sj = strict_json;
using json = nlohmann::json;
using Type = sj::Schema::Type;

// Every record: unknown keys refused, the array form accepted.
sj::Schema record_schema(std::string_view expecting, std::vector<sj::Field> fields) {
    // The order of the fields matters: the array form carries values without keys, so moving a
    // field would give the same array another meaning.
    sj::Schema schema{Type::record, expecting, std::move(fields), true, nullptr};
    schema.array_form = true;
    return schema;
}
// The element is passed by address, so it has to be an object that lives as long as the schema,
// such as the namespace-scope constants below.
sj::Schema list_schema(std::string_view expecting, const sj::Schema* element,
                       std::size_t length = 0) {
    sj::Schema schema{Type::list, expecting, {}, false, element};
    schema.length = length;
    return schema;
}

// The list of variants is what lets parse_signed_manifest treat every role other than "daemon" as
// native_ui. A new role needs a change here, in that reader and in write_signed_manifest.
const sj::Schema role_schema = [] {
    sj::Schema schema{Type::string, "variant identifier", {}, false, nullptr};
    schema.variants = {"daemon", "native-ui"};
    return schema;
}();

// The field order follows write_signed_manifest.
const sj::Schema signed_manifest_schema =
    record_schema("struct SignedManifest", {{"schema", &sj::u32_schema},
                                            {"role", &role_schema},
                                            {"platform", &sj::string_schema},
                                            {"version", &sj::string_schema},
                                            {"native_admin_compatibility", &sj::u32_schema},
                                            {"sha256", &sj::string_schema},
                                            {"size", &sj::u64_schema}});

// The provenance pair is marked differently from the other fields, as it may be none. parse_commit
// reads it through optional_text, which takes an absent key as none.
const sj::Schema commit_schema =
    record_schema("struct Commit", {{"schema", &sj::u32_schema},
                                    {"image", &sj::string_schema},
                                    {"signature", &sj::string_schema},
                                    {"manifest", &sj::string_schema, false, true},
                                    {"manifest_signature", &sj::string_schema, false, true}});

// Has the same keys as the commit, but the provenance pair takes any JSON value and must be
// present. This keeps an explicit null distinguishable from a missing key, which check_raw_claims
// depends on.
const sj::Schema raw_claims_schema =
    record_schema("struct RawClaims", {{"schema", &sj::u32_schema},
                                       {"image", &sj::string_schema},
                                       {"signature", &sj::string_schema},
                                       {"manifest", &sj::any_schema},
                                       {"manifest_signature", &sj::any_schema}});

// The length is fixed because identity_from reads the elements by position with at, which throws
// past the end of the array.
const sj::Schema index_schema = list_schema("an array of length 16", &sj::u8_schema, 16);
const sj::Schema file_identity_schema =
    record_schema("struct FileIdentity", {{"volume", &sj::u64_schema}, {"index", &index_schema}});

// One shape serves two record names. The name is only the expecting text of the schema, so both
// kinds of member can share members_from and write_members.
sj::Schema member_schema(std::string_view expecting) {
    return record_schema(expecting, {{"name", &sj::string_schema},
                                     {"identity", &file_identity_schema},
                                     {"sha256", &sj::string_schema},
                                     {"size", &sj::u64_schema}});
}
const sj::Schema journal_member_schema = member_schema("struct Record");
const sj::Schema journal_members_schema = list_schema("a sequence", &journal_member_schema);
const sj::Schema journal_schema =
    record_schema("struct Journal", {{"schema", &sj::u32_schema},
                                     {"stage", &sj::string_schema},
                                     {"original", &journal_members_schema},
                                     {"incoming", &journal_members_schema}});

const sj::Schema bound_member_schema = member_schema("struct BoundMember");
const sj::Schema bound_members_schema = list_schema("a sequence", &bound_member_schema);
const sj::Schema object_schema =
    record_schema("struct Object", {{"identity", &file_identity_schema},
                                    {"sha256", &sj::string_schema},
                                    {"size", &sj::u64_schema}});
// Of these fields only "outgoing" may be none. The reader sets it only when the key is there, and
// the writer prints null for a record without one.
const sj::Schema registration_schema =
    record_schema("struct Record", {{"schema", &sj::u32_schema},
                                    {"stage", &sj::string_schema},
                                    {"root", &file_identity_schema},
                                    {"startup", &file_identity_schema},
                                    {"outgoing", &object_schema, false, true},
                                    {"incoming", &object_schema},
                                    {"old_generation", &bound_members_schema},
                                    {"new_generation", &bound_members_schema}});

// ---- writing ----

// Appends `"key":` (with a comma before every member but the first).
class ObjectWriter {
public:
    ObjectWriter() {
        text_.reserve(128);
        text_ += '{';
    }
    // The value is inserted as it stands, so it has to be finished JSON already: a number, null,
    // or the output of another writer. Plain strings go through text, which quotes them.
    ObjectWriter& raw(std::string_view key, std::string_view value) {
        // The opening brace is the first character, so a length above 1 means that a member has
        // been written and a comma is due.
        if (text_.size() > 1) text_ += ',';
        text_ += quoted(key, QuoteForm::json);
        text_ += ':';
        text_ += value;
        return *this;
    }
    ObjectWriter& text(std::string_view key, std::string_view value) {
        return raw(key, quoted(value, QuoteForm::json));
    }
    ObjectWriter& number(std::string_view key, std::uint64_t value) {
        return raw(key, std::to_string(value));
    }
    ObjectWriter& optional_text(std::string_view key, const std::optional<std::string>& value) {
        return raw(key, value ? quoted(*value, QuoteForm::json) : std::string("null"));
    }
    // Moves the text out, so a writer is finished after this call and must not be used again.
    std::string done() {
        text_ += '}';
        return std::move(text_);
    }

private:
    std::string text_;
};

// An empty list gives "[]", and two members give "[{...},{...}]" with no trailing comma. The
// members keep the order of the vector.
std::string write_members(const std::vector<JournalMember>& members) {
    std::string text = "[";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) text += ',';
        const JournalMember& m = members[i];
        text += ObjectWriter()
                    .text("name", m.name)
                    .raw("identity", write_file_identity(m.identity))
                    .text("sha256", m.sha256)
                    .number("size", m.size)
                    .done();
    }
    return text + "]";
}

std::string write_object(const BoundObject& object) {
    return ObjectWriter()
        .raw("identity", write_file_identity(object.identity))
        .text("sha256", object.sha256)
        .number("size", object.size)
        .done();
}

// ---- reading (the reader has checked every type) ----

os::FileIdentity identity_from(const json& value) {
    os::FileIdentity identity;
    identity.volume = value.at("volume").get<std::uint64_t>();
    const json& index = value.at("index");
    // The loop is bounded by the size of the target, so the stored list must hold at least that
    // many elements. The fixed length in index_schema provides them.
    for (std::size_t i = 0; i < identity.index.size(); ++i)
        identity.index[i] = index.at(i).get<std::uint8_t>();
    return identity;
}

std::vector<JournalMember> members_from(const json& value) {
    std::vector<JournalMember> members;
    for (const json& m : value) {
        members.push_back(
            JournalMember{m.at("name").get<std::string>(), identity_from(m.at("identity")),
                          m.at("sha256").get<std::string>(), m.at("size").get<std::uint64_t>()});
    }
    return members;
}

BoundObject object_from(const json& value) {
    return BoundObject{identity_from(value.at("identity")), value.at("sha256").get<std::string>(),
                       value.at("size").get<std::uint64_t>()};
}

// The presence of the key decides. A value found under it must be a string, because get would
// throw on a null left there.
std::optional<std::string> optional_text(const json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    return it->get<std::string>();
}

std::string digest_of(std::span<const unsigned char> bytes) { return sha256_hex(bytes); }

// A view without a copy, so the text has to outlive it.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

GenerationMemberNames generation_member_names() {
    // The other names are built by adding suffixes to the executable's name, and the document's
    // signature takes its suffix after ".provenance.json". The values fill the struct by position,
    // so their order has to follow its fields.
    const std::string image = kDaemonExecutable;
    return {image, image + ".minisig", image + ".provenance.json",
            image + ".provenance.json.minisig", image + ".commit.json"};
}

// This output is the canonical text that check_signed_manifest compares byte for byte with the
// signed document. Reordering or renaming a key would make that comparison fail for documents in
// the present form.
std::string write_signed_manifest(const SignedManifest& manifest) {
    return ObjectWriter()
        .number("schema", manifest.schema)
        .text("role", manifest.role == ImageRole::daemon ? "daemon" : "native-ui")
        .text("platform", manifest.platform)
        .text("version", manifest.version)
        .number("native_admin_compatibility", manifest.native_admin_compatibility)
        .text("sha256", manifest.sha256)
        .number("size", manifest.size)
        .done();
}

// A raw generation gets "manifest":null and "manifest_signature":null written out. Leaving the
// keys away would make parse_raw_claims refuse the commit, and check_raw_claims with it.
std::string write_commit(const Commit& commit) {
    return ObjectWriter()
        .number("schema", commit.schema)
        .text("image", commit.image)
        .text("signature", commit.signature)
        .optional_text("manifest", commit.manifest)
        .optional_text("manifest_signature", commit.manifest_signature)
        .done();
}

std::string write_file_identity(const os::FileIdentity& identity) {
    std::string index = "[";
    for (std::size_t i = 0; i < identity.index.size(); ++i) {
        if (i > 0) index += ',';
        // to_string has no overload for character types, so a byte is printed as a number: 65
        // gives "65", not "A".
        index += std::to_string(identity.index[i]);
    }
    index += ']';
    return ObjectWriter().number("volume", identity.volume).raw("index", index).done();
}

std::string write_install_journal(const Journal& journal) {
    return ObjectWriter()
        .number("schema", journal.schema)
        .text("stage", journal.stage)
        .raw("original", write_members(journal.original))
        .raw("incoming", write_members(journal.incoming))
        .done();
}

std::string write_registration_record(const RegistrationRecord& record) {
    return ObjectWriter()
        .number("schema", record.schema)
        .text("stage", record.stage)
        .raw("root", write_file_identity(record.root))
        .raw("startup", write_file_identity(record.startup))
        .raw("outgoing", record.outgoing ? write_object(*record.outgoing) : std::string("null"))
        .raw("incoming", write_object(record.incoming))
        .raw("old_generation", write_members(record.old_generation))
        .raw("new_generation", write_members(record.new_generation))
        .done();
}

std::expected<SignedManifest, std::string> parse_signed_manifest(std::string_view text) {
    auto v = sj::read(text, signed_manifest_schema);
    if (!v) return std::unexpected(v.error());
    // The values fill the struct by position, in the order of its fields. Comparing against
    // "daemon" alone is enough, because role_schema admits just two names.
    return SignedManifest{
        v->at("schema").get<std::uint32_t>(),
        v->at("role").get<std::string>() == "daemon" ? ImageRole::daemon : ImageRole::native_ui,
        v->at("platform").get<std::string>(),
        v->at("version").get<std::string>(),
        v->at("native_admin_compatibility").get<std::uint32_t>(),
        v->at("sha256").get<std::string>(),
        v->at("size").get<std::uint64_t>()};
}

std::expected<Commit, std::string> parse_commit(std::string_view text) {
    auto v = sj::read(text, commit_schema);
    if (!v) return std::unexpected(v.error());
    // The optional digests lose the difference between a missing key and none. Where that
    // difference matters, the same text is read with parse_raw_claims.
    return Commit{v->at("schema").get<std::uint32_t>(), v->at("image").get<std::string>(),
                  v->at("signature").get<std::string>(), optional_text(*v, "manifest"),
                  optional_text(*v, "manifest_signature")};
}

std::expected<RawClaims, std::string> parse_raw_claims(std::string_view text) {
    auto v = sj::read(text, raw_claims_schema);
    if (!v) return std::unexpected(v.error());
    // The provenance pair is kept as JSON without judging it. Whether the values are null is
    // decided by check_raw_claims.
    return RawClaims{v->at("schema").get<std::uint32_t>(), v->at("image").get<std::string>(),
                     v->at("signature").get<std::string>(), v->at("manifest"),
                     v->at("manifest_signature")};
}

std::expected<os::FileIdentity, std::string> parse_file_identity(std::string_view text) {
    auto v = sj::read(text, file_identity_schema);
    if (!v) return std::unexpected(v.error());
    return identity_from(*v);
}

std::expected<Journal, std::string> parse_install_journal(std::string_view text) {
    auto v = sj::read(text, journal_schema);
    if (!v) return std::unexpected(v.error());
    return Journal{v->at("schema").get<std::uint32_t>(), v->at("stage").get<std::string>(),
                   members_from(v->at("original")), members_from(v->at("incoming"))};
}

std::expected<RegistrationRecord, std::string> parse_registration_record(std::string_view text) {
    auto v = sj::read(text, registration_schema);
    if (!v) return std::unexpected(v.error());
    RegistrationRecord record;
    record.schema = v->at("schema").get<std::uint32_t>();
    record.stage = v->at("stage").get<std::string>();
    record.root = identity_from(v->at("root"));
    record.startup = identity_from(v->at("startup"));
    // Without the key, outgoing keeps its default of none. As in optional_text, the presence of
    // the key decides, and object_from then needs a complete object under it.
    if (v->contains("outgoing")) record.outgoing = object_from(v->at("outgoing"));
    record.incoming = object_from(v->at("incoming"));
    record.old_generation = members_from(v->at("old_generation"));
    record.new_generation = members_from(v->at("new_generation"));
    return record;
}

// Gives three files for a raw image and five with provenance, in member order either way. No path
// here returns an error, and the inputs are not verified, so a caller has to run the download
// checks first.
std::expected<std::vector<GenerationFile>, ImageError> build_generation_files(
    std::span<const unsigned char> image, std::string_view image_signature,
    const std::optional<SignedProvenance>& provenance) {
    const GenerationMemberNames names = generation_member_names();
    // The signature is stored and hashed as the text that came in, not in decoded form. The digest
    // in the commit therefore matches the bytes of the file later read back.
    const auto signature = bytes_of(image_signature);
    std::vector<GenerationFile> files;
    files.push_back({names.image, {image.begin(), image.end()}});
    files.push_back({names.image_signature, {signature.begin(), signature.end()}});
    // Starts as the commit of a raw generation. The two empty digests are filled in below only if
    // there is provenance.
    Commit commit{1, digest_of(image), digest_of(signature), std::nullopt, std::nullopt};
    if (provenance) {
        const auto document_signature = bytes_of(provenance->signature);
        files.push_back({names.provenance, provenance->document});
        files.push_back(
            {names.provenance_signature, {document_signature.begin(), document_signature.end()}});
        commit.manifest = digest_of(provenance->document);
        commit.manifest_signature = digest_of(document_signature);
    }
    // The commit has to come last: it holds the digests of the other files, so its text is not
    // known until they are all hashed. It has no digest of itself.
    const std::string text = write_commit(commit);
    files.push_back({names.commit, {text.begin(), text.end()}});
    return files;
}

bool commit_matches_members(const Commit& commit, std::span<const unsigned char> image,
                            std::span<const unsigned char> signature,
                            std::optional<std::span<const unsigned char>> provenance,
                            std::optional<std::span<const unsigned char>> provenance_signature) {
    // Compares presence first. A digest without a file, or a file without a digest, fails; neither
    // one passes; and with both, the file is hashed and compared. The early return also makes it
    // valid to dereference the file in the last step.
    auto binds = [](const std::optional<std::string>& digest,
                    std::optional<std::span<const unsigned char>> file) {
        if (digest.has_value() != file.has_value()) return false;
        return !digest || *digest == digest_of(*file);
    };
    // Schema and image come first, so a mismatch there ends the test before the remaining files
    // are hashed.
    return commit.schema == 1 && commit.image == digest_of(image) &&
           commit.signature == digest_of(signature) && binds(commit.manifest, provenance) &&
           binds(commit.manifest_signature, provenance_signature);
}

std::expected<std::vector<std::pair<std::filesystem::path, std::optional<os::HeldFile>>>,
              os::IoError>
open_generation_members(const std::filesystem::path& daemon_folder) {
    std::vector<std::pair<std::filesystem::path, std::optional<os::HeldFile>>> members;
    // A missing member still gets an entry, with no held file, so a successful result has five
    // entries and a position always means the same member.
    for (const std::string& name : generation_member_names().in_order()) {
        const std::filesystem::path path = daemon_folder / name;
        auto held = os::open_held_if_exists(path);
        // A missing file is not an error, but any other failure discards the whole result, and the
        // files opened so far are destroyed with the vector.
        if (!held) return std::unexpected(held.error());
        members.emplace_back(path, std::move(*held));
    }
    return members;
}

}  // namespace tarvo::conn::localdaemon
