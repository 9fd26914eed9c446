#include "device_name.hpp"

#include <cstdlib>
#include <fstream>

#include "text.hpp"

namespace tarvo::shell {

namespace {

// The hostname file holds one short line; more than this is not read.
constexpr std::size_t max_hostname_file_bytes = 4096;

// The text without Unicode white space at either end; none when it is not valid UTF-8,
// since a name that is not text cannot be sent to a host or shown.
std::optional<std::string> trimmed_text(std::string_view text) {
    if (!conn::decode_utf8(text)) return std::nullopt;
    return std::string(conn::trim_unicode(text));
}

// The first line of the file (up to the first line feed, a carriage return before it
// dropped by the trim), trimmed; empty when it is absent, unreadable or not text.
std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string text(max_hostname_file_bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return trimmed_text(std::string_view(text).substr(0, text.find('\n'))).value_or("");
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
            if (auto text = trimmed_text(*value); text && !text->empty()) return *text;
        }
    }
    return first_line(hostname_file);
}

}  // namespace tarvo::shell
