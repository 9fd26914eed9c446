#pragma once
// Per-user folders of the application. Any thread; reads the environment each call.
#include <expected>
#include <filesystem>
#include <string>

namespace tarvo::os {

// The roaming configuration folder (here $XDG_CONFIG_HOME, default ~/.config).
std::expected<std::filesystem::path, std::string> config_home();
// The roaming application data folder (here $XDG_DATA_HOME, default ~/.local/share).
std::expected<std::filesystem::path, std::string> data_home();
// The local application data folder (here also $XDG_DATA_HOME).
std::expected<std::filesystem::path, std::string> local_data_home();

}  // namespace tarvo::os
