/*
 * Turns JSON values into text in three layouts, checks and reads JSON files, and replaces files by
 * way of a temporary one. Writing runs from write_json through write_file_atomic to PendingFile,
 * whose steps have a fixed order: open, write, flush and close, rename. On the way in, read_file
 * fetches the bytes and safe_read_json tests encoding and nesting before it parses them. Shared
 * state is an atomic counter for temporary names and a mutex over the lists of damaged files moved
 * aside.
 */
#include "corvane_core/json_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "corvane_core/common.h"
#include "corvane_core/text.h"

namespace corvane {

namespace {

std::string dump_scalar(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Recursive, one call per nesting level. A negative `indent` selects the one-line form, the only
// one that uses `item_sep`. {"a":[1]} becomes {"a": [1]} with indent -1; with indent 2 the key
// stands after two blanks, the 1 on its own line after four, and "]" after two again.
void dump_into(std::string& out, const json& v, int indent, int depth, const char* item_sep, const char* key_sep) {
    auto newline = [&](int d) {
        out.push_back('\n');
        out.append(static_cast<size_t>(indent * d), ' ');
    };
    if (v.is_object()) {
        if (v.empty()) { out += "{}"; return; }
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += indent >= 0 ? "," : item_sep;
            first = false;
            if (indent >= 0) newline(depth + 1);
            out += dump_scalar(json(it.key()));
            out += key_sep;
            dump_into(out, it.value(), indent, depth + 1, item_sep, key_sep);
        }
        if (indent >= 0) newline(depth);
        out.push_back('}');
    } else if (v.is_array()) {
        if (v.empty()) { out += "[]"; return; }
        out.push_back('[');
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += indent >= 0 ? "," : item_sep;
            first = false;
            if (indent >= 0) newline(depth + 1);
            dump_into(out, item, indent, depth + 1, item_sep, key_sep);
        }
        if (indent >= 0) newline(depth);
        out.push_back(']');
    } else {
        out += dump_scalar(v);
    }
}

// Gives each temporary file of this process its own number, so two threads writing the same target
// do not share a name.
std::atomic<unsigned> temp_counter{0};
constexpr const char* TEMP_MARK = ".tmp-";

}  // namespace

std::string dump_pretty(const json& value) {
    std::string out;
    dump_into(out, value, 2, 0, ",", ": ");
    return out;
}

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump_spaced(const json& value) {
    std::string out;
    dump_into(out, value, -1, 0, ", ", ": ");
    return out;
}

void append_json_string(std::string& out, std::string_view s) {
    std::string clean;
    if (!is_valid_utf8(s)) {
        clean = sanitize_utf8(s);
        s = clean;
    }
    static const char* HEX = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0;  // start of the characters copied as they are
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 15]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

// Counts brackets in one pass without recursion. With limit 1, "[[]]" fails at its second bracket,
// where depth becomes 2. Pairs are not matched, so true does not mean the text is valid JSON.
bool json_nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

json safe_read_json(const std::filesystem::path& path, const json& fallback) {
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return fallback;
        std::string bytes = read_file(path);
        // Both tests come before the parse, so the json value built below is at most
        // JSON_MAX_DEPTH levels deep.
        if (!is_valid_utf8(bytes) || !json_nesting_within(bytes)) return fallback;
        json parsed = json::parse(bytes, nullptr, false);
        if (parsed.is_discarded()) return fallback;
        return parsed;
    } catch (const std::exception&) {
        return fallback;
    }
}

void write_json(const std::filesystem::path& path, const json& value) { write_file_atomic(path, dump_pretty(value)); }

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool sync) {
    PendingFile(path, bytes, sync).commit();
}

PendingFile::PendingFile(const std::filesystem::path& path, bool sync) : target_(path), sync_(sync) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) throw FileError({FileFailure::Kind::create_folder, path.parent_path().string(), ec.message()});
    }
    std::filesystem::path tmp = path;
    // The temporary file lies in the target's folder because rename() works only within one file
    // system. For "a.json" in process 4711 the first name is "a.json.tmp-4711-0", the form
    // remove_stale_temporary_files looks for.
    tmp += TEMP_MARK + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1));
    fd_ = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw FileError({FileFailure::Kind::write_file, path.string(), std::strerror(errno)});
    temp_ = std::move(tmp);
}

// The delegated constructor has completed when this body runs, so the destructor cleans up if
// write() or finish() throws.
PendingFile::PendingFile(const std::filesystem::path& path, std::string_view bytes, bool sync) : PendingFile(path, sync) {
    write(bytes);
    finish();
}

// `err` holds errno from before close() and unlink() can change it. Afterwards fd_ is -1 and temp_
// empty: write(), finish() and commit() then throw, and the destructor has nothing left to do.
void PendingFile::fail(int err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    temp_.clear();
    throw FileError({FileFailure::Kind::write_file, target_.string(), std::strerror(err)});
}

void PendingFile::write(std::string_view bytes) {
    if (fd_ < 0) throw FileError({FileFailure::Kind::write_file, target_.string(), {}});
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    written_ += bytes.size();
    start_writeback();
}

// A rename over an existing file makes ext4 write the new file out first (its
// auto_da_alloc), all of it inside the rename. Starting that writeback while a large
// file is written spreads the cost over its writes and leaves the rename quick.
void PendingFile::start_writeback() {
#ifdef __linux__
    constexpr std::int64_t STEP = 8 << 20;
    // Waits until 8 MiB have gathered. With writes of 3 MiB, the third brings written_ to 9 MiB:
    // the range from 0 to 9 MiB is handed over, and the next one starts at 9 MiB.
    if (written_ - writeback_from_ < STEP) return;
    // Only a hint: when it fails, the rename does the work.
    ::sync_file_range(fd_, writeback_from_, written_ - writeback_from_, SYNC_FILE_RANGE_WRITE);
    writeback_from_ = written_;
#endif
}

