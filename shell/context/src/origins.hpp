#pragma once
// The two origins the client's pages live on. The app's own page is served on the first,
// plugin and artifact panes on the second.
#include <string_view>

namespace tarvo::shell {

inline constexpr std::string_view kAppOrigin = "tarvo://localhost";
inline constexpr std::string_view kPluginOrigin = "tarvo-plugin://localhost";

}  // namespace tarvo::shell
