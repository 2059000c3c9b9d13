/*
 * Loads the deployment's settings, keeps the process-wide copy that the address functions read,
 * and checks the video password and the unlock marker derived from it. load_deployment_settings
 * only returns a value; deployment() shows it after set_deployment, and gives finalized defaults
 * until then. The configured verifier is the shared link: video_password_matches tests a password
 * against it, and the marker functions mix it into an HMAC keyed by a per-user key file.
 * forget_video_password_environment has to run after loading, because loading reads the password
 * from the variable it wipes.
 */
#include "corvane_core/settings.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "corvane_core/common.h"
#include "corvane_core/digest.h"
#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/text.h"

namespace corvane {

namespace {

// Built on first use from the defaults, so deployment() works before any settings were loaded. The
// reference is to the one shared object, which set_deployment assigns to.
DeploymentSettings& current() {
    static DeploymentSettings s = finalize_settings(DeploymentSettings{});
    return s;
}

// The address functions append paths that begin with "/", so a slash left here would be doubled.
std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Later sources win: the default already in target, then the file, then the environment. An empty
// string in the file replaces the default, but an empty variable counts as unset. A null env means
// the value can come from the file only.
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

// Has no salt, so the same password gives the same text at each start; the marker for a password
// from the environment depends on that.
std::string video_password_fingerprint(const std::string& password) {
    return sha256_hex(std::string(VIDEO_FINGERPRINT_LABEL) + ":" + password);
}

namespace {

std::string to_hex(const unsigned char* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // High half first, in lower case, the only case from_hex reads back: byte 0xA5 becomes
        // "a5".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Empty text succeeds with no bytes, and a failure may leave the bytes decoded so far in out, so
// callers must check both the result and the size.
bool from_hex(std::string_view text, std::vector<unsigned char>& out) {
    if (text.size() % 2 != 0) return false;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

struct ParsedVerifier {
    int iterations = 0;
    std::vector<unsigned char> salt, key;
};

// Splits at each '$' and keeps empty parts, so a missing or an extra field changes the count or
// fails its own check. Anything malformed gives nullopt, not an exception.
std::optional<ParsedVerifier> parse_verifier(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dollar = text.find('$', start);
        parts.push_back(text.substr(start, dollar == std::string::npos ? std::string::npos : dollar - start));
        if (dollar == std::string::npos) break;
        start = dollar + 1;
    }
    if (parts.size() != 4 || parts[0] != VIDEO_VERIFIER_SCHEME) return std::nullopt;
    const std::string& count = parts[1];
    // At most nine digits keeps the value within int, so std::stoi below cannot throw.
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    ParsedVerifier v;
    v.iterations = std::stoi(count);
    if (v.iterations < VIDEO_VERIFIER_MIN_ITERATIONS) return std::nullopt;
    // Eight salt bytes are 16 hex digits. The key has to be 32 bytes because that is the length
    // pbkdf2 derives for the comparison.
    if (!from_hex(parts[2], v.salt) || v.salt.size() < 8) return std::nullopt;
    if (!from_hex(parts[3], v.key) || v.key.size() != 32) return std::nullopt;
    return v;
}

std::vector<unsigned char> pbkdf2(const std::string& password, const std::vector<unsigned char>& salt, int iterations) {
    std::vector<unsigned char> key(32);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(key.size()),
                          key.data()) != 1)
        throw Error("Passwortableitung (PBKDF2) fehlgeschlagen.");
    return key;
}

// Sizes are compared first, since CRYPTO_memcmp reads a_size bytes from both sides. Only the
// content comparison is independent of where the bytes differ; unequal lengths return at once.
bool same_bytes(const void* a, size_t a_size, const void* b, size_t b_size) {
    return a_size == b_size && CRYPTO_memcmp(a, b, a_size) == 0;
}

}  // namespace

std::string make_video_password_verifier(const std::string& password, int iterations) {
    if (password.empty()) throw Error("Ein leeres Video-Passwort ist nicht erlaubt.");
    // A smaller count is raised, not refused, because parse_verifier would reject a verifier below
    // the minimum.
    if (iterations < VIDEO_VERIFIER_MIN_ITERATIONS) iterations = VIDEO_VERIFIER_MIN_ITERATIONS;
    std::vector<unsigned char> salt(16);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw Error("Zufallszahlen fuer das Salz sind nicht verfuegbar.");
    const std::vector<unsigned char> key = pbkdf2(password, salt, iterations);
    // Must stay in step with parse_verifier: four parts joined by '$', here with 32 hex digits of
    // salt and 64 of key.
    return std::string(VIDEO_VERIFIER_SCHEME) + "$" + std::to_string(iterations) + "$" +
           to_hex(salt.data(), salt.size()) + "$" + to_hex(key.data(), key.size());
}

bool is_old_video_fingerprint(const std::string& text) {
    // The two forms cannot be confused, as the newer one contains '$', which is no hex digit.
    // Upper-case digits do not match, so the text has to be lower-cased beforehand.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool is_video_password_verifier(const std::string& text) {
    return is_old_video_fingerprint(text) || parse_verifier(text).has_value();
}

bool video_password_configured() { return !deployment().video_password_fingerprint.empty(); }

// The form of the configured text selects the derivation. With nothing configured, the empty text
// is neither form and the result is false.
bool video_password_matches(const std::string& password) {
    if (password.empty()) return false;
    const std::string& configured = deployment().video_password_fingerprint;
    if (is_old_video_fingerprint(configured)) {
        const std::string given = video_password_fingerprint(password);
        return same_bytes(given.data(), given.size(), configured.data(), configured.size());
    }
    const std::optional<ParsedVerifier> v = parse_verifier(configured);
    if (!v) return false;
    // Salt and iteration count come from the stored verifier, so verifiers made with another count
    // than today's default keep working.
    const std::vector<unsigned char> key = pbkdf2(password, v->salt, v->iterations);
    return same_bytes(key.data(), key.size(), v->key.data(), v->key.size());
}

// ---- the unlock marker ------------------------------------------------------------

std::filesystem::path video_unlock_key_path() { return paths().data_dir / "video_unlock.key"; }

namespace {

// The key of this user, or none when the file is missing or not trustworthy: not a
// regular file of this user, readable by others, or not 32 bytes in hex.
std::optional<std::vector<unsigned char>> read_unlock_key(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. The checks below use the
    // open descriptor, so they apply to the very file that is read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    char buffer[129];
    ssize_t n = -1;
    // The mask 077 covers all group and other bits: mode 0640 leaves 040 and the key is not read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    // n stays -1 when a check fails, so refused files, read errors and texts shorter than 64 hex
    // digits all end here.
    if (n < 64) return std::nullopt;
    std::string text(buffer, static_cast<size_t>(n));
    // Removes the newline that make_unlock_key writes after the digits; from_hex would reject it.
    text = trim(text);
    std::vector<unsigned char> key;
    if (!from_hex(text, key) || key.size() != 32) return std::nullopt;
    return key;
}

std::vector<unsigned char> make_unlock_key(const std::filesystem::path& file) {
    std::error_code ec;
    // The error code is not looked at here: if the directory is missing, opening the temporary
    // file fails and throws.
    std::filesystem::create_directories(file.parent_path(), ec);
    std::vector<unsigned char> key(32);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw Error("Zufallszahlen fuer den Freischaltschluessel sind nicht verfuegbar.");
    const std::string text = to_hex(key.data(), key.size()) + "\n";
    // The process id keeps two instances from sharing a temporary file. A leftover of that name is
    // unlinked first, since O_EXCL fails on an existing file.
    const std::filesystem::path temp = file.string() + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw Error("Freischaltschluessel kann nicht angelegt werden: " + temp.string() + ": " + std::strerror(errno));
    // The mode given to open is reduced by the umask, so fchmod sets 0600 exactly. The content is
    // written and flushed before the file gets its final name.
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // Saved at once, because close and unlink may change errno before the message is built.
    const int e = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        throw Error("Freischaltschluessel kann nicht geschrieben werden: " + temp.string() + ": " + std::strerror(e));
    }
    // Another instance may have made one meanwhile: a sound one is kept, so markers it
    // stored stay valid.
    if (::link(temp.c_str(), file.c_str()) == 0) {
        ::unlink(temp.c_str());
        return key;
    }
    // link does not replace an existing file, so reaching this point usually means one is there.
    // If read_unlock_key accepts it, its key is returned and the new one dropped.
    if (auto existing = read_unlock_key(file)) {
        ::unlink(temp.c_str());
        return *existing;
    }
    // Unlike link, rename replaces the target, so a key file that read_unlock_key refuses gives
    // way to the new one. Markers made with an older key stop matching.
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int re = errno;
        ::unlink(temp.c_str());
        throw Error("Freischaltschluessel kann nicht abgelegt werden: " + file.string() + ": " + std::strerror(re));
    }
    return key;
}

