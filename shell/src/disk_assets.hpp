#pragma once
// Serves the built front end from a folder on disk.
#include <filesystem>

#include "appshell/app.hpp"

namespace tarvo::shell {

appshell::SchemeResponse serve_from_folder(const std::filesystem::path& root, const std::string& path);

}  // namespace tarvo::shell
