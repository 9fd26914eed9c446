/*
 * Works out the user's base folders from environment variables, with fixed folders below HOME as
 * the fallback. The paths are only computed: nothing is created or looked up on disk, and the
 * environment is read anew on each call.
 */
#include "os/folders.hpp"

#include <cstdlib>

namespace tarvo::os {
namespace {

std::expected<std::filesystem::path, std::string> xdg(const char* var, const char* fallback) {
    // An unset, empty or relative value is passed over: XDG_CONFIG_HOME=conf with HOME=/home/u
    // gives /home/u/.config.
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

std::expected<std::filesystem::path, std::string> known_folder_path(KnownFolder folder,
                                                                    std::string_view label) {
    // Startup entries belong to the configuration; the other kinds share the data folder.
    auto path = folder == KnownFolder::startup ? config_home() : local_data_home();
    if (path && folder == KnownFolder::startup) *path /= "autostart";
    if (!path) return std::unexpected("could not resolve the " + std::string(label));
    const std::size_t length = path->native().size();
    // The length counts bytes of the native path, so 32767 still passes.
    if (length == 0 || length >= 32768)
        return std::unexpected(std::string(label) + " is empty or exceeds its size limit");
    return path;
}

}  // namespace tarvo::os
