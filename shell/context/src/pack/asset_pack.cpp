/*
 * Turns a built web folder into one byte string in two steps. `pack_folder` lists and sorts the
 * files, compresses them on several threads, then hashes the scripts on the calling thread from
 * the uncompressed text; `serialize_pack` writes a JSON index followed by the compressed bytes.
 * Sorting by path comes first and fixes the order of records, script hashes and payload, so the
 * order of the directory walk does not reach the blob.
 */
#include "pack/asset_pack.hpp"

#include <brotli/encode.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tarvo::shell {
namespace {

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

// Works byte by byte, so the result is as long as the input and an offset found in it is valid in
// the original too; `inline_scripts` depends on that.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::expected<std::string, std::string> read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + file.string());
    std::ostringstream out;
    // For an empty file this sets the fail bit on `out`, not the bad bit on `in`, so the file
    // comes back as an empty string and not as an error.
    out << in.rdbuf();
    if (in.bad()) return std::unexpected("cannot read " + file.string());
    return std::move(out).str();
}

std::expected<std::string, std::string> compress(std::string_view bytes, int quality) {
    std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
    if (capacity == 0) capacity = bytes.size() + 1024;
    std::string out(capacity, '\0');
    // `written` goes in as the room in the buffer and comes out as the number of bytes produced,
    // hence the resize at the end.
    std::size_t written = capacity;
    if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &written,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return std::unexpected(std::string("Brotli compression failed"));
    out.resize(written);
    return out;
}

// Shifting makes the result independent of the host's byte order: 300 (0x012c) becomes 2c 01 and
// six zero bytes.
void append_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // The 32-byte digest needs 4 * ((32 + 2) / 3) = 44 characters. The one extra byte takes the
    // terminating NUL that `EVP_EncodeBlock` writes but leaves out of its count.
    std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length));
    encoded.resize(static_cast<std::size_t>(n));
    return "sha256-" + encoded;
}

std::vector<std::string> inline_scripts(std::string_view html) {
    // `src` must stand at the start or after whitespace, a quote or a slash, so `data-src=` does
    // not count as a source.
    static const std::regex src_attribute(R"((^|[\s"'/])src\s*=)", std::regex::icase);
    // Tags are searched in the lowercased copy, but the script text is cut from `html`, because a
    // hash only matches the exact bytes, whitespace included.
    const std::string folded = lower(html);
    std::vector<std::string> scripts;
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        const std::size_t name_end = at + 7;
        // "<scripts>" or "<script-x>" are other elements.
        if (name_end < folded.size() && !std::isspace(static_cast<unsigned char>(folded[name_end])) &&
            folded[name_end] != '>' && folded[name_end] != '/') {
            at = name_end;
            continue;
        }
        const std::size_t tag_end = folded.find('>', name_end);
        // An unfinished tag or element ends the scan; the scripts found before it are still
        // returned.
        if (tag_end == std::string::npos) break;
        const std::size_t close = folded.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        const std::string attributes = folded.substr(name_end, tag_end - name_end);
        // For a page that is just `<script>a()</script>`, `tag_end` is 7 and `close` is 11, so 3
        // characters are taken from offset 8.
        if (!std::regex_search(attributes, src_attribute))
            scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
        at = close + 8;
    }
    return scripts;
}

std::expected<AssetPack, std::string> pack_folder(const std::filesystem::path& root, int quality) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(root / "index.html", ec))
        return std::unexpected(root.string() + "/index.html is missing: build the front end first (run `make`)");
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
    // The iterator reports through `ec` instead of throwing, and an error ends the loop just as
    // the last entry does; this test tells the two apart.
    if (ec) {
        std::string why = "cannot walk ";
        why += root.string();
        why += ": ";
        why += ec.message();
        return std::unexpected(std::move(why));
    }

    AssetPack pack;
    for (const auto& file : files) {
        std::string path = "/";
        path += file.lexically_relative(root).generic_string();
        pack.assets.push_back(PackedAsset{.path = std::move(path), .compressed = {}, .size = 0});
    }
    // Must come before the workers start: from here on an index ties together a path, its original
    // bytes and its error.
    std::ranges::sort(pack.assets, {}, &PackedAsset::path);
    std::vector<std::string> originals(pack.assets.size());
    std::vector<std::string> errors(pack.assets.size());

    // Compression dominates the build step, so files are compressed in parallel.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic counter gives each index to one worker, which writes only the elements at
        // that index. The vectors keep their size meanwhile, so no lock is needed.
        for (std::size_t i = next++; i < pack.assets.size(); i = next++) {
            auto bytes = read_whole(root / pack.assets[i].path.substr(1));
            if (!bytes) { errors[i] = bytes.error(); continue; }
            auto packed = compress(*bytes, quality);
            if (!packed) { errors[i] = packed.error() + " for " + pack.assets[i].path; continue; }
            pack.assets[i].size = bytes->size();
            pack.assets[i].compressed = std::move(*packed);
            originals[i] = std::move(*bytes);
        }
    };
    // `hardware_concurrency` may return 0 when the number is unknown; the clamp turns that into
    // one worker.
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < count; ++t) workers.emplace_back(work);
    // Destroying the threads joins them. Results and errors may be read only after this line.
    workers.clear();
    // Reports the first error in path order, whichever worker failed first.
    for (const auto& error : errors)
        if (!error.empty()) return std::unexpected(error);

    for (std::size_t i = 0; i < pack.assets.size(); ++i) {
        const std::string& path = pack.assets[i].path;
        if (ends_with(path, ".js")) pack.script_hashes.push_back(sha256_source(originals[i]));
        if (ends_with(path, ".html")) {
            // Creates the entry even for a page without inline scripts, which is then listed with
            // no hashes.
            auto& hashes = pack.page_hashes[path];
            for (const auto& script : inline_scripts(originals[i])) hashes.push_back(sha256_source(script));
        }
    }
    return pack;
}

std::string serialize_pack(const AssetPack& pack) {
    nlohmann::ordered_json index;
    index["files"] = nlohmann::ordered_json::array();
    // Offsets count from the first compressed byte, not from the start of the blob: files of 10
    // and 5 compressed bytes get 0 and 10. The index can therefore be written before its own
    // length is known.
    std::uint64_t offset = 0;
    for (const auto& asset : pack.assets) {
        index["files"].push_back({{"path", asset.path},
                                  {"offset", offset},
                                  {"compressed", asset.compressed.size()},
                                  {"size", asset.size}});
        offset += asset.compressed.size();
    }
    index["script_hashes"] = pack.script_hashes;
    index["page_hashes"] = pack.page_hashes;
    const std::string text = index.dump();

    std::string blob = "TVAB";
    append_u64(blob, text.size());
    blob += text;
    // Must run in the same order as the loop that gave out the offsets.
    for (const auto& asset : pack.assets) blob += asset.compressed;
    return blob;
}

}  // namespace tarvo::shell
