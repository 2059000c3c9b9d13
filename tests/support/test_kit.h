// What many tests need: a scratch directory of their own, the process-wide settings put
// back after the test, and the lines and page addresses of small hand-made catalogues.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "corvane_core/http.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"

namespace corvane::testsupport {

// A fresh, empty directory below the system's temporary folder, named after `label`, the
// process and a counter; removed with everything in it (read-only folders included) when
// the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& label);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    operator const std::filesystem::path&() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

// Saves the settings tests change for the whole process (base and data directory,
// deployment settings, transfer limits) and puts them back when it goes, together with
// the real retry sleep and empty station caches.
class SettingsGuard {
public:
    SettingsGuard();
    ~SettingsGuard();
    SettingsGuard(const SettingsGuard&) = delete;
    SettingsGuard& operator=(const SettingsGuard&) = delete;

    const TransferLimits& saved_limits() const { return limits_; }

private:
    Paths paths_;
    DeploymentSettings deployment_;
    TransferLimits limits_;
};

// Saves one environment variable and puts it back (or unsets it again) when it goes.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(std::string name);
    ~EnvironmentGuard();
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

    const std::string& saved() const { return value_; }  // empty when it was unset

private:
    std::string name_, value_;
    bool was_set_ = false;
};

// The catalogue and station-list sites the hand-made catalogues name (nothing answers there).
inline constexpr const char* TEST_CATALOGUE_URL = "https://mpc.example";
inline constexpr const char* TEST_STATIONS_URL = "https://stations.example";

// The address of a list page of the test catalogue ("NumberedMPs000001.html").
std::string page_url(const std::string& file);

// One list line in the catalogue's column layout: the name field is 20 characters wide
// (counted in characters, not bytes) and begins one blank after the closing parenthesis;
// columns are apart by two or more blanks.
std::string list_line(long long number, const std::string& name, const std::string& designation,
                      const std::string& date, const std::string& station, const std::string& discoverer);

// A list page holding the lines.
std::string page_html(const std::vector<std::string>& lines);

}  // namespace corvane::testsupport
