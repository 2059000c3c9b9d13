#include "corvane_gui/curation/curation_db.h"

#include <exception>

#include "corvane_core/common.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"

namespace corvane::curation_detail {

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

}  // namespace corvane::curation_detail
