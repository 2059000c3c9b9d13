// The window's settings file "app_settings.json" in the cache directory, and the small
// Qt-free helpers of the window shell.
#pragma once

#include <filesystem>
#include <string>

#include "corvane_core/json_io.h"

namespace corvane {

inline constexpr const char* DEFAULT_TERM = "Vardek";
// The settings key of the video unlock marker: the fingerprint of the configured video
// password, never the password.
inline constexpr const char* VIDEO_AUTH_SETTING = "video_auth_fingerprint";

std::filesystem::path app_settings_path();
// The settings object; anything unreadable or not an object reads as empty.
json load_app_settings();
// Writes the whole object (atomically: a reader never sees half a file).
void save_app_settings(const json& settings);

// Remaining time: H:MM:SS from one hour on, else MM:SS; negative values give 00:00.
std::string format_eta(double seconds);

}  // namespace corvane
