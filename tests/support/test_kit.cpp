/*
 * Gives tests their own folders, puts process-wide state back after them and builds catalogue
 * text. The two guards work by scope: the constructor reads the current state and the destructor
 * writes it back, so a guard must exist before the test changes anything. The text helpers hold no
 * state; lines from list_line go into page_html to form a page.
 */
#include "support/test_kit.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "corvane_core/stations.h"

namespace corvane::testsupport {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& label) {
    static std::atomic<int> counter{0};
    // The process id keeps test programs running side by side apart, the counter keeps equal
    // labels apart within one process.
    path_ = fs::temp_directory_path() /
            ("corvane-" + label + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    if (fs::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    // A test may have left folders without write or search permission.
    ec.clear();
    // A folder is entered only on the increment, so the rights added in the body open it first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

SettingsGuard::SettingsGuard() : paths_(paths()), deployment_(deployment()), limits_(transfer_limits()) {}

SettingsGuard::~SettingsGuard() {
    set_retry_sleep({});
    set_transfer_limits(limits_);
    set_deployment(deployment_);
    set_base_dir(paths_.base_dir);
    set_data_dir(paths_.data_dir);
    reset_station_caches();
}

EnvironmentGuard::EnvironmentGuard(std::string name) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) {
        // Copied, since a later setenv may invalidate getenv's pointer; was_set_ tells an empty
        // variable from an unset one.
        value_ = v;
        was_set_ = true;
    }
}

EnvironmentGuard::~EnvironmentGuard() {
    if (was_set_)
        ::setenv(name_.c_str(), value_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string page_url(const std::string& file) { return std::string(TEST_CATALOGUE_URL) + "/iau/lists/" + file; }

std::string list_line(long long number, const std::string& name, const std::string& designation,
                      const std::string& date, const std::string& station, const std::string& discoverer) {
    std::string name_field = name;
    size_t chars = 0;
    // Skips UTF-8 continuation bytes (10xxxxxx): "Ondřejov" has 9 bytes but 8 characters, so it
    // gets 12 blanks.
    for (unsigned char c : name) chars += (c & 0xC0) != 0x80;
    if (chars < 20) name_field.append(20 - chars, ' ');
    return "    (" + std::to_string(number) + ") " + name_field + " " + designation + "  " + date + "   " + station +
           "  " + discoverer;
}

std::string page_html(const std::vector<std::string>& lines) {
    std::string body;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) body += "\n";
        body += lines[i];
    }
    return "<html><body><pre>" + body + "</pre></body></html>";
}

}  // namespace corvane::testsupport
