#include "corvane_core/sqlite_util.h"

#include <utility>

#include "corvane_core/executor.h"

namespace corvane::sql {

namespace {

// SQLite keeps process-wide allocation statistics behind one global mutex taken on every
// allocation, which serialises readers on parallel connections; nothing reads them. The
// setting is only accepted before SQLite's first use, hence at start-up.
const bool sqlite_without_memory_statistics = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
}();

// Checked every few thousand virtual-machine steps: a long grouped query or index build
// ends soon after a stop request instead of running to its end.
int stop_hook(void*) { return stop_requested() ? 1 : 0; }
constexpr int STOP_HOOK_STEPS = 10000;

}  // namespace

Database::Database(const std::filesystem::path& file, Mode mode) : name_(file.string()) {
    int flags = (mode == Mode::read_only || mode == Mode::mapped_scan) ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Each connection belongs to one thread; no shared cache.
    flags |= SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    int rc = sqlite3_open_v2(name_.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Failure("Datenbank kann nicht geoeffnet werden: " + name_ + ": " + msg, rc);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    sqlite3_progress_handler(db_, STOP_HOOK_STEPS, stop_hook, nullptr);
    switch (mode) {
        case Mode::read_only:
            // Both sides of every LIKE are case-folded already; ASCII-insensitive matching
            // would only blur that.
            exec("PRAGMA case_sensitive_like=ON; PRAGMA temp_store=MEMORY");
            break;
        case Mode::mapped_scan:
            // The file is replaced by a rename, never truncated in place, so a memory map
            // of it stays valid.
            exec("PRAGMA case_sensitive_like=ON; PRAGMA temp_store=MEMORY; PRAGMA mmap_size=17179869184");
            break;
        case Mode::read_write_create:
            exec("PRAGMA temp_store=MEMORY");
            break;
        case Mode::build:
            // A 16 MB page cache: index sorting spills into memory (temp_store) anyway, and
            // a larger cache only raises the peak without making the build faster. Rows of
            // about a kilobyte fill 16 KiB pages well: fewer pages to append to and for
            // every index build to read (a fifth less time at full size).
            exec("PRAGMA page_size=16384; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA temp_store=MEMORY;"
                 "PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-16384; PRAGMA threads=4;");
            break;
    }
}

Database::~Database() {
    if (db_) sqlite3_close_v2(db_);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), name_(std::move(other.name_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        name_ = std::move(other.name_);
    }
    return *this;
}

void Database::fail(const std::string& what, int rc) const {
    if ((rc & 0xff) == SQLITE_INTERRUPT && stop_requested()) throw Cancelled();
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    throw Failure("SQLite-Fehler (" + what + ") in " + name_ + ": " + msg, rc);
}

void Database::exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        if ((rc & 0xff) == SQLITE_INTERRUPT && stop_requested()) {
            sqlite3_free(err);
            throw Cancelled();
        }
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw Failure("SQLite-Fehler in " + name_ + ": " + msg, rc);
    }
}

Statement Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) fail("prepare", rc);
    return Statement(*this, stmt);
}

void Database::close() {
    if (!db_) return;
    int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) fail("close", rc);
    db_ = nullptr;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

void Statement::bind(int index, std::string_view text) {
    int rc = sqlite3_bind_text(stmt_, index, text.data() ? text.data() : "", static_cast<int>(text.size()),
                               SQLITE_STATIC);
    if (rc != SQLITE_OK) db_->fail("bind", rc);
}

void Statement::bind_copy(int index, std::string_view text) {
    int rc = sqlite3_bind_text(stmt_, index, text.data() ? text.data() : "", static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) db_->fail("bind", rc);
}

void Statement::bind(int index, long long value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) db_->fail("bind", rc);
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_->fail("step", rc);
}

void Statement::run() {
    while (step()) {
    }
    reset();
}

void Statement::reset() { sqlite3_reset(stmt_); }

}  // namespace corvane::sql
