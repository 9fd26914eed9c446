#pragma once
// minisign public keys and signatures: reading the key file and the signature file (as their
// text, or as the base64 of that text), and verifying a signature over bytes with Ed25519 on
// OpenSSL. Only prehashed signatures ("ED": Ed25519 over the BLAKE2b-512 digest of the data)
// are accepted; legacy ones over the raw data are refused. The global signature over the
// signature and the trusted comment must hold as well; the trusted comment's text itself is
// not interpreted. Pure; any thread.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::conn::minisign {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    std::array<unsigned char, 2> algorithm{};  // "ED" (prehashed) or "Ed" (legacy)
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// A public-key file: its "untrusted comment:" line and its key line (base64 of "Ed", the key
// id and the 32-byte key). Line ends may be "\n" or "\r\n".
std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text);

// A signature file: "untrusted comment:" line, signature line, "trusted comment: " line and
// the global signature line.
std::expected<Signature, std::string> parse_signature_file(std::string_view text);

// Whether the text is a signature file itself (it begins, after white space, with
// "untrusted comment:"), else the base64 of one: the file text, or "not minisign data".
std::expected<std::string, std::string> signature_file_text(std::string_view text);

// Verifies `signature` over `data` with `key`.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const unsigned char> data);

}  // namespace tarvo::conn::minisign
