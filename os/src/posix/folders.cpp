#include "os/folders.hpp"

#include <cstdlib>

namespace tarvo::os {
namespace {

std::expected<std::filesystem::path, std::string> xdg(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v != nullptr && v[0] == '/') {
        return std::filesystem::path(v);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return std::unexpected(std::string("the home folder is not known (HOME is not set)"));
    }
    return std::filesystem::path(home) / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> config_home() {
    return xdg("XDG_CONFIG_HOME", ".config");
}
std::expected<std::filesystem::path, std::string> data_home() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
std::expected<std::filesystem::path, std::string> local_data_home() { return data_home(); }

}  // namespace tarvo::os
