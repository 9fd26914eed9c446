/*
 * Decides whether a downloaded daemon image may be accepted, and whether an existing generation
 * counts as raw. verify_daemon_download runs the main chain: the version strings, then the image
 * signature, then, if the asset brings a provenance document, that document's signature, its
 * content against the image and its version against the feed. A document's signature is checked
 * over its exact bytes before its JSON is parsed. The functions share no mutable state, and the
 * first failed check decides the error. check_raw_claims stands apart from that chain and judges a
 * commit record instead.
 */
#include "localdaemon/provenance.hpp"

#include <vector>

#include "text.hpp"
#include "verify.hpp"

namespace tarvo::conn::localdaemon {
namespace {

constexpr std::string_view kThreeParts = "expected an exact three-part release version";
constexpr std::string_view kNoncanonical = "noncanonical release version";
constexpr std::string_view kBelowFloor =
    "feed version is below the caller's required version floor";
constexpr std::string_view kSizeLimit = "image provenance exceeds its size limit";
constexpr std::string_view kNotMinisign = "image provenance signature is not minisign data";
constexpr std::string_view kIncomplete = "feed has incomplete signed daemon provenance";
constexpr std::string_view kNotBinding =
    "signed image role, compatibility, version or digest does not match";
constexpr std::string_view kNotCanonical =
    "signed manifest is not the exact canonical supplier text";
constexpr std::string_view kVersionMismatch =
    "feed daemon version does not match signed image version";
constexpr std::string_view kRawRefused =
    "raw replacement refuses signed-role claims or incoherent commit";

ImageError refused(std::string_view text) {
    return ImageError::invalid_provenance(std::string(text));
}

// A view of the same memory, not a copy, so the text must outlive the span.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// An unsigned 32-bit decimal as the standard integer reader takes it: an optional "+", then
// digits; its failure texts are that reader's.
std::expected<std::uint32_t, std::string> parse_u32(std::string_view part) {
    if (part.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    // Without this check a lone "+" would lose its sign below, leave no digits to read and come
    // out as 0.
    if (part.size() == 1 && (part[0] == '+' || part[0] == '-')) {
        return std::unexpected(std::string("invalid digit found in string"));
    }
    // The plus sign and leading zeros pass here: "+7" and "007" both read as 7. Callers refuse
    // such forms by printing the value again and comparing it with the part.
    if (part[0] == '+') part.remove_prefix(1);
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return std::unexpected(std::string("invalid digit found in string"));
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value cannot wrap however long the input is. For
        // "4294967296" the first nine digits give 429496729, and the last makes 4294967296, one
        // above the limit.
        if (value > 0xFFFFFFFFu)
            return std::unexpected(std::string("number too large to fit in target type"));
    }
    return static_cast<std::uint32_t>(value);
}

// Keeps empty parts, so "1..3" gives "1", "" and "3", and "1.2." ends in an empty part that
// parse_u32 then refuses. The parts are views into the caller's text.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// Whether every part is the canonical decimal of a u32.
bool canonical_three_parts(std::string_view text) {
    // Keeps the rule of parse_exact_release_version but drops the reason, because
    // check_signed_manifest reports one text for all its mismatches.
    const auto parts = split_dots(text);
    if (parts.size() != 3) return false;
    for (std::string_view part : parts) {
        auto value = parse_u32(part);
        if (!value || std::to_string(*value) != part) return false;
    }
    return true;
}

}  // namespace

std::expected<ReleaseVersion, ImageError> parse_exact_release_version(std::string_view text) {
    const auto parts = split_dots(text);
    // Checked before the loop, which reads exactly three parts by index.
    if (parts.size() != 3) return std::unexpected(refused(kThreeParts));
    std::uint32_t values[3]{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = parse_u32(parts[i]);
        if (!value) return std::unexpected(ImageError::invalid_provenance(value.error()));
        // Only the shortest decimal survives: "1.02.3" fails here, because "02" reads as 2 and
        // prints as "2". One version therefore has one spelling, which lets versions be compared
        // as text later.
        if (std::to_string(*value) != parts[i]) return std::unexpected(refused(kNoncanonical));
        values[i] = *value;
    }
    return ReleaseVersion{values[0], values[1], values[2]};
}

std::expected<ReleaseVersion, os::IoError> parse_release_version(std::string_view text) {
    const auto parts = split_dots(text);
    std::uint32_t values[3]{};
    bool ok = parts.size() == 3;
    // A wrong part count leaves ok false, so the loop never indexes a part that is not there. The
    // reader's own text is dropped, unlike in parse_exact_release_version.
    for (std::size_t i = 0; ok && i < 3; ++i) {
        auto value = parse_u32(parts[i]);
        ok = value.has_value() && std::to_string(*value) == parts[i];
        if (ok) values[i] = *value;
    }
    if (!ok)
        return std::unexpected(os::IoError(os::IoErrorKind::other, std::string(kNoncanonical)));
    return ReleaseVersion{values[0], values[1], values[2]};
}

std::expected<minisign::PublicKey, DaemonDownloadError> parse_signing_key(std::string_view text) {
    // Two layers are undone in turn: the base64 gives the text of the key file, and the minisign
    // reader takes the key from that text. Only a failure of the second layer carries a reason in
    // brackets.
    const auto decoded = decode_base64_text(text);
    if (!decoded)
        return std::unexpected(
            DaemonDownloadError{DaemonDownloadError::Kind::Unavailable, "malformed signing key"});
    auto key = minisign::parse_public_key_file(
        std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
    if (!key) {
        return std::unexpected(DaemonDownloadError{DaemonDownloadError::Kind::Unavailable,
                                                   "malformed signing key (" + key.error() + ")"});
    }
    return *key;
}

std::expected<void, ImageError> verify_signed_bytes(std::span<const unsigned char> bytes,
                                                    std::string_view signature_text,
                                                    std::size_t limit,
                                                    std::string_view signing_key) {
    // Both limits are inclusive and come first, so oversized input costs no decoding or signature
    // work.
    if (bytes.size() > limit || signature_text.size() > kSignatureTextLimit)
        return std::unexpected(refused(kSizeLimit));
    // A bad key is reported as an image error too, with the key error's text, so callers handle a
    // single error type.
    auto key = parse_signing_key(signing_key);
    if (!key) return std::unexpected(ImageError::invalid_provenance(to_string(key.error())));
    auto file = minisign::signature_file_text(signature_text);
    if (!file) return std::unexpected(refused(kNotMinisign));
    auto signature = minisign::parse_signature_file(*file);
    if (!signature) return std::unexpected(ImageError::invalid_provenance(signature.error()));
    if (auto verified = minisign::verify(*key, *signature, bytes); !verified) {
        return std::unexpected(ImageError::invalid_provenance(verified.error()));
    }
    return {};
}

std::expected<void, ImageError> check_signed_manifest(const SignedManifest& manifest,
                                                      std::span<const unsigned char> image,
                                                      std::span<const unsigned char> provenance) {
    // The conditions run left to right, so the image is hashed only once the cheap fields and the
    // size agree. Any mismatch gives the same refusal.
    const bool binds = manifest.schema == 1 && manifest.role == ImageRole::daemon &&
                       manifest.platform == kDaemonPlatform &&
                       manifest.native_admin_compatibility == 1 && manifest.size == image.size() &&
                       manifest.sha256 == sha256_hex(image) &&
                       canonical_three_parts(manifest.version);
    if (!binds) return std::unexpected(refused(kNotBinding));
    // The reader also takes other spellings of the same record, such as the array form. Writing
    // the record again and comparing bytes leaves one accepted text, so a change to key order or
    // spacing in write_signed_manifest would refuse documents accepted until then.
    const std::string canonical = write_signed_manifest(manifest);
    if (!std::ranges::equal(bytes_of(canonical), provenance))
        return std::unexpected(refused(kNotCanonical));
    return {};
}

std::expected<void, ImageError> check_raw_claims(
    std::string_view commit_text, std::span<const unsigned char> existing_image,
    std::span<const unsigned char> existing_signature) {
    auto claims = parse_raw_claims(commit_text);
    if (!claims) return std::unexpected(ImageError::invalid_provenance(claims.error()));
    // Both provenance keys must hold an explicit null. A digest string, or any other value, means
    // the generation does not state that it is raw. The two digests tie the commit to the files at
    // hand, so a commit copied from another generation fails.
    const bool raw = claims->schema == 1 && claims->image == sha256_hex(existing_image) &&
                     claims->signature == sha256_hex(existing_signature) &&
                     claims->manifest.is_null() && claims->manifest_signature.is_null();
    if (!raw) return std::unexpected(refused(kRawRefused));
    return {};
}

std::expected<std::optional<SignedProvenance>, ImageError> verify_daemon_download(
    std::span<const unsigned char> image, const Asset& asset, std::string_view feed_version,
    std::string_view floor, std::string_view signing_key) {
    auto feed = parse_exact_release_version(feed_version);
    if (!feed) return std::unexpected(feed.error());
    auto least = parse_exact_release_version(floor);
    if (!least) return std::unexpected(least.error());
    // Compares numbers in the order major, minor, patch, so 1.10.0 passes a floor of 1.9.9
    // although it sorts lower as text. A feed version equal to the floor passes.
    if (*feed < *least) return std::unexpected(refused(kBelowFloor));

    if (auto signed_image = verify_signed_bytes(image, asset.signature, kImageLimit, signing_key);
        !signed_image) {
        return std::unexpected(signed_image.error());
    }
    // The document and its signature come together or not at all. Half a pair is refused rather
    // than treated as a raw image.
    if (asset.provenance.has_value() != asset.provenance_signature.has_value()) {
        return std::unexpected(refused(kIncomplete));
    }
    // An empty optional is a success here: the image is signed but raw. Callers must tell it apart
    // from the error case.
    if (!asset.provenance) return std::optional<SignedProvenance>();

    const auto document = bytes_of(*asset.provenance);
    if (auto signed_document = verify_signed_bytes(document, *asset.provenance_signature,
                                                   kProvenanceLimit, signing_key);
        !signed_document) {
        return std::unexpected(signed_document.error());
    }
    auto manifest = parse_signed_manifest(*asset.provenance);
    if (!manifest) return std::unexpected(ImageError::invalid_provenance(manifest.error()));
    if (auto bound = check_signed_manifest(*manifest, image, document); !bound)
        return std::unexpected(bound.error());
    // Text comparison is enough, because both versions have already passed the canonical check.
    if (manifest->version != feed_version) return std::unexpected(refused(kVersionMismatch));
    // Copies the document's bytes as received, so the result does not depend on the asset's
    // lifetime.
    return std::optional<SignedProvenance>(SignedProvenance{
        std::vector<unsigned char>(document.begin(), document.end()), *asset.provenance_signature});
}

}  // namespace tarvo::conn::localdaemon
