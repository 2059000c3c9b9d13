/*
 * Derives the program's locations from two roots, the folder of its own files and the data folder,
 * and keeps them in one process-wide object. The first access finds the executable, tells from its
 * folder whether it is installed, and picks the data folder from that and the environment. The
 * setters rebuild the whole object, so derived paths always match their roots. They replace it
 * without a lock, so call them before other threads use paths().
 */
#include "corvane_core/paths.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unistd.h>

#include "corvane_core/common.h"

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

// An unset variable and one set to nothing look alike to callers, so an empty override falls
// through to the next choice.
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The installation prefix of an installed program (PREFIX/bin/corvane, or the desktop
// program in PREFIX/lib/corvane-search) whose files are in PREFIX/share/corvane-search;
// empty for a build of the repository.
fs::path installed_prefix(const fs::path& exe_dir) {
    fs::path prefix;
    if (exe_dir.filename() == "bin") {
        prefix = exe_dir.parent_path();
    } else if (exe_dir.parent_path().parent_path() / INSTALLED_PROGRAM_SUBDIR == exe_dir) {
        // For /usr/lib/corvane-search, two levels up is /usr, and appending the subfolder gives
        // the same path again, which proves the layout.
        prefix = exe_dir.parent_path().parent_path();
    } else {
        return {};
    }
    std::error_code ec;
    // A folder merely named "bin" would match too, so the assets must exist under the prefix. With
    // the error code, a failed lookup counts as not installed instead of throwing.
    return fs::is_directory(prefix / INSTALLED_RESOURCE_SUBDIR / "assets", ec) ? prefix : fs::path();
}

// Where the program's own files are, and whether it runs installed. A build of the
// repository keeps them beside the executable.
struct ProgramLocation {
    fs::path base_dir;
    bool packaged = false;
};

ProgramLocation locate_program() {
    const fs::path exe_dir = program_dir();
    if (const fs::path prefix = installed_prefix(exe_dir); !prefix.empty())
        return {prefix / INSTALLED_RESOURCE_SUBDIR, true};
#ifdef CORVANE_PACKAGED
    // No prefix was found, so the files are beside the executable, yet the data still goes to the
    // per-user folder.
    return {exe_dir, true};
#else
    return {exe_dir, false};
#endif
}

Paths paths_from_environment() {
    const ProgramLocation where = locate_program();
    return make_paths(where.base_dir, default_data_dir(where.base_dir, where.packaged));
}

Paths& current() {
    // If locating the program throws, the static stays uninitialised and the next call tries
    // again.
    static Paths p = paths_from_environment();
    return p;
}

}  // namespace

const Paths& paths() { return current(); }

namespace {

fs::path exe_from_proc() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

std::atomic<fs::path (*)()> executable_lookup{nullptr};

}  // namespace

fs::path program_dir_for(const fs::path& exe, const std::vector<fs::path>& prefixes) {
    // A relative path is refused because its meaning would depend on the current directory.
    if (!exe.empty() && exe.is_absolute()) return exe.parent_path();
    std::error_code ec;
    // The first prefix holding both the program and its assets wins; one that cannot be read is
    // skipped.
    for (const fs::path& prefix : prefixes)
        if (!prefix.empty() && fs::is_regular_file(prefix / "bin" / "corvane", ec) &&
            fs::is_directory(prefix / INSTALLED_RESOURCE_SUBDIR / "assets", ec))
            return prefix / "bin";
    std::string where;
    for (const fs::path& prefix : prefixes) where += (where.empty() ? "" : ", ") + prefix.string();
    throw Error("Der Pfad des laufenden Programms ist nicht lesbar (/proc/self/exe), und unter " +
                (where.empty() ? std::string("keinem Installationsverzeichnis") : where) +
                " ist es nicht installiert: ohne seinen eigenen Ordner startet es nicht.");
}

void set_executable_lookup(fs::path (*lookup)()) { executable_lookup = lookup; }

fs::path program_dir() {
    // Loaded once, so the null test and the call use the same pointer.
    fs::path (*lookup)() = executable_lookup.load();
    return program_dir_for(lookup ? lookup() : exe_from_proc(), {CORVANE_INSTALL_PREFIX, CORVANE_PACKAGE_PREFIX});
}

fs::path desktop_program_path() {
    const fs::path exe_dir = program_dir();
    if (const fs::path prefix = installed_prefix(exe_dir); !prefix.empty())
        return prefix / INSTALLED_PROGRAM_SUBDIR / DESKTOP_PROGRAM_NAME;
    return exe_dir / DESKTOP_PROGRAM_NAME;
}

fs::path default_data_dir(const fs::path& base_dir, bool packaged) {
    // Made absolute now, so a later change of the current directory does not move the data.
    if (auto dir = env_or_empty("CORVANE_DATA_DIR"); !dir.empty()) return fs::absolute(dir);
    if (!packaged) return base_dir;
    // The per-user local application-data folder: LOCALAPPDATA where it is set (Windows,
    // or a Linux user who sets it); otherwise the platform's usual place.
    if (auto local = env_or_empty("LOCALAPPDATA"); !local.empty()) return fs::path(local) / "CorvaneSearch";
#ifdef _WIN32
    return fs::path(env_or_empty("USERPROFILE")) / "AppData" / "Local" / "CorvaneSearch";
#else
    std::string xdg = env_or_empty("XDG_DATA_HOME");
    if (xdg.empty()) xdg = (fs::path(env_or_empty("HOME")) / ".local" / "share").string();
    return fs::path(xdg) / "CorvaneSearch";
#endif
}

// Only the base changes: a data folder that defaulted to the old base stays there.
void set_base_dir(const fs::path& base_dir) { current() = make_paths(base_dir, current().data_dir); }

void set_data_dir(const fs::path& data_dir) { current() = make_paths(current().base_dir, data_dir); }

// Discards whatever the setters chose, so call it before them.
void init_paths_from_environment() { current() = paths_from_environment(); }

}  // namespace corvane
