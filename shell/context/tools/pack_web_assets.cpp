// Build step: packs the built front end into the blob the executable embeds.
//   pack_web_assets <web/dist> <output blob> <brotli quality>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "pack/asset_pack.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <front-end folder> <output blob> <brotli quality>\n", argv[0]);
        return 2;
    }
    int quality = -1;
    const char* end = argv[3] + std::strlen(argv[3]);
    // from_chars stops at the first character that is not part of the number, so the end check
    // refuses "5x", which would otherwise read as 5. Empty text gives an error code.
    if (auto [ptr, ec] = std::from_chars(argv[3], end, quality); ec != std::errc{} || ptr != end || quality < 0 ||
                                                                  quality > 11) {
        std::fprintf(stderr, "pack_web_assets: the Brotli quality must be 0 to 11\n");
        // Exit code 2 means wrong arguments; 1 means that packing or writing failed.
        return 2;
    }
    auto pack = tarvo::shell::pack_folder(argv[1], quality);
    if (!pack) {
        std::fprintf(stderr, "pack_web_assets: %s\n", pack.error().c_str());
        return 1;
    }
    const std::string blob = tarvo::shell::serialize_pack(*pack);
    // Written beside the target and renamed at the end, so a failed write does not leave half a
    // blob under the output name.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        // The inner block closes the file before the rename; Windows refuses to rename a file that
        // is still open this way.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
        // Flushing brings out buffered write errors, and the stream state also covers a failed
        // open or write before it.
        if (!out.flush()) {
            std::fprintf(stderr, "pack_web_assets: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "pack_web_assets: cannot rename %s\n", temporary.c_str());
        return 1;
    }
    return 0;
}
