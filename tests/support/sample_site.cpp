#include "support/sample_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "corvane_core/common.h"
#include "corvane_core/digest.h"
#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/html_page.h"
#include "support/catalogue_generator.h"

namespace fs = std::filesystem;

namespace corvane::testsupport {

namespace {

constexpr const char* HTML_TYPE = "text/html; charset=utf-8";
constexpr const char* OBSCODES_PATH = "/iau/lists/ObsCodes.html";
// A connection occupies one pool thread for as long as it stays open, including idle keep-alive
// time and held requests, so this is also the number of connections served at the same time.
constexpr int THREADS = 32;
constexpr int KEEP_ALIVE_SECONDS = 5;
constexpr size_t KEEP_ALIVE_MAX_REQUESTS = 10000;
// Bounds one wait for the socket, not a whole request or answer; a body sent in many pieces can
// take much longer.
constexpr int IO_TIMEOUT_MS = 10000;

// The connection socket of the request a worker thread is answering, and whether a fault
// has already answered it (then httplib must not write its own response).
thread_local int t_socket = -1;
// Set by a fault in SiteState::handle and read by ConnectionStream on the same thread; the
// connection loop resets it before each request.
thread_local bool t_answered = false;

// True as soon as poll reports anything, including a hang-up or error, so the following recv or
// send is what tells the caller the connection is gone. A signal restarts the wait with the full
// timeout.
bool wait_fd(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                 : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ip.clear();
    port = -1;
    if (r != 0 || addr.ss_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char buf[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) ip = buf;
    port = ntohs(in->sin_port);
}

// Our own stream over the connection socket: buffered reads, writes that never raise
// SIGPIPE, and nothing written once a fault has answered.
class ConnectionStream : public httplib::Stream {
public:
    explicit ConnectionStream(int fd) : fd_(fd) {}

    // Buffered bytes count as readable without asking the socket: poll would not see them, since
    // recv has already taken them out.
    bool is_readable() const override { return off_ < len_ || wait_fd(fd_, POLLIN, IO_TIMEOUT_MS); }
    bool is_writable() const override { return !t_answered && wait_fd(fd_, POLLOUT, IO_TIMEOUT_MS); }

    // Returns what is at hand, which may be less than `size`, 0 at the end of the connection and
    // -1 on a timeout or error. An empty buffer is refilled with up to 8192 bytes, and the call at
    // the end then takes the copy branch, so the recursion is one level deep.
    ssize_t read(char* ptr, size_t size) override {
        if (off_ < len_) {
            const size_t n = std::min(size, len_ - off_);
            std::memcpy(ptr, buf_ + off_, n);
            off_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!wait_fd(fd_, POLLIN, IO_TIMEOUT_MS)) return -1;
        ssize_t r;
        do {
            r = ::recv(fd_, buf_, sizeof buf_, 0);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) return r;
        len_ = static_cast<size_t>(r);
        off_ = 0;
        return read(ptr, size);
    }

    // Sends the whole block or reports -1, even if part of it has gone out. Once a fault has
    // answered, this refusal is what keeps httplib's own response off the wire.
    ssize_t write(const char* ptr, size_t size) override {
        if (t_answered) return -1;
        size_t done = 0;
        while (done < size) {
            if (!wait_fd(fd_, POLLOUT, IO_TIMEOUT_MS)) return -1;
            ssize_t r = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
            if (r < 0) {
                // The socket may turn out to be full in spite of the poll; the loop then waits for
                // it again instead of failing.
                if (errno == EINTR || errno == EAGAIN) continue;
                return -1;
            }
            done += static_cast<size_t>(r);
        }
        return static_cast<ssize_t>(done);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

    // Tells the connection loop that bytes of a further request were read along with the last one.
    bool buffered() const { return off_ < len_; }

private:
    int fd_;
    char buf_[8192];
    size_t off_ = 0;
    size_t len_ = 0;
};

// Formats an HTTP date in UTC; 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". The names come from tables
// because strftime's day and month names follow the locale, while HTTP requires the English ones.
std::string http_date(std::time_t t) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Window bits of 15 + 16 make zlib write a gzip wrapper instead of a zlib one. The output buffer
// is sized from deflateBound, so a single deflate call with Z_FINISH can complete the stream; any
// result but Z_STREAM_END is an error.
std::string gzip_bytes(const std::string& data) {
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw Error("gzip: deflateInit2 failed");
    std::string out;
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&zs, Z_FINISH);
    // Read before deflateEnd, and the result is checked after it, so the zlib state is released on
    // the error path too.
    const size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (r != Z_STREAM_END) throw Error("gzip: deflate failed");
    out.resize(produced);
    return out;
}

// Accepts gzip unless the header gives it (or "*") a quality of zero.
bool accepts_gzip(const std::string& header) {
    // Walks the comma-separated items. "br, gzip;q=0.5" is accepted at the second item; "gzip;q=0,
    // br" runs to the end and gives false. An empty header makes one pass with an empty token and
    // is refused.
    size_t pos = 0;
    while (pos <= header.size()) {
        size_t end = header.find(',', pos);
        if (end == std::string::npos) end = header.size();
        std::string item = header.substr(pos, end - pos);
        pos = end + 1;
        auto strip = [](std::string s) {
            const auto b = s.find_first_not_of(" \t");
            const auto e = s.find_last_not_of(" \t");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        std::string token = item, params;
        if (auto semi = item.find(';'); semi != std::string::npos) {
            token = item.substr(0, semi);
            params = item.substr(semi + 1);
        }
        token = strip(token);
        for (auto& c : token) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (token != "gzip" && token != "x-gzip" && token != "*") continue;
        params = strip(params);
        // Without a q parameter the quality counts as full, so a bare "gzip" is accepted.
        if (params.rfind("q=", 0) == 0) {
            const double q = std::atof(params.c_str() + 2);
            if (q <= 0.0) continue;
        }
        return true;
    }
    return false;
}

// One servable page with its validators. Entries are shared between threads as pointers to const
// and stay unchanged once published, so an answer still being sent keeps its old content when the
// cache moves on. `size` and `mtime` serve as cache keys; for the observatory code list they
// describe the source file, not `content`.
struct FileEntry {
    std::string content;
    std::string etag;
    std::string last_modified;
    fs::file_time_type mtime;
    std::uintmax_t size = 0;
    mutable std::once_flag gzip_once;
    mutable std::string gzipped;
    // Compresses on first use and keeps the result, so later requests for the same entry reuse it.
    // call_once makes threads arriving together wait for one compression; the members are mutable
    // because the entry itself is shared as const.
    const std::string& gzip() const {
        std::call_once(gzip_once, [this] { gzipped = gzip_bytes(content); });
        return gzipped;
    }
};

// The file clock may have another epoch than the system clock, so the time is converted before it
// becomes a time_t.
std::time_t to_time_t(fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::system_clock::to_time_t(sys);
}

// Inflates to `size` bytes of a repeated HTML comment line, compressed chunk by chunk.
std::string gzip_filler(size_t size) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw Error("gzip: deflateInit2 failed");
    // The repeated lines add up to just over 1 MiB, so memory use stays near one chunk whatever
    // `size` is. For 2.5 MiB the outer loop runs three times, and the last chunk is cut to what is
    // left, possibly in the middle of a line.
    std::string chunk;
    while (chunk.size() < (1u << 20)) chunk += "<!-- filler filler filler filler filler filler filler -->\n";
    std::string out;
    char buf[1 << 16];
    size_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        const size_t n = std::min(left, chunk.size());
        left -= n;
        // The chunk that brings `left` to zero carries Z_FINISH; a size of 0 makes one pass with
        // no input and still yields a complete gzip stream.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_in = static_cast<uInt>(n);
        // A full output buffer means zlib may hold more output for the same input, so deflate is
        // called again until it leaves room.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// Waits up to `ms` for the client to close the connection; true when it did.
bool client_left(int ms) {
    // Uses the socket of the current worker thread, so it works inside content providers, which
    // run on that thread while the answer is written.
    if (t_socket < 0) return true;
    pollfd p{t_socket, static_cast<short>(POLLIN | POLLRDHUP), 0};
    int r = ::poll(&p, 1, ms);
    if (r <= 0) return false;
    char c;
    // MSG_PEEK leaves any bytes in place for the next request. A result above zero means the
    // client sent something and is still there, so that counts as not having left.
    return ::recv(t_socket, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

std::string status_page(int status, const std::string& reason) {
    return "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) + " " + reason + "</title></head><body><h1>" +
           std::to_string(status) + " " + reason + "</h1></body></html>\n";
}

// Used for the text of the status pages; a code outside the list gets the word "Status".
const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

// A body served through a content provider: httplib then leaves it as it is (no
// automatic compression, Content-Length from the size, no body for HEAD).
void set_body(httplib::Response& res, std::shared_ptr<const std::string> body, const char* type) {
    // An empty body has no bytes for a provider to deliver, so it goes through set_content.
    if (body->empty()) {
        res.set_content("", type);
        return;
    }
    const size_t size = body->size();
    // The lambda holds a share of the body, because httplib calls it after the handler has
    // returned.
    res.set_content_provider(size, type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, length);
    });
}

// The catalogue site's own form of the station list: a preformatted block, code in
// columns 1-3, longitude, cos and sin in fixed columns that may touch each other (blank
// for space-based and roving codes), the name from column 31.
std::string obscodes_page_text(const fs::path& list) {
    // The page is read twice: here for the three numbers of a station, and through
    // read_station_rows below for the codes and names, which also sets the order of the output.
    const std::string html = read_file(list);
    std::map<std::string, std::vector<std::string>> numbers;  // code -> longitude, cos, sin
    size_t pos = 0;
    while ((pos = html.find("<tr>", pos)) != std::string::npos) {
        const size_t end = html.find("</tr>", pos);
        if (end == std::string::npos) break;
        const std::string_view row(html.data() + pos, end - pos);
        pos = end;
        std::vector<std::string> cells;
        for (size_t c = 0; (c = row.find("<td>", c)) != std::string_view::npos;) {
            const size_t e = row.find("</td>", c);
            if (e == std::string_view::npos) break;
            cells.emplace_back(row.substr(c + 4, e - c - 4));
            c = e;
        }
        // Rows with any other number of cells are passed over. The cells are code, longitude, cos,
        // sin and name; the three numbers are stored as indexes 0, 1 and 2.
        if (cells.size() == 5) numbers[cells[0]] = {cells[1], cells[2], cells[3]};
    }
    // Fills up to the width but does not cut, so an overlong value pushes the following columns to
    // the right.
    auto padded = [](std::string s, size_t width) {
        if (s.size() < width) s.append(width - s.size(), ' ');
        return s;
    };
    std::string out =
        "<html><head><title>List Of Observatory Codes</title></head>\n<body>\n<h2>List Of Observatory Codes</h2>\n"
        "<pre>\nCode  Long.   cos      sin    Name\n";
    for (const auto& row : read_station_rows(list)) {
        std::string line = row.code + " ";
        auto it = numbers.find(row.code);
        if (it != numbers.end() && !it->second[0].empty()) {
            // Longitude with its point in column 8, sin with its sign in column 22.
            std::string lon = it->second[0];
            // A longitude of "0.1542" has its point at index 1 and gets two blanks in front; after
            // the three-character code and its blank, the point then stands in column 8. One
            // without a point is treated as if the point followed its last character.
            const size_t point = std::min(lon.find('.'), lon.size());
            if (point < 3) lon.insert(0, 3 - point, ' ');
            std::string sin = it->second[2];
            if (!sin.empty() && sin[0] != '+' && sin[0] != '-') sin.insert(0, 1, ' ');
            // The widths 9, 8 and 9 cover columns 5-13, 14-21 and 22-30, which puts the name in
            // column 31.
            line += padded(lon, 9) + padded(it->second[1], 8) + padded(sin, 9);
        } else {
            // 26 is the sum of the three widths, so names line up for stations without
            // coordinates.
            line.append(26, ' ');
        }
        out += line + html_escape(row.name) + "\n";
    }
    return out + "</pre>\n</body></html>\n";
}

}  // namespace

class SiteServer;

// The state shared by the SampleSite methods and the server's threads. The maps, options and
// caches are read and written under `mutex` while the site runs; `stopping` is atomic because the
// connection loop and the content providers read it without the lock.
struct SiteState {
    fs::path root;
    SiteOptions options;
    std::unique_ptr<SiteServer> server;
    std::thread thread;
    int port = 0;
    // An eventfd that stop() makes readable. Nobody reads it while connections are winding down,
    // so it wakes every keep-alive wait and not just one.
    int wake_fd = -1;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    // Signalled by stop(), release() and clear_faults(); delayed and held requests wait on it,
    // each checking its own condition again.
    std::condition_variable stop_cv;
    // Statuses still to be answered per path, taken from the front one per request; an empty queue
    // means normal answers.
    std::map<std::string, std::deque<int>> statuses;
    std::map<std::string, std::string> retry_after;
    std::map<std::string, std::chrono::milliseconds> delays;
    std::set<std::string> holds;
    // Here and in the other int maps the value is the number of requests the fault still applies
    // to; zero or less turns it off.
    std::map<std::string, int> drops;
    std::map<std::string, int> garbage;
    struct Redirect {
        std::string to;
        int status;
    };
    std::map<std::string, Redirect> redirects;
    std::map<std::string, std::shared_ptr<const FileEntry>> bodies;
    bool maintenance = false;
    std::map<std::string, int> stalls;
    std::map<std::string, int> shorts;
    struct Trickle {
        int times;
        size_t bytes;
        std::chrono::milliseconds interval;
    };
    std::map<std::string, Trickle> trickles;
    std::map<std::string, std::shared_ptr<const std::string>> bombs;
    struct LargeHeader {
        size_t bytes;
        int fields;
    };
    std::map<std::string, LargeHeader> large_headers;
    // Requests seen, by path and method.
    std::map<std::pair<std::string, std::string>, long> counts;
    // Pages read from disk, keyed by request path rather than file, so "/stations/" and
    // "/stations/index.html" have separate entries for the same file.
    std::map<std::string, std::shared_ptr<const FileEntry>> files;

    // The station list by code, read from stations/index.html (for code pages that are
    // not on disk).
    std::map<std::string, std::string> station_names;
    // Stamp and size of the list that `station_names` was read from; a difference in either makes
    // code_page read it again.
    fs::file_time_type station_list_mtime{};
    std::uintmax_t station_list_size = 0;
    // The list of observatory codes in the catalogue site's layout, made from the same
    // stations/index.html, while the list is unchanged.
    std::shared_ptr<const FileEntry> obscodes;

    std::optional<fs::path> resolve(const std::string& path) const;
    std::shared_ptr<const FileEntry> code_page(const std::string& path);
    std::shared_ptr<const FileEntry> obscodes_page();
    std::shared_ptr<const FileEntry> load(const std::string& key, const fs::path& file);
    void handle(const httplib::Request& req, httplib::Response& res);
    bool wait_for_request(int fd) const;
};

// Adds nothing of its own, so that SiteServer and the functions here can work with SiteState
// alone.
struct SampleSite::Impl : SiteState {};

class SiteServer : public httplib::Server {
public:
    explicit SiteServer(SiteState& site) : site_(site) {}
    // Opens httplib's protected listening socket to start(), which raises its backlog, and to
    // stop(), which checks that it is still open.
    int listen_socket() const { return svr_sock_; }

private:
    // Each connection is served here on a pool thread: our stream, keep-alive waits that
    // end as soon as the site stops, and the socket at hand for the connection faults.
    bool process_and_close_socket(socket_t sock) override {
        // Sends small writes at once; otherwise the kernel could hold back short pieces of a slow
        // body and blur their timing.
        int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ConnectionStream strm(sock);
        t_socket = sock;
        bool ret = false;
        size_t left = keep_alive_max_count_;
        while (left > 0 && !site_.stopping) {
            // Bytes already in the stream's buffer are invisible to poll, so waiting on the socket
            // with a request buffered could end the connection without answering it.
            if (!strm.buffered() && !site_.wait_for_request(sock)) break;
            t_answered = false;
            bool connection_closed = false;
            // Makes httplib announce the end of the connection in the answer to the last request
            // allowed, or to one that arrives while the site stops.
            const bool close_connection = left == 1 || site_.stopping;
            ret = process_request(strm, close_connection, connection_closed, nullptr);
            // A fault that has shut the socket down ends the loop here, even if httplib reports
            // success.
            if (!ret || connection_closed || t_answered) break;
            --left;
        }
        // The thread goes back to the pool, so the number of a socket about to be closed must not
        // stay behind for later use.
        t_socket = -1;
        t_answered = false;
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ret;
    }

    SiteState& site_;
};

bool SiteState::wait_for_request(int fd) const {
    // Waits for the client and the stop signal together. The stop signal wins when both are ready,
    // and a timeout or a poll error closes the connection as well.
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
        int r = ::poll(p, 2, KEEP_ALIVE_SECONDS * 1000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (p[1].revents) return false;
        // A hang-up counts as a request too; the read that follows then sees the end of the
        // connection.
        return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

// Maps a request path to a regular file below `root`, or nothing. "/" becomes "index.html", and
// "/stations" and "/stations/" both reach stations/index.html.
std::optional<fs::path> SiteState::resolve(const std::string& path) const {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::string rel = path.substr(1);
    if (rel.empty() || rel.back() == '/') rel += "index.html";
    // The system's file calls would cut the name at a zero byte and open a different file.
    if (rel.find('\0') != std::string::npos) return std::nullopt;
    const fs::path p = fs::path(rel).lexically_normal();
    // After normalisation ".." can remain at the front alone, so testing the first element is
    // enough: "/a/../b.html" becomes "b.html" and passes, "/../b.html" does not. An absolute path,
    // as from "//x", has to be refused because joining it would replace `root`.
    if (p.empty() || p.is_absolute() || *p.begin() == "..") return std::nullopt;
    fs::path full = root / p;
    std::error_code ec;
    if (fs::is_directory(full, ec)) full /= "index.html";
    if (!fs::is_regular_file(full, ec)) return std::nullopt;
    return full;
}

std::shared_ptr<const FileEntry> SiteState::load(const std::string& key, const fs::path& file) {
    std::error_code ec;
    // The stamp is taken before the content is read. If the file changes in between, the entry
    // carries the old stamp and the next request loads it again.
    const auto mtime = fs::last_write_time(file, ec);
    if (ec) return nullptr;
    const auto size = fs::file_size(file, ec);
    if (ec) return nullptr;
    {
        std::lock_guard lock(mutex);
        auto it = files.find(key);
        if (it != files.end() && it->second->mtime == mtime && it->second->size == size) return it->second;
    }
    // Reading and hashing happen outside the lock so that other requests go on. Two threads may
    // load the same page at once; the later one simply replaces the entry.
    auto entry = std::make_shared<FileEntry>();
    try {
        entry->content = read_file(file);
    } catch (const std::exception&) {
        return nullptr;
    }
    entry->mtime = mtime;
    entry->size = size;
    // The first 32 hex digits of the content's SHA-256 in quotes, so equal content gets an equal
    // tag, whatever its file time.
    entry->etag = "\"" + sha256_hex(entry->content).substr(0, 32) + "\"";
    entry->last_modified = http_date(to_time_t(mtime));
    std::lock_guard lock(mutex);
    files[key] = entry;
    return entry;
}

// Builds the page of one station whose file is not on disk, for paths such as
// "/stations/568.html". Null, and so a 404, when the path has another form, the list cannot be
// read or the code is not in it.
std::shared_ptr<const FileEntry> SiteState::code_page(const std::string& path) {
    static const std::regex code_re(R"(^/stations/([0-9A-Za-z]{3})\.html$)");
    std::smatch m;
    if (!std::regex_match(path, m, code_re)) return nullptr;
    const fs::path list = root / "stations" / "index.html";
    std::error_code ec;
    const auto mtime = fs::last_write_time(list, ec);
    if (ec) return nullptr;
    const auto size = fs::file_size(list, ec);
    if (ec) return nullptr;
    std::string name;
    {
        std::lock_guard lock(mutex);
        // Parsing under the lock means one thread reads a changed list while the others wait for
        // its result. The three fields are updated together after parsing succeeded, so a failed
        // read leaves the old names and stamp in place.
        if (mtime != station_list_mtime || size != station_list_size) {
            std::map<std::string, std::string> names;
            try {
                for (auto& row : read_station_rows(list)) names[row.code] = row.name;
            } catch (const std::exception&) {
                return nullptr;
            }
            station_names = std::move(names);
            station_list_mtime = mtime;
            station_list_size = size;
        }
        auto it = station_names.find(m[1].str());
        if (it == station_names.end()) return nullptr;
        name = it->second;
    }
    // Made anew for each request and not cached. Last-Modified is the list's time, while the ETag
    // follows this page's own content, so it stays the same when other stations change.
    auto entry = std::make_shared<FileEntry>();
    entry->content = station_code_page(m[1].str(), name);
    entry->mtime = mtime;
    entry->size = entry->content.size();
    entry->etag = "\"" + sha256_hex(entry->content).substr(0, 32) + "\"";
    entry->last_modified = http_date(to_time_t(mtime));
    return entry;
}

// Returns the cached page while the station list keeps its time and size, and otherwise builds it
// outside the lock; null when the list is missing or unreadable.
std::shared_ptr<const FileEntry> SiteState::obscodes_page() {
    const fs::path list = root / "stations" / "index.html";
    std::error_code ec;
    const auto mtime = fs::last_write_time(list, ec);
    if (ec) return nullptr;
    const auto size = fs::file_size(list, ec);
    if (ec) return nullptr;
    {
        std::lock_guard lock(mutex);
        if (obscodes && obscodes->mtime == mtime && obscodes->size == size) return obscodes;
    }
    auto entry = std::make_shared<FileEntry>();
    try {
        entry->content = obscodes_page_text(list);
    } catch (const std::exception&) {
        return nullptr;
    }
    // mtime and size are the station list's, so a changed list makes a new page.
    entry->mtime = mtime;
    entry->size = size;
    entry->etag = "\"" + sha256_hex(entry->content).substr(0, 32) + "\"";
    entry->last_modified = http_date(to_time_t(mtime));
    std::lock_guard lock(mutex);
    obscodes = entry;
    return entry;
}

// Answers one request. The first block takes a consistent copy of everything set for the path;
// after it, the first of dropped connection, status, redirect, gzip body and page that applies
// decides the answer. Large headers are added on the way and do not end it.
void SiteState::handle(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    // httplib adds this to HEAD answers only; GET must carry the same headers.
    res.set_header("Accept-Ranges", "bytes");
    SiteOptions opts;
    std::chrono::milliseconds delay{0};
    bool drop = false, junk = false;
    int status = 0;
    std::string retry;
    std::optional<Redirect> redirect;
    std::shared_ptr<const FileEntry> body_override;
    bool stall = false, cut_short = false;
    std::optional<Trickle> trickle;
    std::shared_ptr<const std::string> bomb;
    std::optional<LargeHeader> large_header;
    {
        std::lock_guard lock(mutex);
        if (auto it = bodies.find(path); it != bodies.end()) body_override = it->second;
        // Maintenance replaces the body on every path, including paths given their own body, and
        // still answers 200 like a normal page.
        if (maintenance) {
            static const auto page = [] {
                auto e = std::make_shared<FileEntry>();
                e->content = "<!DOCTYPE html>\n<html><head><title>Wartung</title></head><body><h1>Wartungsarbeiten</h1>"
                             "<p>Die Seite ist voruebergehend nicht verfuegbar.</p></body></html>\n";
                e->etag = "\"maintenance\"";
                e->last_modified = http_date(0);
                return std::shared_ptr<const FileEntry>(e);
            }();
            body_override = page;
        }
        // The counters are spent when the request arrives, even if a status, redirect or 304 then
        // answers it and the body fault does not show.
        if (auto it = stalls.find(path); it != stalls.end() && it->second > 0) {
            stall = true;
            --it->second;
        }
        if (auto it = shorts.find(path); it != shorts.end() && it->second > 0) {
            cut_short = true;
            --it->second;
        }
        if (auto it = trickles.find(path); it != trickles.end() && it->second.times > 0) {
            trickle = it->second;
            --it->second.times;
        }
        if (auto it = bombs.find(path); it != bombs.end()) bomb = it->second;
        if (auto it = large_headers.find(path); it != large_headers.end()) large_header = it->second;
        opts = options;
        // Counted before the delay and the hold, so a test can see through request_count that a
        // held request has arrived.
        ++counts[{path, req.method}];
        if (auto it = delays.find(path); it != delays.end()) delay = it->second;
        // One of the three per request: with two drops and the statuses {500, 503} set, requests 1
        // and 2 are dropped, 3 gets 500 and 4 gets 503.
        if (auto it = drops.find(path); it != drops.end() && it->second > 0) {
            drop = true;
            --it->second;
        } else if (auto g = garbage.find(path); g != garbage.end() && g->second > 0) {
            junk = true;
            --g->second;
        } else if (auto s = statuses.find(path); s != statuses.end() && !s->second.empty()) {
            status = s->second.front();
            s->second.pop_front();
        }
        if (auto it = retry_after.find(path); it != retry_after.end()) retry = it->second;
        if (auto it = redirects.find(path); it != redirects.end()) redirect = it->second;
    }
    if (delay.count() > 0) {
        std::unique_lock lock(mutex);
        // The condition looks at `stopping` alone, so releasing a hold does not shorten a delay,
        // while stop() ends it at once.
        stop_cv.wait_for(lock, delay, [this] { return stopping.load(); });
    }
    {
        // Comes after the delay, and looks the path up again on each wake-up because release() may
        // have been meant for another path.
        std::unique_lock lock(mutex);
        stop_cv.wait(lock, [&] { return stopping.load() || !holds.count(path); });
    }
    if (drop || junk) {
        if (junk) {
            static const char bytes[] = "SSH-2.0-not-http\r\n\x00\x01\xfe\xff garbage instead of an answer\r\n\r\n";
            // Goes straight to the socket, past httplib. The length comes from sizeof because the
            // text contains a zero byte; the minus one leaves out the terminator.
            ssize_t ignored = ::send(t_socket, bytes, sizeof bytes - 1, MSG_NOSIGNAL);
            (void)ignored;
        }
        // Close without (another) answer: the client sees the connection end.
        ::shutdown(t_socket, SHUT_RDWR);
        // handle returns normally and httplib then tries to write a response; this flag makes the
        // stream refuse it. The descriptor is closed later by the connection loop.
        t_answered = true;
        return;
    }
    // A 200 in a sequence means the ordinary answer, so {503, 200, 503} fails the first and third
    // request and serves the page in between.
    if (status != 0 && status != 200) {
        res.status = status;
        // Other statuses go out without Retry-After even when a value is set for the path.
        if ((status == 429 || status == 503) && !retry.empty()) res.set_header("Retry-After", retry);
        set_body(res, std::make_shared<const std::string>(status_page(status, reason_phrase(status))), HTML_TYPE);
        return;
    }
    if (redirect) {
        res.status = redirect->status;
        // A site path is completed with this server's address; anything else, such as a full URL
        // or a relative reference, is sent as given.
        const std::string location =
            !redirect->to.empty() && redirect->to[0] == '/' ? "http://127.0.0.1:" + std::to_string(port) + redirect->to : redirect->to;
        res.set_header("Location", location);
        set_body(res, std::make_shared<const std::string>(status_page(redirect->status, reason_phrase(redirect->status))), HTML_TYPE);
        return;
    }
    if (large_header) {
        // At least one field, which also avoids a division by zero. The division rounds down:
        // 10000 bytes in 3 fields make 3333 each, 9999 together.
        const int fields = std::max(1, large_header->fields);
        for (int i = 0; i < fields; ++i)
            res.set_header("X-Filler-" + std::to_string(i), std::string(large_header->bytes / fields, 'a'));
    }
    if (bomb) {
        res.status = 200;
        // Sent compressed whatever the client's Accept-Encoding says, and without validators;
        // Content-Length is the compressed size.
        res.set_header("Content-Encoding", "gzip");
        res.set_content_provider(bomb->size(), HTML_TYPE, [bomb](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(bomb->data() + offset, length);
        });
        return;
    }
    // A set body skips the disk. Otherwise a file on disk wins over the generated pages, which are
    // tried when resolve finds nothing.
    const auto file = body_override ? std::nullopt : resolve(path);
    std::shared_ptr<const FileEntry> entry = body_override           ? body_override
                                             : file                  ? load(path, *file)
                                             : path == OBSCODES_PATH ? obscodes_page()
                                                                     : code_page(path);
    if (!entry) {
        res.status = 404;
        set_body(res, std::make_shared<const std::string>(status_page(404, "Not Found")), HTML_TYPE);
        return;
    }
    res.status = 200;
    if (opts.send_etag) res.set_header("ETag", entry->etag);
    if (opts.send_last_modified) res.set_header("Last-Modified", entry->last_modified);
    if (opts.gzip) res.set_header("Vary", "Accept-Encoding");
    // If-None-Match takes precedence: when the client sends it, the date is not looked at, even
    // with ETags switched off. Both comparisons are for equal strings, so an older or newer date
    // than the page's counts as changed.
    const bool not_modified = (opts.send_etag && req.has_header("If-None-Match") &&
                               req.get_header_value("If-None-Match") == entry->etag) ||
                              (opts.send_last_modified && !req.has_header("If-None-Match") &&
                               req.has_header("If-Modified-Since") &&
                               req.get_header_value("If-Modified-Since") == entry->last_modified);
    if (not_modified) {
        res.status = 304;
        return;
    }
    // Generated pages and set bodies have no file and go out as HTML, even on a path ending in
    // ".txt".
    const std::string ext = file ? file->extension().string() : std::string(".html");
    const char* type = ext == ".html" || ext == ".htm" ? HTML_TYPE
                       : ext == ".txt"                 ? "text/plain; charset=utf-8"
                       : ext == ".json"                ? "application/json"
                                                       : "application/octet-stream";
    const bool gz = opts.gzip && !entry->content.empty() && accepts_gzip(req.get_header_value("Accept-Encoding"));
    if (cut_short) {
        // The length of the whole, half of the bytes, then the end of the connection.
        const size_t half = entry->content.size() / 2;
        res.set_content_provider(entry->content.size(), type,
                                 [entry, half](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // For 1000 bytes the header announces 1000 while 500 are
                                     // delivered; returning false then makes httplib give up the
                                     // answer and the connection.
                                     if (offset >= half) return false;
                                     return sink.write(entry->content.data() + offset, std::min(length, half - offset));
                                 });
    } else if (stall || trickle) {
        // Plain bytes, so the client sees exactly how little arrives.
        const size_t step = trickle ? std::max<size_t>(trickle->bytes, 1) : 512;
        const auto interval = trickle ? trickle->interval : std::chrono::milliseconds(0);
        const bool stops = stall;
        SiteState* self = this;
        // httplib calls the provider again with the new offset until the announced length is
        // reached, so returning after one small piece sets the pace. With both faults on a path
        // the stall decides, after a first piece of the trickle's size.
        res.set_content_provider(entry->content.size(), type,
                                 [entry, step, interval, stops, self](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (stops && offset > 0) {
                                         // Holds the connection open without sending until the
                                         // client gives up or the site stops; looking every 50 ms
                                         // bounds how long stop() waits here.
                                         while (!self->stopping && !client_left(50)) {
                                         }
                                         return false;
                                     }
                                     // The wait for the client to leave doubles as the pause
                                     // between pieces. There is none before the first piece, and a
                                     // client that goes away ends the answer early.
                                     if (!stops && offset > 0 && client_left(static_cast<int>(interval.count()))) return false;
                                     return sink.write(entry->content.data() + offset, std::min(length, step));
                                 });
    } else if (gz) {
        res.set_header("Content-Encoding", "gzip");
        // Compressing here gives the size for Content-Length; the provider's own call to gzip()
        // returns the same stored string, which the captured entry keeps alive.
        const std::string& body = entry->gzip();
        res.set_content_provider(body.size(), type, [entry](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(entry->gzip().data() + offset, length);
        });
    } else if (entry->content.empty()) {
        res.set_content("", type);
    } else {
        res.set_content_provider(entry->content.size(), type, [entry](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(entry->content.data() + offset, length);
        });
    }
}

SampleSite::SampleSite(std::filesystem::path root, SiteOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(root);
    impl_->options = options;
    // Non-blocking, so that start() can drain it in a loop that ends once it is empty.
    impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wake_fd < 0) throw Error(std::string("sample site: eventfd failed: ") + std::strerror(errno));
}

SampleSite::~SampleSite() {
    // The threads poll wake_fd until stop() has joined them, so it is closed afterwards.
    stop();
    if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
}

void SampleSite::start(int port) {
    if (impl_->thread.joinable()) throw Error("sample site: already running");
    // A client that goes away mid-answer must not kill the process.
    ::signal(SIGPIPE, SIG_IGN);
    // A site can be started again after stop(): the flag and the eventfd are reset here, since a
    // leftover signal would close each new connection before its first request. Options, faults
    // and counts carry over.
    impl_->stopping = false;
    std::uint64_t drain = 0;
    while (::read(impl_->wake_fd, &drain, sizeof drain) > 0) {
    }
    auto server = std::make_unique<SiteServer>(*impl_);
    SiteState* impl = impl_.get();
    // Takes every path; httplib sends HEAD requests to Get handlers as well, so handle sees both
    // methods.
    server->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
    server->new_task_queue = [] { return new httplib::ThreadPool(THREADS); };
    server->set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
    server->set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
    server->set_tcp_nodelay(true);
    // httplib's default adds SO_REUSEPORT, which lets a second site share a busy port
    // silently; a busy port must be an error.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int bound = -1;
    // Port 0 lets the system choose a free port, which base_url() then reports; a restart may get
    // a different one.
    if (port == 0) bound = server->bind_to_any_port("127.0.0.1");
    else if (server->bind_to_port("127.0.0.1", port)) bound = port;
    if (bound <= 0)
        throw Error("sample site: cannot listen on 127.0.0.1:" + std::to_string(port) + " (port in use?)");
    // httplib's backlog is 5; many clients connect at once.
    ::listen(server->listen_socket(), 256);
    impl_->port = bound;
    // Stored after the bind has succeeded, so a busy port throws with no server or thread left
    // behind and start() can be tried again.
    impl_->server = std::move(server);
    SiteServer* s = impl_->server.get();
    impl_->thread = std::thread([s] { s->listen_after_bind(); });
    // Returns once the server accepts connections, or after 5000 waits of 1 ms, so a caller can
    // normally send a request at once.
    for (int i = 0; i < 5000 && !s->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SampleSite::stop() {
    // Without a running thread there is nothing to do, which makes a second stop() and the
    // destructor after an explicit stop() harmless.
    if (!impl_->thread.joinable()) return;
    {
        // Set under the mutex so that a request between checking its condition and going to sleep
        // cannot miss the notification below.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    std::uint64_t one = 1;
    ssize_t ignored = ::write(impl_->wake_fd, &one, sizeof one);
    (void)ignored;
    // listen_after_bind may not have set its running flag yet.
    for (int i = 0; i < 5000 && !impl_->server->is_running() && impl_->server->listen_socket() >= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->server->stop();
    // The server is destroyed after the join because its thread and the connections it serves
    // still use it until then.
    impl_->thread.join();
    impl_->server.reset();
}

int SampleSite::port() const { return impl_->port; }

std::string SampleSite::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void SampleSite::set_options(const SiteOptions& options) {
    std::lock_guard lock(impl_->mutex);
    impl_->options = options;
}

void SampleSite::set_status_sequence(const std::string& path, std::vector<int> statuses) {
    std::lock_guard lock(impl_->mutex);
    // Replaces what is left of an earlier sequence; an empty list returns the path to normal
    // answers.
    impl_->statuses[path] = std::deque<int>(statuses.begin(), statuses.end());
}

void SampleSite::set_retry_after(const std::string& path, const std::string& value) {
    std::lock_guard lock(impl_->mutex);
    // Kept until clear_faults(); it shows when a status sequence answers 429 or 503.
    impl_->retry_after[path] = value;
}

void SampleSite::set_delay(const std::string& path, std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->delays[path] = delay;
}

// Requests for the path wait until release(), clear_faults() or stop(); the hold applies to any
// number of them.
void SampleSite::set_hold(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    impl_->holds.insert(path);
}

void SampleSite::release(const std::string& path) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->holds.erase(path);
    }
    impl_->stop_cv.notify_all();
}

void SampleSite::set_drop_connection(const std::string& path, int times) {
    std::lock_guard lock(impl_->mutex);
    impl_->drops[path] = times;
}

void SampleSite::set_garbage(const std::string& path, int times) {
    std::lock_guard lock(impl_->mutex);
    impl_->garbage[path] = times;
}

void SampleSite::set_redirect(const std::string& from_path, const std::string& to_path, int status) {
    std::lock_guard lock(impl_->mutex);
    // Applies to every later request for the path until clear_faults(), unlike the faults with a
    // count.
    impl_->redirects[from_path] = {to_path, status};
}

void SampleSite::set_body(const std::string& path, const std::string& content) {
    auto e = std::make_shared<FileEntry>();
    e->content = content;
    e->etag = "\"" + sha256_hex(content).substr(0, 32) + "\"";
    // The time of this call, so setting the same content again keeps the ETag but may change
    // Last-Modified.
    e->last_modified = http_date(std::time(nullptr));
    std::lock_guard lock(impl_->mutex);
    impl_->bodies[path] = std::move(e);
}

void SampleSite::set_maintenance(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->maintenance = on;
}

void SampleSite::set_short_body(const std::string& path, int times) {
    std::lock_guard lock(impl_->mutex);
    impl_->shorts[path] = times;
}

void SampleSite::set_stall(const std::string& path, int times) {
    std::lock_guard lock(impl_->mutex);
    impl_->stalls[path] = times;
}

void SampleSite::set_trickle(const std::string& path, int times, size_t bytes, std::chrono::milliseconds interval) {
    std::lock_guard lock(impl_->mutex);
    impl_->trickles[path] = {times, bytes, interval};
}

void SampleSite::set_large_header(const std::string& path, size_t bytes, int fields) {
    std::lock_guard lock(impl_->mutex);
    impl_->large_headers[path] = {bytes, fields};
}

void SampleSite::set_gzip_bomb(const std::string& path, size_t inflated_bytes) {
    // Compressed before the lock is taken, since a large size takes a while and requests need the
    // mutex.
    auto body = std::make_shared<const std::string>(gzip_filler(inflated_bytes));
    std::lock_guard lock(impl_->mutex);
    impl_->bombs[path] = std::move(body);
}

// Returns the paths to normal answers. Options, request counts and changed files stay as they are;
// requests already past their copy of the settings finish with the old ones.
void SampleSite::clear_faults() {
    std::lock_guard lock(impl_->mutex);
    impl_->bodies.clear();
    impl_->maintenance = false;
    impl_->stalls.clear();
    impl_->trickles.clear();
    impl_->bombs.clear();
    impl_->statuses.clear();
    impl_->retry_after.clear();
    impl_->delays.clear();
    impl_->holds.clear();
    impl_->drops.clear();
    impl_->garbage.clear();
    impl_->shorts.clear();
    impl_->redirects.clear();
    impl_->large_headers.clear();
    // Held requests look the path up again and go on now that `holds` is empty.
    impl_->stop_cv.notify_all();
}

void SampleSite::replace_file(const std::string& path, const std::string& content) {
    if (path.empty() || path[0] != '/') throw Error("sample site: not a site path: " + path);
    std::string rel = path.substr(1);
    if (rel.empty() || rel.back() == '/') rel += "index.html";
    const fs::path p = fs::path(rel).lexically_normal();
    if (p.empty() || *p.begin() == "..") throw Error("sample site: path outside the site: " + path);
    const fs::path file = impl_->root / p;
    std::error_code ec;
    // Read before the write replaces the file. An error here means there was no old file, and the
    // current time is then used as it is.
    const auto before = fs::last_write_time(file, ec);
    write_file_atomic(file, content, false);
    // Last-Modified has one-second resolution: move it on by at least a second so the
    // change shows even when the file was written within the same second.
    auto now = std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::now());
    fs::file_time_type stamp = now;
    if (!ec) {
        // With an old stamp of 12:00:05 and a clock still at 12:00:05, the file gets 12:00:06.
        // Repeated replacements can thus run ahead of the clock, one second each.
        auto next = std::chrono::time_point_cast<std::chrono::seconds>(before) + std::chrono::seconds(1);
        if (next > stamp) stamp = next;
    }
    fs::last_write_time(file, stamp, ec);
    std::lock_guard lock(impl_->mutex);
    // The whole cache goes because one file can be cached under several request paths. The data
    // made from the station list needs no reset: it compares the list's time and size itself.
    impl_->files.clear();
}

// A path that does not fit the site, or a file that is not there, is ignored without an error. A
// removed station page may still be answered, built from the list by code_page.
void SampleSite::remove_file(const std::string& path) {
    if (path.empty() || path[0] != '/') return;
    std::string rel = path.substr(1);
    if (rel.empty() || rel.back() == '/') rel += "index.html";
    const fs::path p = fs::path(rel).lexically_normal();
    if (p.empty() || *p.begin() == "..") return;
    std::error_code ec;
    fs::remove(impl_->root / p, ec);
    std::lock_guard lock(impl_->mutex);
    impl_->files.clear();
}

// An empty `method` adds up GET and HEAD; otherwise just that method counts. Requests answered
// with a fault or a 404 are included.
long SampleSite::request_count(const std::string& path, const std::string& method) const {
    std::lock_guard lock(impl_->mutex);
    long n = 0;
    for (const auto& [key, count] : impl_->counts)
        if (key.first == path && (method.empty() || key.second == method)) n += count;
    return n;
}

void SampleSite::reset_counts() {
    std::lock_guard lock(impl_->mutex);
    impl_->counts.clear();
}

std::unique_ptr<SampleSite> serve_generated_site(const std::filesystem::path& folder, const GeneratorOptions& gen,
                                                 DeploymentSettings settings) {
    generate_catalogue_site(gen, folder / "site");
    auto site = std::make_unique<SampleSite>(folder / "site");
    // Has to run before the URLs are taken, because the port is not known earlier.
    site->start();
    settings.catalogue_url = site->base_url();
    settings.station_list_url = site->base_url();
    // Points the running process, not just the returned site, at the server: both the catalogue
    // and the station list come from it. The settings refer to this port, so the caller keeps the
    // site alive while code under test uses them.
    set_deployment(finalize_settings(settings));
    set_base_dir(CORVANE_SOURCE_DIR);
    return site;
}

}  // namespace corvane::testsupport
