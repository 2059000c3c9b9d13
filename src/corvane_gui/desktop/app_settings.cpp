/*
 * Keeps the window's settings as one JSON object in the cache directory, read and written through
 * the same path function, and formats remaining times.
 */
#include "corvane_gui/desktop/app_settings.h"

#include <cmath>

#include <fmt/format.h>

#include "corvane_core/paths.h"

namespace corvane {

std::filesystem::path app_settings_path() { return paths().cache_dir / "app_settings.json"; }

json load_app_settings() {
    json value = safe_read_json(app_settings_path(), json::object());
    return value.is_object() ? value : json::object();
}

void save_app_settings(const json& settings) { write_json(app_settings_path(), settings); }

std::string format_eta(double seconds) {
    // NaN and infinity count as zero, as casting them is undefined. Fractions are cut: 3725.9
    // gives 1:02:05.
    long long total = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    const long long hours = total / 3600, minutes = total % 3600 / 60, secs = total % 60;
    if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
    return fmt::format("{:02}:{:02}", minutes, secs);
}

}  // namespace corvane
