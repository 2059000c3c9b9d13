// Internal to the curation library: a reader's own connection to the search database.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::curation_detail {

class SearchDbConnection {
public:
    // Opens the live search database. With `ensure_indexes` the analysis indexes are
    // created first when missing; a database the process may not write is then read
    // without them.
    explicit SearchDbConnection(bool ensure_indexes);
    ~SearchDbConnection();
    SearchDbConnection(const SearchDbConnection&) = delete;
    SearchDbConnection& operator=(const SearchDbConnection&) = delete;

    sqlite3* handle() const { return db_; }
    // Throws corvane::Error with SQLite's message.
    sqlite3_stmt* prepare(const std::string& sql);
    bool step(sqlite3_stmt* stmt);

private:
    void open(int flags);
    [[noreturn]] void fail(const std::string& what) const;
    sqlite3* db_ = nullptr;
    std::string path_;
};

struct StatementGuard {
    explicit StatementGuard(sqlite3_stmt* s) : stmt(s) {}
    ~StatementGuard() { sqlite3_finalize(stmt); }
    StatementGuard(const StatementGuard&) = delete;
    StatementGuard& operator=(const StatementGuard&) = delete;
    sqlite3_stmt* stmt;
};

// Ranges [low, high) of byte strings that together cover every text value, ascending,
// fine enough that the grouped passes can share them among a few threads.
const std::vector<std::pair<std::string, std::string>>& text_ranges();

// Runs work(unit, connection) for unit = 0 .. units-1 on a few threads, each with its own
// read-only connection. The first error is rethrown once all threads have stopped.
void parallel_units(size_t units, const std::function<void(size_t, SearchDbConnection&)>& work);

// Binds text without copying; the caller keeps it alive while the statement runs.
void bind_text(sqlite3_stmt* stmt, int index, std::string_view text);

inline std::string_view column_view(sqlite3_stmt* stmt, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    if (!p) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(stmt, col))};
}

}  // namespace corvane::curation_detail
