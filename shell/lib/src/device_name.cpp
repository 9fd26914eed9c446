#include "device_name.hpp"

#include <cstdlib>
#include <fstream>

namespace tarvo::shell {

namespace {

// The hostname file holds one short line; more than this is not read.
constexpr std::size_t max_hostname_file_bytes = 4096;

std::string trimmed(std::string_view text) {
    constexpr std::string_view spaces = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(spaces) - first + 1));
}

std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string text(max_hostname_file_bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return trimmed(std::string_view(text).substr(0, text.find('\n')));
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string local_device_name(const EnvironmentLookup& environment,
                              const std::filesystem::path& hostname_file) {
    for (const auto* name : {"COMPUTERNAME", "HOSTNAME"}) {
        if (const auto value = environment(name)) {
            if (auto name_text = trimmed(*value); !name_text.empty()) return name_text;
        }
    }
    return first_line(hostname_file);
}

}  // namespace tarvo::shell
