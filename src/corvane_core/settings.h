// Values that belong to the deployment, not to the program: read from an optional
// deployment.json beside the program, each overridden by its environment variable.
#pragma once

#include <filesystem>
#include <string>

namespace corvane {

inline constexpr const char* DEFAULT_CATALOGUE_URL = "https://www.minorplanetcenter.net";

struct DeploymentSettings {
    std::string catalogue_url = DEFAULT_CATALOGUE_URL;  // base address, no trailing slash
    std::string catalogue_domain;                       // host[:port] of catalogue_url
    std::string station_list_url;                       // empty: the catalogue site's own list is used
    std::string station_list_name;                      // host of the station-list source by default
    std::string website = "https://corvane.example/search";
    std::string contact = "corvane-search@corvane.example";
    std::string copyright = "(c) Corvane Search";
    std::string video_password_fingerprint;  // SHA-256 hex; never the password itself
};

// The fixed label of the video password's fingerprint. Stored unlock markers depend on
// it: it must never change.
inline constexpr const char* VIDEO_FINGERPRINT_LABEL = "corvane-video-access-v1";

// Lower-case hex SHA-256 of "<label>:<password>"; the only form in which the password
// is kept, compared or stored.
std::string video_password_fingerprint(const std::string& password);

// Whether a video password is configured for this deployment.
bool video_password_configured();

// Whether `password` is the configured video password (empty never is).
bool video_password_matches(const std::string& password);

// Whether a stored fingerprint is the one of the configured password; the comparison
// takes the same time wherever the texts differ.
bool video_fingerprint_matches(const std::string& stored);

// Network location (host, with ":port" when present) of an address, lower-cased.
std::string netloc_of(const std::string& url);

// Fills derived defaults (domain, station-list name) and strips trailing slashes.
DeploymentSettings finalize_settings(DeploymentSettings s);

// Reads deployment.json in program_dir (when present) and the environment.
DeploymentSettings load_deployment_settings(const std::filesystem::path& program_dir);

const DeploymentSettings& deployment();
void set_deployment(const DeploymentSettings& s);

// Addresses derived from the settings.
std::string start_url();                       // catalogue base + "/iau/lists/NumberedMPs.html"
std::string stations_url();                    // station-list base + "/stations/", empty when unset
std::string obscodes_url();                    // catalogue base + "/iau/lists/ObsCodes.html"
// A code's page on the station-list site; without one, the catalogue site's list page.
std::string station_page_url(const std::string& code);
std::string mpc_object_url_template_base();    // catalogue base + "/db_search/show_object?object_id="

}  // namespace corvane
