// A thin RAII layer over the SQLite C API: one connection, prepared statements with
// bound parameters, errors as corvane::Error carrying SQLite's message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "corvane_core/common.h"

namespace corvane::sql {

class Statement;

// An error SQLite reported, with its extended result code.
struct Failure : Error {
    Failure(const std::string& text, int result_code) : Error(text), code(result_code) {}
    int code;
};

// Every connection of the program opens through here, with one rule: a 30 s busy
// timeout, pragmas by its role, and a progress hook that ends a statement once the job
// it runs for has been asked to stop (the step then throws Cancelled).
class Database {
public:
    enum class Mode {
        read_only,          // a reader: LIKE case-sensitive, temporary data in memory
        mapped_scan,        // a reader of whole-table scans: the same, the file memory-mapped
        read_write_create,  // a writer of an existing or new file (analysis indexes, meta)
        build,              // the one builder of a new file: no journal, no syncs, exclusive
    };
    static constexpr int BUSY_TIMEOUT_MS = 30000;

    Database() = default;
    Database(const std::filesystem::path& file, Mode mode);
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return db_; }

    // Runs one or more statements without parameters (schema, pragmas, transactions).
    void exec(const std::string& sql);
    Statement prepare(std::string_view sql);

    // Closes now; throws when SQLite refuses (an unfinalised statement).
    void close();
    // Gives up ownership of the connection.
    sqlite3* release() {
        sqlite3* h = db_;
        db_ = nullptr;
        return h;
    }

    [[noreturn]] void fail(const std::string& what, int rc) const;

private:
    sqlite3* db_ = nullptr;
    std::string name_;
};

class Statement {
public:
    Statement() = default;
    Statement(const Database& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are 1-based. Text is bound without copying: the caller keeps it alive
    // until the statement has been stepped and reset.
    void bind(int index, std::string_view text);
    void bind(int index, long long value);
    void bind_copy(int index, std::string_view text);

    // true while a row is available.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    long long column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string_view column_text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        if (!p) return {};
        return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
    }
    std::string column_string(int col) const { return std::string(column_text(col)); }

    sqlite3_stmt* handle() const { return stmt_; }

private:
    const Database* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace corvane::sql
