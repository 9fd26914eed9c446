/*
 * Reads one key of a command's JSON arguments as text, boolean or unsigned integer, converting
 * nothing between kinds, and answers the value or a refusal naming key and command; a small helper
 * gives the host name from the environment.
 */
#pragma once
// Reading command arguments by key. (Interim: replaced by the shared argument reader.)
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarvo::shell {

template <typename T>
std::expected<T, std::string> read_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
    auto prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    // Must come before the indexing below, which is undefined for a key that a const object lacks.
    if (!args.is_object() || !args.contains(key)) {
        return std::unexpected(prefix + "command " + std::string(command) + " missing required key " +
                               std::string(key));
    }
    const auto& v = args[std::string(key)];
    if constexpr (std::is_same_v<T, std::string>) {
        if (v.is_string()) return v.get<std::string>();
        return std::unexpected(prefix + "invalid type: " + std::string(v.type_name()) + ", expected a string");
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.is_boolean()) return v.get<bool>();
        return std::unexpected(prefix + "invalid type: " + std::string(v.type_name()) + ", expected a boolean");
    } else {
        // The range is checked at 64 bits before narrowing: for a 16-bit T, 65536 is refused,
        // where conversion alone would give 0.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<T>::max()) return v.get<T>();
        return std::unexpected(prefix + "invalid value: " + v.dump() + ", expected an unsigned integer");
    }
}

inline std::string local_device_name() {
    const char* name = std::getenv("HOSTNAME");
    // getenv answers null for an unset variable, and a std::string must not be built from null.
    return name != nullptr ? name : "";
}

}  // namespace tarvo::shell
