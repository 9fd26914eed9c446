#pragma once
// The records the daemon installation keeps on disk and the files of one daemon generation:
// the provenance document `SignedManifest`, the commit record `Commit` that binds a
// generation's files by digest, its strict reading `RawClaims`, the stored file identity, the
// install journal and the registration journal record.
//
// Every record has one writer (compact JSON, keys in a fixed order, no trailing newline) and
// one strict reader: an object, or equally an array of the values in key order; a missing,
// repeated or unknown key is refused ("missing field `x`", "duplicate field `x`", "unknown
// field `x`, expected ..."), numbers must be non-negative integers of the field's width, and
// only white space may follow. Reader failures end in " at line L column C". Pure; any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/install_paths.hpp"
#include "nlohmann/json.hpp"
#include "os/held_file.hpp"

namespace tarvo::conn::localdaemon {

// ---- the files of a generation ---------------------------------------------------------------

// The member names of a daemon generation, in their order: the image, its signature, the
// provenance document, its signature and the commit record.
struct GenerationMemberNames {
    std::string image, image_signature, provenance, provenance_signature, commit;
    std::vector<std::string> in_order() const {
        return {image, image_signature, provenance, provenance_signature, commit};
    }
};
GenerationMemberNames generation_member_names();

struct GenerationFile {
    std::string name;  // a member name
    std::vector<unsigned char> bytes;
    bool operator==(const GenerationFile&) const = default;
};

// ---- records -------------------------------------------------------------------------------

enum class ImageRole { daemon, native_ui };

// The provenance document of one image. Its canonical text is the only accepted form.
struct SignedManifest {
    std::uint32_t schema = 0;
    ImageRole role = ImageRole::daemon;
    std::string platform;
    std::string version;
    std::uint32_t native_admin_compatibility = 0;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const SignedManifest&) const = default;
};

// The commit record of a generation: the digests of its files, none for the provenance pair
// of a raw generation.
struct Commit {
    std::uint32_t schema = 1;
    std::string image;
    std::string signature;
    std::optional<std::string> manifest;
    std::optional<std::string> manifest_signature;
    bool operator==(const Commit&) const = default;
};

// A commit read strictly: every key present, the provenance pair any JSON value.
struct RawClaims {
    std::uint32_t schema = 0;
    std::string image;
    std::string signature;
    nlohmann::json manifest;
    nlohmann::json manifest_signature;
};

// A member of the install journal ("struct Record") and of the registration record
// ("struct BoundMember"): the same four keys.
struct JournalMember {
    std::string name;
    os::FileIdentity identity;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const JournalMember&) const = default;
};

// The install journal.
struct Journal {
    std::uint32_t schema = 1;
    std::string stage;
    std::vector<JournalMember> original;
    std::vector<JournalMember> incoming;
    bool operator==(const Journal&) const = default;
};

// A file the registration journal binds ("struct Object").
struct BoundObject {
    os::FileIdentity identity;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const BoundObject&) const = default;
};

// The registration journal record.
struct RegistrationRecord {
    std::uint32_t schema = 1;
    std::string stage;
    os::FileIdentity root;
    os::FileIdentity startup;
    std::optional<BoundObject> outgoing;
    BoundObject incoming;
    std::vector<JournalMember> old_generation;
    std::vector<JournalMember> new_generation;
    bool operator==(const RegistrationRecord&) const = default;
};

std::string write_signed_manifest(const SignedManifest& manifest);
std::string write_commit(const Commit& commit);
std::string write_file_identity(const os::FileIdentity& identity);
std::string write_install_journal(const Journal& journal);
std::string write_registration_record(const RegistrationRecord& record);

std::expected<SignedManifest, std::string> parse_signed_manifest(std::string_view text);
std::expected<Commit, std::string> parse_commit(std::string_view text);
std::expected<RawClaims, std::string> parse_raw_claims(std::string_view text);
std::expected<os::FileIdentity, std::string> parse_file_identity(std::string_view text);
std::expected<Journal, std::string> parse_install_journal(std::string_view text);
std::expected<RegistrationRecord, std::string> parse_registration_record(std::string_view text);

// ---- generations -----------------------------------------------------------------------------

// A signed image's provenance as the feed gave it: the document's exact bytes and the text of
// its signature.
struct SignedProvenance {
    std::vector<unsigned char> document;
    std::string signature;
    bool operator==(const SignedProvenance&) const = default;
};

// The files of a generation in member order: the image, its signature text, with provenance
// the document and its signature text, and the commit that binds them.
std::expected<std::vector<GenerationFile>, ImageError> build_generation_files(
    std::span<const unsigned char> image, std::string_view image_signature,
    const std::optional<SignedProvenance>& provenance);

// Whether a generation's files are exactly what `commit` binds: schema 1, the image's and the
// signature's digests, and each provenance file present exactly when its digest is, with that
// digest.
bool commit_matches_members(const Commit& commit, std::span<const unsigned char> image,
                            std::span<const unsigned char> signature,
                            std::optional<std::span<const unsigned char>> provenance,
                            std::optional<std::span<const unsigned char>> provenance_signature);

// Each member of the generation in `daemon_folder`, in member order: its path and its held
// file, or none when it does not exist. The first failure ends the walk.
std::expected<std::vector<std::pair<std::filesystem::path, std::optional<os::HeldFile>>>,
              os::IoError>
open_generation_members(const std::filesystem::path& daemon_folder);

}  // namespace tarvo::conn::localdaemon
