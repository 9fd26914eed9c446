#pragma once
// Small helpers shared by the shell's tests: a temporary folder removed at the end, and a
// scheme answer carrying an HTML page.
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
        path = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path))
            out.push_back(e.path().filename().string());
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

}  // namespace tarvo::shell::test
