#pragma once
// A temporary XDG tree for the install tests: the daemon folder, its log and the autostart
// folder, as the fixed paths name them, and small helpers over real files in it.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "localdaemon/native_windows.hpp"
#include "localdaemon/provenance_io.hpp"
#include "localdaemon/transaction.hpp"
#include "temp_dir.hpp"

namespace tarvo::conn::testing {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The names in a folder, sorted; none when it does not exist.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

// Every file of a folder by name, with its content.
using Files = std::map<std::string, std::string>;
inline Files files_in(const std::filesystem::path& folder) {
    Files files;
    for (const std::string& name : names_in(folder)) files[name] = read_text(folder / name);
    return files;
}

struct InstallTree {
    TempDir root;
    localdaemon::FixedDaemonPaths paths;

    InstallTree() {
        paths.daemon_dir = root.path() / "data" / "tarvo" / "bin";
        paths.log_file = root.path() / "data" / "tarvo" / "tarvod.log";
        paths.startup_dir = root.path() / "config" / "autostart";
    }
    std::filesystem::path daemon(const std::string& name) const { return paths.daemon_dir / name; }
};

// A download's bytes kept alive for the VerifiedDownload that points into them.
struct Download {
    std::string image;
    std::string signature;
    std::optional<localdaemon::SignedProvenance> provenance;

    localdaemon::VerifiedDownload verified() const {
        return {{reinterpret_cast<const unsigned char*>(image.data()), image.size()},
                signature,
                provenance};
    }
};

// A generation whose image is a shell script printing `tag`, signed when asked.
inline Download download_of(const std::string& tag, bool signed_release) {
    Download d;
    d.image = "#!/bin/sh\necho " + tag + "\n";
    d.signature = "signature of " + tag;
    if (signed_release) {
        const std::string document = "{\"provenance\":\"" + tag + "\"}";
        d.provenance = localdaemon::SignedProvenance{{document.begin(), document.end()},
                                                     "provenance signature of " + tag};
    }
    return d;
}

}  // namespace tarvo::conn::testing
