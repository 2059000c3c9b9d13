// Where the program's own files and the user's data live. Fixed once at start-up;
// tests point the data directory at a temporary folder with set_data_dir().
#pragma once

#include <filesystem>
#include <vector>

namespace corvane {

namespace fs = std::filesystem;

struct Paths {
    fs::path base_dir;   // the program's own files (assets, deployment.json)
    fs::path data_dir;   // every file the program writes
    fs::path cache_dir;  // data_dir/cache
    fs::path pages_dir;  // cache_dir/pages
    fs::path links_path;
    fs::path index_path;
    fs::path search_db_path;
    fs::path stations_cache_path;
};

const Paths& paths();

// The directory holding the running executable, from /proc/self/exe. Where that cannot be
// read: PREFIX/bin when the program is installed under a compiled-in installation prefix,
// else corvane::Error; the current directory is never taken for it (it would decide
// which programs run and which deployment file is read).
fs::path program_dir();
// The same for an executable path (empty: unknown) and the installation prefixes to try.
fs::path program_dir_for(const fs::path& exe, const std::vector<fs::path>& prefixes);
// Replaces how program_dir() finds the executable (empty: unknown); nullptr restores
// /proc/self/exe. For tests.
void set_executable_lookup(fs::path (*lookup)());

// The program's own files below the installation prefix ("share/corvane-search").
inline constexpr const char* INSTALLED_RESOURCE_SUBDIR = "share/corvane-search";
// The desktop program (window and videos) below the prefix, and its name.
inline constexpr const char* INSTALLED_PROGRAM_SUBDIR = "lib/corvane-search";
inline constexpr const char* DESKTOP_PROGRAM_NAME = "corvane-desktop";

// Where the desktop program is: beside this executable in a build, or in
// PREFIX/lib/corvane-search when this is an installed PREFIX/bin/corvane.
fs::path desktop_program_path();

// data_dir from CORVANE_DATA_DIR; else, installed or packaged, the per-user data
// folder "CorvaneSearch"; else (a build of the repository) base_dir itself.
fs::path default_data_dir(const fs::path& base_dir, bool packaged);

void set_base_dir(const fs::path& base_dir);
void set_data_dir(const fs::path& data_dir);

// Initialises base and data directory from the environment; called by main().
void init_paths_from_environment();

}  // namespace corvane
