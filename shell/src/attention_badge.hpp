#pragma once
// The attention badge: the count of sessions that wait for the person, shown on the
// application's launcher entry (nothing for zero, 1 to 9, or nine-plus). The ten badge images
// are built into the executable for a desktop with a taskbar overlay icon.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "appshell/app.hpp"

namespace tarvo::shell {

inline constexpr std::size_t kBadgeImageSide = 32;
inline constexpr std::size_t kBadgeImageBytes = kBadgeImageSide * kBadgeImageSide * 4;

// The badge image for `count`: none for 0, the numeral for 1 to 9, nine-plus from 10 on.
// 32 x 32 pixels of straight-alpha RGBA, rows from top to bottom. Any thread.
std::optional<std::span<const std::uint8_t, kBadgeImageBytes>> badge_image(std::uint32_t count);

// The launcher entry's address for the application, "application://<app id>.desktop".
std::string launcher_app_uri(const std::string& app_id);

// Shows `count` for the calling window: sends the launcher entry update on the session bus
// (count and whether it is visible). A desktop without a session bus or without a launcher
// that listens changes nothing and is no failure. Fails when the window is gone. Main thread.
std::expected<void, std::string> set_attention_badge(appshell::App& app,
                                                     const appshell::WindowRef& window,
                                                     std::uint32_t count);

}  // namespace tarvo::shell
