/*
 * Looks up one key in a call's arguments, passes its value to the reader for the requested type,
 * and wraps any refusal in a common text that names the key and the command. The readers supply
 * only the detail and know nothing of the command. Supporting a new type takes three matching
 * changes: the CommandArgType concept, a branch in convert and an instantiation at the end.
 */
#include "command_args.hpp"

#include "json_reader.hpp"

namespace tarvo::shell {

namespace {

// The conditions exclude each other, so exactly one return is compiled for a supported type. A
// type added to the concept without a branch here would leave the function with no return.
template <class T>
std::expected<T, std::string> convert(const nlohmann::json& value) {
    if constexpr (std::same_as<T, std::string>) return read_json_string(value);
    if constexpr (std::same_as<T, bool>) return read_json_bool(value);
    if constexpr (std::same_as<T, std::uint16_t>) return read_json_u16(value);
    if constexpr (std::same_as<T, std::uint32_t>) return read_json_u32(value);
    if constexpr (std::same_as<T, ToastTarget>) return read_toast_target(value);
    if constexpr (std::same_as<T, SetupArgs>) return read_setup_args(value);
    if constexpr (std::same_as<T, std::vector<BundleFile>>) return read_bundle_files(value);
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += command;
    out += "`: ";
    out += detail;
    return out;
}

template <CommandArgType T>
std::expected<T, std::string> read_arg(const nlohmann::json& args, std::string_view command,
                                       std::string_view key) {
    const auto found = args.is_object() ? args.find(key) : args.end();
    // Arguments that are null, an array or a plain value are treated just like an object without
    // the key.
    if (!args.is_object() || found == args.end()) {
        // For key "tab" and command "open" the full text is: invalid args `tab` for command
        // `open`: command open missing required key tab.
        return std::unexpected(invalid_args_text(
            key, command,
            "command " + std::string(command) + " missing required key " + std::string(key)));
    }
    // A key that is present with a null value is not missing; it reaches the type's reader, which
    // decides.
    auto value = convert<T>(*found);
    if (!value) return std::unexpected(invalid_args_text(key, command, value.error()));
    return value;
}

// The template body is visible only in this source file. A type without a line here compiles at
// the caller but fails to link.
template std::expected<std::string, std::string> read_arg(const nlohmann::json&, std::string_view,
                                                          std::string_view);
template std::expected<bool, std::string> read_arg(const nlohmann::json&, std::string_view,
                                                   std::string_view);
template std::expected<std::uint16_t, std::string> read_arg(const nlohmann::json&, std::string_view,
                                                            std::string_view);
template std::expected<std::uint32_t, std::string> read_arg(const nlohmann::json&, std::string_view,
                                                            std::string_view);
template std::expected<ToastTarget, std::string> read_arg(const nlohmann::json&, std::string_view,
                                                          std::string_view);
template std::expected<SetupArgs, std::string> read_arg(const nlohmann::json&, std::string_view,
                                                        std::string_view);
template std::expected<std::vector<BundleFile>, std::string> read_arg(const nlohmann::json&,
                                                                      std::string_view,
                                                                      std::string_view);

}  // namespace tarvo::shell
