#pragma once
// Where a downloaded daemon image comes from: its minisign signature against the release-signing
// key, the optional signed provenance document that binds the image's role, platform, version,
// digest and size, the release-version rules and the rule that a raw image only replaces a
// raw generation. Every refusal is `ImageError` InvalidProvenance with one fixed text (or the
// verifier's or reader's own). The release-signing key is given as its text (the base64 of a
// minisign public-key file) and parsed anew for each verification. Pure; any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/provenance_io.hpp"
#include "minisign.hpp"
#include "records.hpp"

namespace tarvo::conn::localdaemon {

// Limits of what a download may bring.
inline constexpr std::size_t kImageLimit = 268'435'456;     // 256 MiB
inline constexpr std::size_t kProvenanceLimit = 16'384;     // the document
inline constexpr std::size_t kSignatureTextLimit = 16'384;  // a signature text

struct ReleaseVersion {
    std::uint32_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const ReleaseVersion&) const = default;
};

// Three parts split at ".", each an unsigned 32-bit decimal in its canonical form (no sign, no
// leading zero).
std::expected<ReleaseVersion, ImageError> parse_exact_release_version(std::string_view text);
// The same canonical form; any refusal is the I/O error "noncanonical release version".
std::expected<ReleaseVersion, os::IoError> parse_release_version(std::string_view text);

// The release-signing key from the base64 of its minisign public-key file; "malformed signing
// key" or "malformed signing key ({why})".
std::expected<minisign::PublicKey, DaemonDownloadError> parse_signing_key(std::string_view text);

// `bytes` signed by the release-signing key with `signature_text` (a minisign signature file or
// its base64), `bytes` at most `limit` long.
std::expected<void, ImageError> verify_signed_bytes(std::span<const unsigned char> bytes,
                                                    std::string_view signature_text,
                                                    std::size_t limit,
                                                    std::string_view signing_key);

// The read document binds this image, and `provenance` is exactly its canonical text.
std::expected<void, ImageError> check_signed_manifest(const SignedManifest& manifest,
                                                      std::span<const unsigned char> image,
                                                      std::span<const unsigned char> provenance);

// A raw image may replace the existing generation only when that generation's own commit says,
// explicitly and coherently, that it is raw.
std::expected<void, ImageError> check_raw_claims(std::string_view commit_text,
                                                 std::span<const unsigned char> existing_image,
                                                 std::span<const unsigned char> existing_signature);

// The checks of a downloaded image against the feed: the feed version at or above `floor`, the
// image signed, and a provenance document, when the asset has one, signed and binding this
// image at the feed's version. The signed provenance, or none for a raw image.
std::expected<std::optional<SignedProvenance>, ImageError> verify_daemon_download(
    std::span<const unsigned char> image, const Asset& asset, std::string_view feed_version,
    std::string_view floor, std::string_view signing_key);

}  // namespace tarvo::conn::localdaemon
