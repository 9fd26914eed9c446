#pragma once
// Per-user folders of the application. Any thread; reads the environment each call.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::os {

// The roaming configuration folder (here $XDG_CONFIG_HOME, default ~/.config).
std::expected<std::filesystem::path, std::string> config_home();
// The roaming application data folder (here $XDG_DATA_HOME, default ~/.local/share).
std::expected<std::filesystem::path, std::string> data_home();
// The local application data folder (here also $XDG_DATA_HOME).
std::expected<std::filesystem::path, std::string> local_data_home();

// The system's known folders that the daemon installation places files in.
enum class KnownFolder {
    local_app_data,  // here local_data_home()
    startup,         // programs started at logon: here $XDG_CONFIG_HOME/autostart
};

// The known folder's path, or "could not resolve the {label}" when the system names none, or
// "{label} is empty or exceeds its size limit" when its path is empty or 32,768 bytes or more.
std::expected<std::filesystem::path, std::string> known_folder_path(KnownFolder folder,
                                                                    std::string_view label);

}  // namespace tarvo::os
