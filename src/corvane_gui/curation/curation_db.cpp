#include "corvane_gui/curation/curation_db.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "corvane_core/common.h"
#include "corvane_core/executor.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"

namespace corvane::curation_detail {

namespace {

// The grouped passes share the machine with the window and other workers.
constexpr size_t MAX_SCAN_THREADS = 8;

}  // namespace

SearchDbConnection::SearchDbConnection(bool ensure_indexes) : path_(paths().search_db_path.string()) {
    if (!ensure_indexes) {
        open(SQLITE_OPEN_READONLY);
        return;
    }
    try {
        open(SQLITE_OPEN_READWRITE);
        ensure_analysis_indexes(db_);
    } catch (const std::exception&) {
        // A database we may not write (read-only file or folder) still answers the
        // queries, only without the extra indexes.
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        open(SQLITE_OPEN_READONLY);
    }
}

SearchDbConnection::~SearchDbConnection() {
    if (db_) sqlite3_close(db_);
}

void SearchDbConnection::open(int flags) {
    int rc = sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        throw Error("Suchdatenbank nicht lesbar: " + path_ + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 10000);
}

void SearchDbConnection::fail(const std::string& what) const {
    throw Error(what + ": " + path_ + ": " + sqlite3_errmsg(db_));
}

sqlite3_stmt* SearchDbConnection::prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        fail("Abfrage der Suchdatenbank fehlgeschlagen");
    return stmt;
}

bool SearchDbConnection::step(sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail("Abfrage der Suchdatenbank fehlgeschlagen");
}

const std::vector<std::pair<std::string, std::string>>& text_ranges() {
    static const std::vector<std::pair<std::string, std::string>> ranges = [] {
        std::vector<std::string> bounds = {""};
        for (int c = '!'; c <= 0x7f; ++c) {
            bounds.emplace_back(1, static_cast<char>(c));
            // names mostly begin with a capital: split those by their second byte too
            if (c >= 'A' && c <= 'Z')
                for (char second : {'a', 'f', 'l', 'r'}) bounds.push_back(std::string(1, static_cast<char>(c)) + second);
        }
        bounds.emplace_back(1, static_cast<char>(0x80));
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t i = 0; i < bounds.size(); ++i)
            out.emplace_back(bounds[i], i + 1 < bounds.size() ? bounds[i + 1] : std::string(1, static_cast<char>(0xff)));
        return out;
    }();
    return ranges;
}

void parallel_units(size_t units, const std::function<void(size_t, SearchDbConnection&)>& work) {
    const size_t threads = std::min<size_t>({MAX_SCAN_THREADS, worker_budget(), units});
    std::atomic<size_t> next{0};
    // One task per connection; each takes units until none are left.
    parallel_for(threads, [&](size_t) {
        SearchDbConnection db(false);
        // one read transaction for all units of this connection instead of one per statement
        sqlite3_exec(db.handle(), "BEGIN", nullptr, nullptr, nullptr);
        for (size_t u = next++; u < units; u = next++) {
            throw_if_stopped();
            work(u, db);
        }
        sqlite3_exec(db.handle(), "COMMIT", nullptr, nullptr, nullptr);
    }, ParallelOptions{threads, threads, false});
}

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

}  // namespace corvane::curation_detail
