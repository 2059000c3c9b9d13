#include "corvane_core/paths.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace corvane {

namespace {

Paths make_paths(const fs::path& base, const fs::path& data) {
    Paths p;
    p.base_dir = base;
    p.data_dir = data;
    p.cache_dir = data / "cache";
    p.pages_dir = p.cache_dir / "pages";
    p.links_path = p.cache_dir / "mpc_links.json";
    p.index_path = p.cache_dir / "mpc_page_cache.json";
    p.search_db_path = p.cache_dir / "mpc_search.sqlite3";
    p.stations_cache_path = p.cache_dir / "stations_cache.json";
    return p;
}

Paths& current() {
    static Paths p = [] {
        fs::path base = program_dir();
        return make_paths(base, default_data_dir(base));
    }();
    return p;
}

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

const Paths& paths() { return current(); }

fs::path program_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::current_path();
    return exe.parent_path();
}

fs::path default_data_dir(const fs::path& base_dir) {
    if (auto dir = env_or_empty("CORVANE_DATA_DIR"); !dir.empty()) return fs::absolute(dir);
#ifdef CORVANE_PACKAGED
#ifdef _WIN32
    std::string local = env_or_empty("LOCALAPPDATA");
    if (local.empty()) local = (fs::path(env_or_empty("USERPROFILE")) / "AppData" / "Local").string();
    return fs::path(local) / "CorvaneSearch";
#else
    std::string xdg = env_or_empty("XDG_DATA_HOME");
    if (xdg.empty()) xdg = (fs::path(env_or_empty("HOME")) / ".local" / "share").string();
    return fs::path(xdg) / "CorvaneSearch";
#endif
#else
    return base_dir;
#endif
}

void set_base_dir(const fs::path& base_dir) { current() = make_paths(base_dir, current().data_dir); }

void set_data_dir(const fs::path& data_dir) { current() = make_paths(current().base_dir, data_dir); }

void init_paths_from_environment() {
    fs::path base = program_dir();
    current() = make_paths(base, default_data_dir(base));
}

}  // namespace corvane
