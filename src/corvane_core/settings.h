// Values that belong to the deployment, not to the program: read from an optional
// deployment.json beside the program, each overridden by its environment variable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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
    // The video password's verifier (see below); never the password itself.
    std::string video_password_fingerprint;
    // Remarks about the settings for standard error (an outdated verifier form).
    std::vector<std::string> notes;
};

// The video password's verifier, as deployment.json keeps it under
// "video_password_fingerprint" (`corvane --make-video-fingerprint` makes one):
//   pbkdf2-sha256$<iterations>$<salt: hex>$<key: 64 hex digits>
// the key being PBKDF2-HMAC-SHA256 of the password's UTF-8 bytes with that salt and
// number of iterations. A random salt makes every verifier different and the iterations
// make each guess slow, so a copy of the file does not give the password away cheaply.
// The older form, 64 hex digits of SHA-256 of "<label>:<password>", is still accepted
// (with a note that it should be replaced).
inline constexpr const char* VIDEO_VERIFIER_SCHEME = "pbkdf2-sha256";
inline constexpr int VIDEO_VERIFIER_ITERATIONS = 600000;
inline constexpr int VIDEO_VERIFIER_MIN_ITERATIONS = 1000;

// The fixed label of the older verifier form.
inline constexpr const char* VIDEO_FINGERPRINT_LABEL = "corvane-video-access-v1";

// The older form: lower-case hex SHA-256 of "<label>:<password>".
std::string video_password_fingerprint(const std::string& password);

// A new verifier of the password with a random salt.
std::string make_video_password_verifier(const std::string& password,
                                         int iterations = VIDEO_VERIFIER_ITERATIONS);

// Whether the text is a verifier of either form (after trimming and lower-casing the old one).
bool is_video_password_verifier(const std::string& text);
bool is_old_video_fingerprint(const std::string& text);

// Whether a video password is configured for this deployment.
bool video_password_configured();

// Whether `password` is the configured video password (empty never is); the comparison
// takes the same time wherever the keys differ.
bool video_password_matches(const std::string& password);

// The unlock marker stored in the user's settings once the password was given: an
// HMAC-SHA256 over the user, the installation and the configured verifier, keyed by a
// secret of this user ("video_unlock.key" in the data directory, mode 0600, made on
// first use). It cannot be read from the deployment, differs between users and
// installations, and no longer matches once the password changes.
std::filesystem::path video_unlock_key_path();
// Makes the key when it is missing; throws corvane::Error when it cannot be written.
std::string video_unlock_marker();
// Never makes the key: without one (or with one others may read) nothing matches.
bool video_unlock_marker_matches(const std::string& stored);

// Overwrites the value of CORVANE_VIDEO_PASSWORD in this process's environment and
// removes the variable; in the block the process started with, which /proc/PID/environ
// shows, the whole "NAME=VALUE" text is overwritten.
void forget_video_password_environment();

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