// Marker creation and checking both come through here, so any change to the message text
// invalidates the markers already stored. The configured verifier is part of it: a new verifier
// invalidates them too, even for the same password, as its salt differs.
std::string marker_with(const std::vector<unsigned char>& key) {
    const std::string& configured = deployment().video_password_fingerprint;
    std::string user = std::to_string(::geteuid());
    // Gives "1000:name", or just "1000" when the user database has no entry.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) user += ":" + std::string(pw->pw_name);
    std::error_code ec;
    // Resolving links and dots lets different spellings of one directory give the same marker. On
    // an error the path is used as it stands.
    std::filesystem::path installation = std::filesystem::weakly_canonical(paths().base_dir, ec);
    if (ec) installation = paths().base_dir;
    const std::string message =
        "corvane-video-unlock-v2\n" + user + "\n" + installation.string() + "\n" + configured;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &size))
        throw Error("Freischaltmerkmal kann nicht berechnet werden (HMAC).");
    // HMAC sets size to 32 for SHA-256, so 64 hex digits follow the prefix.
    return "hmac-sha256:" + to_hex(mac, size);
}

}  // namespace

std::string video_unlock_marker() {
    if (!video_password_configured()) throw Error("Kein Video-Passwort eingerichtet.");
    const std::filesystem::path file = video_unlock_key_path();
    std::optional<std::vector<unsigned char>> key = read_unlock_key(file);
    // A sound key is reused, which keeps markers handed out earlier valid; only without one is a
    // new key made.
    return marker_with(key ? *key : make_unlock_key(file));
}

