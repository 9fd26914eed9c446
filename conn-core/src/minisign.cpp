/*
 * Reads minisign public keys and signatures and checks data against them with OpenSSL. The parsers
 * split the text into lines, decode the base64 ones and cut them into fields at fixed offsets;
 * they check form only. Nothing parsed, the trusted comment included, is authenticated until
 * `verify` has succeeded with the expected key. `signature_file_text` comes before the signature
 * parser when the text may be wrapped in a further layer of base64. Failures are returned as
 * message strings.
 */
#include "minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "text.hpp"

namespace tarvo::conn::minisign {
namespace {

// The signed part of the trusted comment begins after the space, so that space belongs to kTrusted
// and is cut off with it.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The text's lines without their "\n" or "\r\n"; a final line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Only empty lines may follow the lines a file has.
bool only_empty_after(const std::vector<std::string_view>& lines, std::size_t used) {
    return std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(used, lines.size())),
                       lines.end(), [](std::string_view line) { return line.empty(); });
}

// Makes no bounds check: `bytes` must hold at least `at` + N bytes. The parsers ensure this by
// testing the exact decoded length first.
template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, const std::vector<unsigned char>& bytes,
               std::size_t at) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

bool ed25519_verify(std::span<const unsigned char, 32> key,
                    std::span<const unsigned char, 64> signature,
                    std::span<const unsigned char> message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    // Ed25519 hashes the message itself, so OpenSSL takes no digest here and needs the whole
    // message in a single call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL can also return a negative value on an error, which would
    // otherwise count as true.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

std::optional<std::array<unsigned char, 64>> blake2b512(std::span<const unsigned char> data) {
    std::array<unsigned char, 64> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) !=
            1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted) || !only_empty_after(lines, 2)) {
        return std::unexpected(
            std::string("a minisign public key is an untrusted comment line and a key line"));
    }
    const auto bytes = decode_base64_text(lines[1]);
    // Two algorithm bytes, the key id from byte 2 and the 32-byte key from byte 10 make 42.
    if (!bytes || bytes->size() != 42)
        return std::unexpected(std::string("the public key line is not 42 bytes of base64"));
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
    }
    PublicKey key;
    copy_into(key.key_id, *bytes, 2);
    copy_into(key.key, *bytes, 10);
    return key;
}

std::expected<Signature, std::string> parse_signature_file(std::string_view text) {
    const auto lines = lines_of(text);
    // The line count is tested first, so the indexing after it stays in range.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted) ||
        !only_empty_after(lines, 4)) {
        return std::unexpected(
            std::string("a minisign signature is an untrusted comment, a signature, a trusted "
                        "comment and a global signature"));
    }
    const auto signature = decode_base64_text(lines[1]);
    // The 64-byte signature starts at byte 10, after the algorithm and key id, which makes 74.
    if (!signature || signature->size() != 74) {
        return std::unexpected(std::string("the signature line is not 74 bytes of base64"));
    }
    const auto global = decode_base64_text(lines[3]);
    if (!global || global->size() != 64) {
        return std::unexpected(std::string("the global signature line is not 64 bytes of base64"));
    }
    Signature parsed;
    copy_into(parsed.algorithm, *signature, 0);
    copy_into(parsed.key_id, *signature, 2);
    copy_into(parsed.signature, *signature, 10);
    parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    copy_into(parsed.global_signature, *global, 0);
    return parsed;
}

std::expected<std::string, std::string> signature_file_text(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n\v\f");
    // Plain text is recognised by its first comment line, after any leading white space. Anything
    // else must decode as base64, and the decoded bytes are returned without a look at their form,
    // which is left to parse_signature_file.
    if (start != std::string_view::npos && text.substr(start).starts_with(kUntrusted)) {
        return std::string(text.substr(start));
    }
    const auto decoded = decode_base64_text(text);
    if (!decoded) return std::unexpected(std::string("not minisign data"));
    return std::string(decoded->begin(), decoded->end());
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const unsigned char> data) {
    // The second letter's case decides: "Ed" signs the raw data, while "ED" signs its BLAKE2b-512
    // digest. In a key file "Ed" is the expected mark, so the two checks must not be made alike.
    if (signature.algorithm[0] == 'E' && signature.algorithm[1] == 'd') {
        return std::unexpected(std::string("legacy signatures over the raw data are not accepted"));
    }
    if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') {
        return std::unexpected(std::string("unknown signature algorithm"));
    }
    // The id is no proof of anything; comparing it gives a clearer message than the failed
    // signature check that would follow.
    if (signature.key_id != key.key_id) {
        return std::unexpected(std::string("the signature was made with another key"));
    }
    const auto digest = blake2b512(data);
    if (!digest) return std::unexpected(std::string("BLAKE2b-512 is not available"));
    if (!ed25519_verify(key.key, signature.signature, *digest)) {
        return std::unexpected(std::string("signature verification failed"));
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment, so a
    // 10-byte comment gives a 74-byte message. This binds the comment to this signature: one
    // copied from another signature file fails here.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key.key, signature.global_signature, global)) {
        return std::unexpected(std::string("the trusted comment's signature does not verify"));
    }
    return {};
}

}  // namespace tarvo::conn::minisign
