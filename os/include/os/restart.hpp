#pragma once
// Starting the client again: the executable it runs from, and a new process of it. Any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::os {

// The file this process was started from, as it now stands at that path (an update may have put
// a new file there). An error text when there is none, or it is no executable file.
std::expected<std::filesystem::path, std::string> current_executable();

// Starts `executable` with `args` (without the program name) as a process of its own, with this
// process's environment, standard streams and working folder, and none of its other open files,
// so that nothing this process listens on or is connected to outlives it. Does not wait for it;
// answers its process id.
std::expected<int, std::string> start_process(const std::filesystem::path& executable,
                                              const std::vector<std::string>& args);

}  // namespace tarvo::os