bool video_unlock_marker_matches(const std::string& stored) {
    if (!video_password_configured() || stored.empty()) return false;
    const std::optional<std::vector<unsigned char>> key = read_unlock_key(video_unlock_key_path());
    // A key made now could not match a marker stored earlier, so a missing key simply means no
    // match.
    if (!key) return false;
    const std::string expected = marker_with(*key);
    return same_bytes(stored.data(), stored.size(), expected.data(), expected.size());
}

// ---- the password in the environment --------------------------------------------

void forget_video_password_environment() {
    static const char NAME[] = "CORVANE_VIDEO_PASSWORD=";
    // Leaves out the terminating NUL but keeps the '=', so a variable whose name merely starts the
    // same way is not touched.
    const size_t name_size = sizeof NAME - 1;
    auto wipe_entries = [&](char* begin, char* end) {
        // Entries are NUL-terminated texts one after the other.
        for (char* p = begin; p < end;) {
            const size_t left = static_cast<size_t>(end - p);
            // Bounded by the rest of the block, so a last entry without a NUL is not read past the
            // end.
            const size_t len = strnlen(p, left);
            // The whole "NAME=VALUE" text: NULs after a visible name would count the
            // password's characters.
            if (len >= name_size && std::memcmp(p, NAME, name_size) == 0) std::memset(p, 0, len);
            // Steps over the text and its NUL; len was taken before the wipe. An already zeroed
            // value just looks like a run of empty entries, each advancing p by one.
            p += len + 1;
        }
    };
    // Zeroes the text getenv points to. If that lies in the starting block, "NAME=" remains there
    // with exactly name_size characters, which is why wipe_entries accepts equality and clears the
    // name as well.
    if (char* value = std::getenv("CORVANE_VIDEO_PASSWORD")) std::memset(value, 0, std::strlen(value));
    // Off the list first: once its name is wiped as well, unsetenv could no longer find it.
    ::unsetenv("CORVANE_VIDEO_PASSWORD");
    // The block the process started with (fields 50 and 51 of /proc/self/stat): the
    // variable may have been set anew elsewhere, but that block is what others can read.
    std::ifstream in("/proc/self/stat");
    std::string text;
    if (std::getline(in, text)) {
        // Field 2 is the program name in parentheses and may itself contain blanks or ')', so
        // counting starts after the last one.
        const size_t close = text.rfind(')');
        if (close != std::string::npos) {
            std::istringstream fields(text.substr(close + 1));
            std::string field;
            unsigned long long env_start = 0, env_end = 0;
            // The first field after the name is number 3.
            for (int k = 3; fields >> field; ++k) {
                if (k == 50) env_start = std::strtoull(field.c_str(), nullptr, 10);
                if (k == 51) {
                    env_end = std::strtoull(field.c_str(), nullptr, 10);
                    break;
                }
            }
            // A field that is missing or unreadable leaves 0, and the block is then left alone.
            if (env_start && env_end > env_start)
                wipe_entries(reinterpret_cast<char*>(env_start), reinterpret_cast<char*>(env_end));
        }
    }
}