// fd_ and temp_ together give the state. An open descriptor means work to do; a closed one with
// temp_ set means already finished, so a repeated call does nothing; both cleared means an earlier
// failure, which throws again.
void PendingFile::finish() {
    if (fd_ < 0) {
        if (temp_.empty()) throw FileError({FileFailure::Kind::write_file, target_.string(), {}});
        return;
    }
    // The data must be on disk before commit() renames, or a power loss could leave the target's
    // name on incomplete content.
    if (sync_ && ::fsync(fd_) != 0) fail(errno);
    // Cleared before close(), so the destructor cannot close the same number again when it may
    // already belong to another file.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fd_ = -1;
        const int err = errno;
        ::unlink(temp_.c_str());
        temp_.clear();
        throw FileError({FileFailure::Kind::write_file, target_.string(), std::strerror(err)});
    }
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void PendingFile::commit() {
    if (committed_) return;
    finish();
    // A failed rename leaves the target as it was and committed_ false. commit() may then be
    // called again; otherwise the destructor removes the temporary file.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        throw FileError({FileFailure::Kind::replace_file, target_.string(), std::strerror(err)});
    }
    committed_ = true;
}

int remove_stale_temporary_files(const std::filesystem::path& dir) {
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The last mark counts, since the target's own name may contain one too. For
        // "a.json.tmp-4711-3", `rest` is "4711-3" and `dash` is 4.
        const size_t mark = name.rfind(TEMP_MARK);
        if (mark == std::string::npos || mark == 0) continue;
        // "<name>.tmp-<pid>-<counter>" and nothing else
        const std::string rest = name.substr(mark + std::strlen(TEMP_MARK));
        const size_t dash = rest.find('-');
        if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size() ||
            rest.find_first_not_of("0123456789-") != std::string::npos || rest.find('-', dash + 1) != std::string::npos)
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        // Files with this process's own pid may belong to a live PendingFile. Zero would make
        // kill() address a process group.
        if (pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 delivers nothing and only tests for existence. ESRCH alone proves the process
        // gone; EPERM means it exists.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its writer may still run
        std::error_code rm;
        if (it->is_regular_file(rm) && std::filesystem::remove(it->path(), rm)) ++removed;
    }
    return removed;
}

std::string read_file(const std::filesystem::path& path) {
    // One read into a string of the file's size: pages are read by the hundred.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("Datei nicht lesbar: " + path.string() + ": " + std::strerror(errno));
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.resize(static_cast<size_t>(st.st_size));
    size_t used = 0;
    for (;;) {
        // The size from fstat is only a starting point. A full buffer has to grow before the next
        // read, because end of file shows as 0 bytes read into free room: a 100-byte file fills
        // 100, grows to 4096, reads 0 and is cut back to 100.
        if (used == bytes.size()) bytes.resize(bytes.size() < 4096 ? 4096 : bytes.size() * 2);
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw Error("Datei nicht lesbar: " + path.string() + ": " + std::strerror(err));
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

std::string format_time(std::time_t t, const char* format, bool local) {
    std::tm tm{};
    if (local) localtime_r(&t, &tm);
    else gmtime_r(&t, &tm);
    char buf[64];
    // strftime returns 0 when the text and its terminator need more than 64 bytes; the result is
    // then an empty string.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string utc_now() { return format_time(std::time(nullptr), "%Y-%m-%dT%H:%M:%S+00:00", false); }

std::optional<std::filesystem::path> set_aside_damaged_file(const std::filesystem::path& path) {
    // "2026-06-07T14:05:09+00:00" -> "20260607T140509Z"
    std::string stamp;
    for (char c : utc_now().substr(0, 19))
        if (c != '-' && c != ':') stamp.push_back(c);
    stamp += "Z";
    std::filesystem::path target = path;
    target += ".broken-" + stamp;
    std::error_code ec;
    // A path set aside twice within one second would get the same name, so -1, -2 and so on are
    // tried.
    for (int n = 1; std::filesystem::exists(target, ec) && n < 1000; ++n) {
        target = path;
        target += ".broken-" + stamp + "-" + std::to_string(n);
    }
    std::filesystem::rename(path, target, ec);
    if (ec) return std::nullopt;
    return target;
}

namespace {

std::mutex set_aside_mutex;
// The enum value is the index, so a new DamagedFileKind needs a larger array.
std::vector<SetAsideFile> set_aside_lists[2];  // by DamagedFileKind

}  // namespace

bool set_aside_and_record(DamagedFileKind kind, const std::filesystem::path& path) {
    const auto target = set_aside_damaged_file(path);
    if (!target) return false;
    std::lock_guard lock(set_aside_mutex);
    set_aside_lists[static_cast<size_t>(kind)].push_back({path, *target});
    return true;
}

std::vector<SetAsideFile> set_aside_files(DamagedFileKind kind, size_t from) {
    std::lock_guard lock(set_aside_mutex);
    const std::vector<SetAsideFile>& list = set_aside_lists[static_cast<size_t>(kind)];
    // Keeps begin() + from inside the list: with three entries, from = 2 gives the last one and
    // from = 3 nothing. The caller gets a copy, usable after the lock is released.
    if (from >= list.size()) return {};
    return {list.begin() + static_cast<std::ptrdiff_t>(from), list.end()};
}

}  // namespace corvane
