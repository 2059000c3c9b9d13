// The live search database: its meta rows, whether it is current for the cached pages,
// the entry points that build it when it is not, and the stored context lines.
#include "corvane_core/search_db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "corvane_core/executor.h"
#include "corvane_core/file_memo.h"
#include "corvane_core/json_io.h"
#include "corvane_core/json_reader.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/records_table.h"
#include "corvane_core/search_db_detail.h"
#include "corvane_core/sqlite_util.h"
#include "corvane_core/sse_scan.h"
#include "corvane_core/text.h"

namespace corvane {

namespace fs = std::filesystem;
using namespace search_db_detail;

namespace {

// ---- locking -----------------------------------------------------------------------

// Serialises builds of one data directory across threads and processes. Unlike the
// refresh lock it waits: a second caller simply finds the database current afterwards.
class BuildLock {
public:
    // Waits for another build of the same data directory, saying so once through
    // `progress` (step search_index_wait); a stop request ends the wait.
    explicit BuildLock(const ProgressCallback& progress) {
        fs::path file = paths().cache_dir / "search-build.lock";
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw FileError({FileFailure::Kind::create_search_lock, file.string(), std::strerror(errno)});
        bool said = false;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err != EWOULDBLOCK) {
                ::close(fd_);
                throw FileError({FileFailure::Kind::lock_search, file.string(), std::strerror(err)});
            }
            if (!said) {
                report(progress, ProgressStep::search_index_wait, 0, 0, file.string());
                said = true;
            }
            if (stop_requested()) {
                ::close(fd_);
                throw Cancelled();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~BuildLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    BuildLock(const BuildLock&) = delete;
    BuildLock& operator=(const BuildLock&) = delete;

private:
    int fd_ = -1;
};

long long to_count(const std::string& text) {
    long long v = 0;
    std::string_view t = trim_view(text);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size()) return 0;
    return v;
}

// ---- the signature now --------------------------------------------------------------

// cache_signature() parses the page index, looks for every listed page file and hashes
// the station file: at full size more than the search after it. Its inputs are the three
// files and whether each page file is there, and a file comes or goes in a folder only
// with a change of that folder. So the answer holds while the three files and the
// folders that can hold the pages are the same files (FileMemo's identity: inode, size,
// times, settled for 2 s). It is kept in this process and, for the next one, in
// SIGNATURE_FILE. A page that is a symbolic link can change without its folder: then
// nothing is kept and every check works it out.
constexpr const char* SIGNATURE_FILE = "mpc_search_signature.json";
constexpr int SIGNATURE_FILE_VERSION = 1;

struct SignatureMemo {
    std::string roots;  // the folders stored page paths are tried in
    std::vector<fs::path> files;
    std::vector<FileIdentity> identities;
    std::string signature;
};

std::mutex signature_mutex;
std::optional<SignatureMemo> signature_memo;
std::time_t (*signature_clock)() = [] { return std::time(nullptr); };

std::string roots_key(const Paths& p) {
    return p.data_dir.string() + "\n" + p.cache_dir.string() + "\n" + p.base_dir.string();
}

bool still_holds(const SignatureMemo& m, const std::string& roots) {
    return m.roots == roots && file_identities(m.files) == m.identities;
}

json identity_json(const FileIdentity& id) {
    return json::array({id.exists, static_cast<unsigned long long>(id.dev), static_cast<unsigned long long>(id.ino),
                        static_cast<long long>(id.size), id.mtime_ns, id.ctime_ns});
}

std::optional<FileIdentity> identity_from_json(const json& j) {
    if (!j.is_array() || j.size() != 6 || !j[0].is_boolean()) return std::nullopt;
    for (size_t i = 1; i < 6; ++i)
        if (!j[i].is_number_integer()) return std::nullopt;
    FileIdentity id;
    id.exists = j[0].get<bool>();
    id.dev = static_cast<dev_t>(j[1].get<unsigned long long>());
    id.ino = static_cast<ino_t>(j[2].get<unsigned long long>());
    id.size = static_cast<off_t>(j[3].get<long long>());
    id.mtime_ns = j[4].get<long long>();
    id.ctime_ns = j[5].get<long long>();
    return id;
}

// The memo another process left; none when absent, of another folder set or unreadable.
std::optional<SignatureMemo> read_signature_file(const fs::path& file, const std::string& roots) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    try {
        const json j = json::parse(read_file(file), nullptr, false);
        if (!j.is_object() || j.value("version", 0) != SIGNATURE_FILE_VERSION || j.value("roots", "") != roots)
            return std::nullopt;
        SignatureMemo m;
        m.roots = roots;
        m.signature = j.value("signature", "");
        const json& files = j.value("files", json::array());
        if (m.signature.empty() || !files.is_array()) return std::nullopt;
        for (const auto& f : files) {
            if (!f.is_array() || f.size() != 2 || !f[0].is_string()) return std::nullopt;
            auto id = identity_from_json(f[1]);
            if (!id) return std::nullopt;
            m.files.emplace_back(f[0].get<std::string>());
            m.identities.push_back(*id);
        }
        return m;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A cache of our own: a folder we may not write only costs the next process the work.
void write_signature_file(const fs::path& file, const SignatureMemo& m) {
    json files = json::array();
    for (size_t i = 0; i < m.files.size(); ++i) files.push_back(json::array({m.files[i].string(), identity_json(m.identities[i])}));
    const json j = {{"version", SIGNATURE_FILE_VERSION}, {"roots", m.roots}, {"signature", m.signature}, {"files", files}};
    try {
        write_file_atomic(file, dump_compact(j), /*sync=*/false);
    } catch (const std::exception&) {
    }
}

// Works the signature out; `kept` says whether its inputs were settled and plain enough
// to remember it by their identities.
SignatureMemo work_out_signature(const Paths& p, const std::string& roots, bool& kept) {
    SignatureMemo m;
    m.roots = roots;
    m.files = {p.index_path, p.links_path, p.stations_cache_path};
    m.identities = file_identities(m.files);
    const PageIndex index = load_index();
    const std::vector<std::string> urls = load_cached_urls();
    // Every indexed page's folder (a superset of the listed ones), taken before the pages
    // are looked at: a page that comes or goes later changes a folder identity.
    std::set<fs::path> folders;
    bool linked = false;
    for (const auto& [key, entry] : index) {
        if (entry.path.empty()) continue;
        for (const fs::path& candidate : cache_path_candidates(entry.path)) {
            folders.insert(candidate.parent_path());
            std::error_code ec;
            const fs::file_status st = fs::symlink_status(candidate, ec);
            if (fs::is_symlink(st)) linked = true;
            if (fs::exists(st)) break;  // the one cache_path_from_index takes
        }
    }
    for (const auto& folder : folders) m.files.push_back(folder);
    for (size_t i = m.identities.size(); i < m.files.size(); ++i) m.identities.push_back(file_identity(m.files[i]));
    m.signature = cache_signature(index, urls);
    kept = !linked && may_remember(m.files, m.identities, signature_clock());
    return m;
}

std::string signature_now() {
    const Paths& p = paths();
    const std::string roots = roots_key(p);
    {
        std::lock_guard lock(signature_mutex);
        if (signature_memo && still_holds(*signature_memo, roots)) return signature_memo->signature;
    }
    const fs::path file = p.cache_dir / SIGNATURE_FILE;
    if (auto stored = read_signature_file(file, roots); stored && still_holds(*stored, roots)) {
        std::lock_guard lock(signature_mutex);
        signature_memo = *stored;
        return stored->signature;
    }
    bool kept = false;
    SignatureMemo m = work_out_signature(p, roots, kept);
    if (!kept) return m.signature;
    write_signature_file(file, m);
    std::lock_guard lock(signature_mutex);
    signature_memo = m;
    return m.signature;
}

// The meta rows of the live database when it is current.
std::optional<std::map<std::string, std::string>> current_meta() {
    std::error_code ec;
    if (!fs::is_regular_file(paths().search_db_path, ec)) return std::nullopt;
    try {
        sql::Database db = records::open_reader();
        auto meta = read_meta(db);
        if (!meta_is_current(meta)) return std::nullopt;
        return meta;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

namespace search_db_detail {

std::map<std::string, std::string> read_meta(sql::Database& db) {
    std::map<std::string, std::string> meta;
    auto st = db.prepare("SELECT key, value FROM meta");
    while (st.step()) meta[st.column_string(0)] = st.column_string(1);
    return meta;
}

SearchDatabaseSummary summary_from_meta(const std::map<std::string, std::string>& meta) {
    SearchDatabaseSummary s;
    auto get = [&](const char* key) {
        auto it = meta.find(key);
        return it == meta.end() ? std::string() : it->second;
    };
    s.pages_examined = to_count(get("pages_examined"));
    s.records = to_count(get("records"));
    json errors = json::parse(get("errors_json"), nullptr, false);
    if (errors.is_object()) {
        for (auto it = errors.begin(); it != errors.end(); ++it)
            s.errors[it.key()] = it.value().is_string() ? it.value().get<std::string>() : dump_compact(it.value());
    }
    return s;
}

void set_signature_memo_clock(std::time_t (*now)()) { signature_clock = now; }

void forget_signature_memo() {
    std::lock_guard lock(signature_mutex);
    signature_memo.reset();
}

bool meta_is_current(std::map<std::string, std::string>& meta) {
    return meta["version"] == std::to_string(SEARCH_DB_VERSION) && meta["cache_signature"] == signature_now();
}

}  // namespace search_db_detail

// ---- public ----------------------------------------------------------------------------

std::string context_json(const ContextLines& lines) {
    std::string out = "[";
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k) out.push_back(',');
        out.push_back('[');
        out += std::to_string(lines[k].first);
        out.push_back(',');
        const std::string& text = lines[k].second;
        append_json_string(out, text);
        out.push_back(']');
    }
    out.push_back(']');
    return out;
}

namespace {

// The spelling context_json writes, [[n,"text"],...] without blanks, read directly: two
// per hit, where the JSON reader's generality costs more than the rest of the row. Any
// other spelling, an escape or bytes that are not UTF-8 give none (the reader decides).
// The first byte from `i` on that is a quote, a backslash, a control byte or not ASCII.
size_t plain_ascii_end(std::string_view t, size_t i) {
    using namespace sse;
    for (; i + 16 <= t.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
        const unsigned stop =
            block_mask(_mm_or_si128(_mm_or_si128(equal(v, '"'), equal(v, '\\')), at_most(v, 0x1f))) | block_mask(v);
        if (stop) return i + static_cast<size_t>(__builtin_ctz(stop));
    }
    for (; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return i;
    }
    return i;
}

bool parse_plain_context(std::string_view t, ContextLines& out) {
    size_t i = 0;
    auto at = [&](char c) { return i < t.size() && t[i] == c; };
    if (!at('[')) return false;
    ++i;
    if (at(']')) return i + 1 == t.size();
    while (true) {
        if (!at('[')) return false;
        ++i;
        const size_t digits = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        if (i == digits || i - digits > 18 || (t[digits] == '0' && i - digits > 1)) return false;
        long long n = 0;
        std::from_chars(t.data() + digits, t.data() + i, n);
        if (!at(',')) return false;
        ++i;
        if (!at('"')) return false;
        const size_t from = ++i;
        bool ascii = true;
        while (true) {
            i = plain_ascii_end(t, i);
            if (i == t.size()) return false;
            const auto c = static_cast<unsigned char>(t[i]);
            if (c == '"') break;
            if (c < 0x80) return false;  // an escape or a control byte
            ascii = false;
            ++i;
        }
        const std::string_view line = t.substr(from, i - from);
        if (!ascii && !is_valid_utf8(line)) return false;
        ++i;
        if (!at(']')) return false;
        ++i;
        out.emplace_back(n, std::string(line));
        if (at(',')) {
            ++i;
            continue;
        }
        return at(']') && i + 1 == t.size();
    }
}

}  // namespace

ContextLines parse_context_json(std::string_view text) {
    ContextLines out;
    if (parse_plain_context(text, out)) return out;
    out.clear();
    if (trim_view(text).empty()) return out;
    // Two parses per hit: one document per thread keeps its buffers from row to row.
    thread_local JsonDocument doc;
    using T = JsonDocument::Type;
    if (!doc.parse(text) || doc.root().type != T::array) return out;
    out.reserve(doc.root().size);
    for (const auto& item : doc.children(doc.root())) {
        if (item.type != T::array || item.size < 2) continue;
        const JsonDocument::Node& no = doc.node(item.first);
        const JsonDocument::Node& line = doc.node(no.next);
        long long n = 0;
        if (no.type == T::number) {
            auto [p, ec] = std::from_chars(no.text.data(), no.text.data() + no.text.size(), n);
            if (!no.integer || ec != std::errc() || p != no.text.data() + no.text.size())
                n = static_cast<long long>(no.number);
        }
        out.emplace_back(n, line.type == T::string ? std::string(line.text) : std::string());
    }
    return out;
}
bool search_database_current() { return current_meta().has_value(); }

std::map<std::string, std::string> search_database_meta() {
    std::error_code ec;
    if (!fs::is_regular_file(paths().search_db_path, ec)) return {};
    try {
        sql::Database db = records::open_reader();
        return read_meta(db);
    } catch (const std::exception&) {
        return {};
    }
}

void with_build_lock(const ProgressCallback& progress, const std::function<void()>& work) {
    fs::create_directories(paths().cache_dir);
    BuildLock lock(progress);
    work();
}

SearchDatabaseSummary build_search_database(const ProgressCallback& progress) {
    fs::create_directories(paths().cache_dir);
    BuildLock lock(progress);
    return build_locked(progress);
}

SearchDatabaseSummary build_search_database_from(PageFeed& feed, const ProgressCallback& progress) {
    fs::create_directories(paths().cache_dir);
    BuildLock lock(progress);
    return build_locked(progress, &feed);
}

SearchDatabaseSummary ensure_search_database(const ProgressCallback& progress) {
    if (!change_set_pending())
        if (auto meta = current_meta()) return summary_from_meta(*meta);
    fs::create_directories(paths().cache_dir);
    BuildLock lock(progress);
    settle_pending_change_set();
    // Another thread or process may have finished the same build while we waited.
    if (auto meta = current_meta()) return summary_from_meta(*meta);
    return build_locked(progress);
}
}  // namespace corvane
