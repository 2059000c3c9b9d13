#include "corvane_core/settings.h"

#include <cstdlib>
#include <mutex>

#include "corvane_core/common.h"
#include "corvane_core/digest.h"
#include "corvane_core/json_io.h"
#include "corvane_core/text.h"

namespace corvane {

namespace {

DeploymentSettings& current() {
    static DeploymentSettings s = finalize_settings(DeploymentSettings{});
    return s;
}

std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

void take(const nlohmann::json& file, const std::filesystem::path& path, const char* key, const char* env,
          std::string& target) {
    if (file.is_object()) {
        auto it = file.find(key);
        if (it != file.end()) {
            // A wrong type would otherwise fall back to the defaults, which point at the
            // real catalogue.
            if (!it->is_string())
                throw Error("Einstellungsdatei " + path.string() + ": der Wert von \"" + key + "\" ist kein Text.");
            target = it->get<std::string>();
        }
    }
    if (env) {
        if (const char* v = std::getenv(env); v && *v) target = v;
    }
}

}  // namespace

std::string video_password_fingerprint(const std::string& password) {
    return sha256_hex(std::string(VIDEO_FINGERPRINT_LABEL) + ":" + password);
}

bool video_password_configured() { return !deployment().video_password_fingerprint.empty(); }

bool video_fingerprint_matches(const std::string& stored) {
    const std::string& configured = deployment().video_password_fingerprint;
    if (configured.empty()) return false;
    // Length first (both are 64 hex digits when well-formed), then every byte.
    unsigned char diff = stored.size() == configured.size() ? 0 : 1;
    for (size_t i = 0; i < configured.size(); ++i)
        diff |= static_cast<unsigned char>((i < stored.size() ? stored[i] : 0) ^ configured[i]);
    return diff == 0;
}

bool video_password_matches(const std::string& password) {
    if (password.empty()) return false;
    return video_fingerprint_matches(video_password_fingerprint(password));
}

std::string netloc_of(const std::string& url) {
    auto scheme_end = url.find("://");
    size_t start = scheme_end == std::string::npos ? (url.rfind("//", 0) == 0 ? 2 : 0) : scheme_end + 3;
    size_t end = url.find_first_of("/?#", start);
    return ascii_lower(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

DeploymentSettings finalize_settings(DeploymentSettings s) {
    s.catalogue_url = strip_trailing_slashes(s.catalogue_url);
    s.station_list_url = strip_trailing_slashes(s.station_list_url);
    if (s.catalogue_domain.empty()) s.catalogue_domain = netloc_of(s.catalogue_url);
    s.catalogue_domain = ascii_lower(s.catalogue_domain);
    if (s.station_list_name.empty()) {
        // Without a station-list site the codes come from the catalogue site.
        std::string host = netloc_of(s.station_list_url.empty() ? s.catalogue_url : s.station_list_url);
        s.station_list_name = host.substr(0, host.find(':'));
    }
    return s;
}

DeploymentSettings load_deployment_settings(const std::filesystem::path& program_dir) {
    DeploymentSettings s;
    const std::filesystem::path path = program_dir / "deployment.json";
    nlohmann::json file = nlohmann::json::object();
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        file = safe_read_json(path, nlohmann::json());
        if (!file.is_object())
            throw Error("Einstellungsdatei " + path.string() + " ist kein gueltiges JSON-Objekt.");
    }
    take(file, path, "catalogue_url", "CORVANE_CATALOGUE_URL", s.catalogue_url);
    take(file, path, "catalogue_domain", "CORVANE_CATALOGUE_DOMAIN", s.catalogue_domain);
    take(file, path, "station_list_url", "CORVANE_STATION_LIST_URL", s.station_list_url);
    take(file, path, "station_list_name", "CORVANE_STATION_LIST_NAME", s.station_list_name);
    take(file, path, "website", "CORVANE_WEBSITE", s.website);
    take(file, path, "contact", "CORVANE_CONTACT", s.contact);
    take(file, path, "copyright", "CORVANE_COPYRIGHT", s.copyright);
    take(file, path, "video_password_fingerprint", nullptr, s.video_password_fingerprint);
    s.video_password_fingerprint = ascii_lower(trim(s.video_password_fingerprint));
    // The environment carries the password itself; keep only its fingerprint in memory.
    if (const char* pw = std::getenv("CORVANE_VIDEO_PASSWORD"); pw && *pw)
        s.video_password_fingerprint = video_password_fingerprint(pw);
    return finalize_settings(s);
}

const DeploymentSettings& deployment() { return current(); }

void set_deployment(const DeploymentSettings& s) { current() = finalize_settings(s); }

std::string start_url() { return deployment().catalogue_url + "/iau/lists/NumberedMPs.html"; }

std::string stations_url() {
    const auto& base = deployment().station_list_url;
    return base.empty() ? std::string() : base + "/stations/";
}

std::string obscodes_url() { return deployment().catalogue_url + "/iau/lists/ObsCodes.html"; }

std::string station_page_url(const std::string& code) {
    const auto& base = deployment().station_list_url;
    return base.empty() ? obscodes_url() : base + "/stations/" + code + ".html";
}

std::string mpc_object_url_template_base() {
    return deployment().catalogue_url + "/db_search/show_object?object_id=";
}

}  // namespace corvane
