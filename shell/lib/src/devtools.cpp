#include "devtools.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "os/folders.hpp"
#include "os/own_files.hpp"

namespace tarvo::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view app_identifier = "app.mube.tarvo";
// A preference file holds one short object; a larger file counts as unreadable.
constexpr std::uintmax_t max_devtools_file_bytes = 1 << 20;

// Follows the SAX events of one document: the top value must be an object whose member
// `enabled` occurs exactly once, with a boolean value; anything else stops the read.
class DevtoolsPrefReader {
public:
    std::optional<bool> enabled;

    bool null() { return value(false); }
    bool boolean(bool v) {
        if (!value(true)) return false;
        if (at_enabled_) enabled = v;
        at_enabled_ = false;
        return true;
    }
    bool number_integer(json::number_integer_t) { return value(false); }
    bool number_unsigned(json::number_unsigned_t) { return value(false); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(false); }
    bool string(json::string_t&) { return value(false); }
    bool binary(json::binary_t&) { return value(false); }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return depth_ > 0 && open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name) {
        if (depth_ != 1 || name != "enabled") return true;
        if (seen_enabled_) return false;
        seen_enabled_ = at_enabled_ = true;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    // A value begins: outside the object none may stand, and `enabled` takes only a boolean.
    bool value(bool is_boolean) {
        if (depth_ == 0) return false;
        return !(depth_ == 1 && at_enabled_ && !is_boolean);
    }
    bool open() {
        if (!value(false) && depth_ != 0) return false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool seen_enabled_ = false;
    bool at_enabled_ = false;
};

std::optional<std::string> read_small_file(const fs::path& file) {
    auto read = os::read_own_file(file, max_devtools_file_bytes);
    if (read.status != os::OwnFileStatus::ok) return std::nullopt;
    return std::move(read.bytes);
}

std::string system_error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::expected<fs::path, std::string> configuration_folder() {
    auto home = os::config_home();
    if (!home) return std::unexpected(home.error());
    return *home / app_identifier;
}

std::optional<bool> parse_devtools_pref(std::string_view text) {
    // The JSON reader would skip a byte-order mark; only white space may precede the object.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    DevtoolsPrefReader reader;
    const bool whole = json::sax_parse(text, &reader, json::input_format_t::json, true);
    if (!whole) return std::nullopt;
    return reader.enabled;
}

bool read_devtools_flag(const fs::path& folder) {
    const auto text = read_small_file(folder / devtools_file_name);
    if (!text) return true;
    return parse_devtools_pref(*text).value_or(true);
}

bool read_devtools_flag() {
    const auto folder = configuration_folder();
    return folder ? read_devtools_flag(*folder) : true;
}

std::expected<void, std::string> save_devtools_preference(const fs::path& folder, bool enabled) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected("could not create the configuration folder " + folder.string() +
                               ": " + system_error_text(ec));
    }
    static std::atomic<unsigned> sibling_counter{0};
    const auto target = folder / devtools_file_name;
    auto sibling = target;
    sibling += "." + std::to_string(::getpid()) + "-" + std::to_string(++sibling_counter) + ".tmp";
    const std::string content = enabled ? R"({"enabled":true})" : R"({"enabled":false})";
    const auto failed = [&](const std::string& error) -> std::expected<void, std::string> {
        std::error_code ignored;
        fs::remove(sibling, ignored);
        return std::unexpected("could not write " + target.string() + ": " + error);
    };
    // The sibling is made new, written whole and flushed to the disk before it takes the name,
    // so a crash leaves the old file or the new one, never a torn one.
    const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected("could not write " + target.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    while (written < content.size()) {
        const auto n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string error = std::strerror(n < 0 ? errno : EIO);
            ::close(fd);
            return failed(error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const std::string error = std::strerror(errno);
        ::close(fd);
        return failed(error);
    }
    if (::close(fd) != 0) return failed(std::strerror(errno));
    fs::rename(sibling, target, ec);
    if (ec) return failed(system_error_text(ec));
    // The rename itself is made durable through the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::expected<void, std::string> set_devtools_enabled(DevtoolsFlag* flag, bool enabled,
                                                      const DevtoolsStep& save,
                                                      const DevtoolsStep& apply_to_web_view) {
    // The running window obeys at once, whatever happens to the file.
    if (flag != nullptr) flag->set(enabled);
    const auto saved = save(enabled);
    const auto applied = apply_to_web_view(enabled);
    if (!saved) return saved;
    return applied;
}

std::expected<void, std::string> save_devtools_preference(bool enabled) {
    auto folder = configuration_folder();
    if (!folder) {
        return std::unexpected("could not resolve the configuration folder: " + folder.error());
    }
    return save_devtools_preference(*folder, enabled);
}

}  // namespace tarvo::shell
