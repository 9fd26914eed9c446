#pragma once
// The argument reader of page commands: takes one argument from the call's JSON arguments
// object by its key and converts it to the parameter's type. Pure; any thread.
#include <concepts>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "command_records.hpp"

namespace tarvo::shell {

// "invalid args `<key>` for command `<command>`: <detail>"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);

template <class T>
concept CommandArgType =
    std::same_as<T, std::string> || std::same_as<T, bool> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, ToastTarget> || std::same_as<T, SetupArgs> ||
    std::same_as<T, std::vector<BundleFile>>;

// Reads `args[key]` as a T for `command`. A missing key (or arguments that are not an object)
// gives the missing-key text; a value of the wrong type or range gives the reader's message.
// The failure is the command's rejection text.
template <CommandArgType T>
std::expected<T, std::string> read_arg(const nlohmann::json& args, std::string_view command,
                                       std::string_view key);

}  // namespace tarvo::shell
