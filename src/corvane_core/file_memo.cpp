/*
 * Turns files into comparable stat identities and decides whether a result worked out from them
 * may be kept. The identities are taken before the work starts and compared with fresh ones after
 * it.
 */
#include "corvane_core/file_memo.h"

#include <sys/stat.h>

namespace corvane {

namespace {

constexpr long long NS = 1000000000LL;
// Time stamps of a file changed this recently may not yet show a further change.
constexpr long long SETTLED_SECONDS = 2;

}  // namespace

FileIdentity file_identity(const std::filesystem::path& file) {
    FileIdentity id;
    struct stat st {};
    // Any failure of stat, not just a missing file, gives the default identity, so two failures
    // compare equal.
    if (::stat(file.c_str(), &st) != 0) return id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * NS + st.st_mtim.tv_nsec;
    id.ctime_ns = static_cast<long long>(st.st_ctim.tv_sec) * NS + st.st_ctim.tv_nsec;
    return id;
}

std::vector<FileIdentity> file_identities(const std::vector<std::filesystem::path>& files) {
    std::vector<FileIdentity> ids;
    ids.reserve(files.size());
    for (const auto& f : files) ids.push_back(file_identity(f));
    return ids;
}

bool may_remember(const std::vector<std::filesystem::path>& files, const std::vector<FileIdentity>& before,
                  std::time_t now) {
    if (files.size() != before.size()) return false;
    for (size_t i = 0; i < files.size(); ++i) {
        const FileIdentity& id = before[i];
        // The change time is cut to whole seconds: at now = 100, a file changed at 97.9 passes (97
        // + 2 < 100), one changed at 98.0 does not.
        if (id.exists && id.ctime_ns / NS + SETTLED_SECONDS >= static_cast<long long>(now)) return false;
        if (file_identity(files[i]) != id) return false;
    }
    return true;
}

}  // namespace corvane
