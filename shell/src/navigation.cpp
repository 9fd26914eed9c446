#include "navigation.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace tarvo::shell {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::string app_origin_url() { return std::string(kAppOrigin) + "/"; }

bool is_allowed_navigation(std::string_view url) {
    if (url == "about:blank") return true;
    if (lower(url.substr(0, 5)) == "blob:") {
        std::string_view inner = url.substr(5);
        if (lower(inner.substr(0, 5)) == "blob:") return false;
        return is_allowed_navigation(inner);
    }
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    const auto& u = *parsed;
    if (lower(u.scheme()) != kAppScheme) return false;
    if (u.has_userinfo() || u.has_port()) return false;
    return lower(u.encoded_host()) == "localhost";
}

bool is_plugin_pane_origin(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    std::string scheme = lower(parsed->scheme());
    if (scheme == kPluginScheme) return true;
    if (scheme != "http" && scheme != "https") return false;
    return lower(parsed->encoded_host()) == "tarvo-plugin.localhost";
}

void on_main_page_load(appshell::App&, const appshell::WindowRef&, const std::string&, const std::string&) {
    // The navigation trace and the administrator document script hook in here.
}

void refuse_new_window(const std::string&) {}

}  // namespace tarvo::shell