std::string netloc_of(const std::string& url) {
    auto scheme_end = url.find("://");
    // The host begins after "://", after a leading "//", or at the start of the text when there is
    // neither. "HOST:8080/x" gives "host:8080".
    size_t start = scheme_end == std::string::npos ? (url.rfind("//", 0) == 0 ? 2 : 0) : scheme_end + 3;
    size_t end = url.find_first_of("/?#", start);
    return ascii_lower(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// Running it again on its own result changes nothing, which matters because settings pass through
// it on loading and again in set_deployment. Derived fields are filled only when empty: changing
// catalogue_url in a finalized copy keeps the old catalogue_domain unless that is cleared.
DeploymentSettings finalize_settings(DeploymentSettings s) {
    s.catalogue_url = strip_trailing_slashes(s.catalogue_url);
    s.station_list_url = strip_trailing_slashes(s.station_list_url);
    if (s.catalogue_domain.empty()) s.catalogue_domain = netloc_of(s.catalogue_url);
    s.catalogue_domain = ascii_lower(s.catalogue_domain);
    if (s.station_list_name.empty()) {
        // Without a station-list site the codes come from the catalogue site.
        std::string host = netloc_of(s.station_list_url.empty() ? s.catalogue_url : s.station_list_url);
        // Drops the port, which catalogue_domain keeps: "host:8080" becomes "host". Without a
        // colon find gives npos and the whole host is taken.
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
        // The fallback is a JSON null, not an empty object, so it fails the check below instead of
        // passing for a file without entries.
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
    // No variable is named here because CORVANE_VIDEO_PASSWORD holds the password, not a verifier,
    // and is handled further down.
    take(file, path, "video_password_fingerprint", nullptr, s.video_password_fingerprint);
    s.video_password_fingerprint = trim(s.video_password_fingerprint);
    if (!s.video_password_fingerprint.empty()) {
        // Lets hex digits be written in upper case in the file; both form checks know lower case
        // only.
        s.video_password_fingerprint = ascii_lower(s.video_password_fingerprint);
        if (is_old_video_fingerprint(s.video_password_fingerprint)) {
            // The older form only adds a note and loading goes on, whereas an unknown form stops
            // it.
            s.notes.push_back("Hinweis: \"video_password_fingerprint\" in " + path.string() +
                              " hat die alte ungesalzene Form (SHA-256); bitte durch einen Wert von "
                              "\"corvane --make-video-fingerprint\" ersetzen.");
        } else if (!is_video_password_verifier(s.video_password_fingerprint)) {
            // Thrown even if CORVANE_VIDEO_PASSWORD is set, since that variable is looked at only
            // afterwards and then replaces the file's value.
            throw Error("Einstellungsdatei " + path.string() +
                        ": \"video_password_fingerprint\" hat keine bekannte Form (erwartet: pbkdf2-sha256$...).");
        }
    }
    // The environment carries the password itself; only a verifier of it stays in
    // memory (the older form: it never leaves the process, and it is the same at every
    // start, so stored unlock markers keep matching).
    if (const char* pw = std::getenv("CORVANE_VIDEO_PASSWORD"); pw && *pw)
        s.video_password_fingerprint = video_password_fingerprint(pw);
    return finalize_settings(s);
}

const DeploymentSettings& deployment() { return current(); }

// finalize_settings works on a copy, so passing deployment() itself is fine. References obtained
// earlier from deployment() show the new values.
void set_deployment(const DeploymentSettings& s) { current() = finalize_settings(s); }

std::string start_url() { return deployment().catalogue_url + "/iau/lists/NumberedMPs.html"; }

std::string stations_url() {
    const auto& base = deployment().station_list_url;
    return base.empty() ? std::string() : base + "/stations/";
}

std::string obscodes_url() { return deployment().catalogue_url + "/iau/lists/ObsCodes.html"; }

std::string station_page_url(const std::string& code) {
    const auto& base = deployment().station_list_url;
    // The fallback is the full list of codes, so the code does not appear in that address.
    // Otherwise it is inserted unchanged: "024" ends in "/stations/024.html".
    return base.empty() ? obscodes_url() : base + "/stations/" + code + ".html";
}

std::string mpc_object_url_template_base() {
    return deployment().catalogue_url + "/db_search/show_object?object_id=";
}

}  // namespace corvane
