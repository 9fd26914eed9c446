/*
 * Gives tests disk state that cleans up after itself and builds the bytes they serve or send. The
 * helpers do not depend on one another and share no state; the free functions are inline so that
 * several test sources can include them.
 */
#pragma once
// Small helpers shared by the shell's tests: a temporary folder removed at the end, a scheme
// answer carrying an HTML page, and base64.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "appshell/app.hpp"

namespace tarvo::shell::test {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string t =
            (std::filesystem::temp_directory_path() / "tarvo-shell-test-XXXXXX").string();
        // mkdtemp overwrites the X's in t's own buffer, so t cannot be const.
        path = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path, ec);
    }
    // A copy would delete the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path))
            out.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting lets tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline appshell::SchemeResponse html_page(const std::string& body) {
    appshell::SchemeResponse r;
    r.content_type = "text/html";
    r.body = body;
    return r;
}

// Standard base64 with padding, as a page sends file bytes.
inline std::string base64(const std::string& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned v = 0;
        for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n input bytes give n + 1 characters, then padding: "M" (0x4D) yields indexes 19 and 16,
        // so "TQ==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

}  // namespace tarvo::shell::test
