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
#include <filesystem>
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
    // `progress` (stage "search-index-wait"); a stop request ends the wait.
    explicit BuildLock(const ProgressCallback& progress) {
        fs::path file = paths().cache_dir / "search-build.lock";
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw Error("Sperrdatei der Suchdatenbank kann nicht angelegt werden: " + file.string() + ": " +
                        std::strerror(errno));
        bool said = false;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err != EWOULDBLOCK) {
                ::close(fd_);
                throw Error("Suchdatenbank kann nicht gesperrt werden: " + file.string() + ": " + std::strerror(err));
            }
            if (!said) {
                report(progress, "search-index-wait", 0, 0,
                       "Warte auf eine andere Erstellung der Suchdatenbank: " + file.string());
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

// cache_signature() reads and parses the page index and hashes the station file: a few
// milliseconds that a rare-name search would otherwise spend twice. The answer is kept
// while the three files are the same files and every listed page is as cached or
// missing as before, which are the only inputs of the signature.
struct SignatureInputs {
    PageIndex page_index;
    std::vector<std::string> urls;
    std::vector<bool> cached;
    std::string signature;
};

FileMemo<SignatureInputs> signature_memo(1);  // by data directory

std::string signature_now() {
    const Paths& p = paths();
    const std::vector<fs::path> files{p.index_path, p.links_path, p.stations_cache_path};
    const std::vector<FileIdentity> before = file_identities(files);
    if (auto m = signature_memo.find(p.data_dir.string(), before)) {
        bool same = true;
        for (size_t i = 0; i < m->urls.size() && same; ++i)
            same = has_cached_page(m->urls[i], m->page_index) == m->cached[i];
        if (same) return m->signature;
    }
    SignatureInputs m;
    m.page_index = load_index();
    m.urls = load_cached_urls();
    m.signature = cache_signature(m.page_index, m.urls);
    for (const auto& url : m.urls) m.cached.push_back(has_cached_page(url, m.page_index));
    std::string sig = m.signature;
    signature_memo.remember(p.data_dir.string(), files, before, std::move(m));
    return sig;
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

ContextLines parse_context_json(std::string_view text) {
    ContextLines out;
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

SearchDatabaseSummary build_search_database(const ProgressCallback& progress) {
    fs::create_directories(paths().cache_dir);
    BuildLock lock(progress);
    return build_locked(progress);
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
