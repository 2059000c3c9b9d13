/*
 * Fetches pages and headers over HTTP with libcurl and reports failures as typed exceptions.
 * fetch_page and fetch_head take the thread's session and call request(), which loops over the
 * attempts; perform_following() then runs one perform() per redirect hop, and curl's callbacks
 * fill the Response that current_ points to. An error status becomes an HttpError only after the
 * retries are over. A SessionPool lends sessions through SessionLease and ties them to one shared
 * retry budget; a thread without a lease uses its own session, with no budget. A lease must end on
 * the thread that made it, and before its pool does.
 */
#include "corvane_core/http.h"


#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "corvane_core/curl_library.h"
#include "corvane_core/settings.h"
#include "corvane_core/text.h"
#include "corvane_core/urls.h"

namespace corvane {

namespace {

// A server asking for a longer pause than this would stall a refresh for hours.
constexpr double MAX_RETRY_AFTER_SECONDS = 120.0;
// The first try plus the retries: 1 + 4 = 5.
constexpr int MAX_ATTEMPTS = MAX_RETRIES + 1;

// Guards both retry_sleep and limits_now, which are shared by all threads.
std::mutex sleep_mutex;
SleepFunction retry_sleep;  // empty: the real sleep
TransferLimits limits_now;   // under sleep_mutex

// The function is copied under the lock but called outside it: sleeping with the lock held would
// block every thread that wants to pause or to read transfer_limits(). A replacement function is
// called for a pause of 0 too, while the real sleep is skipped then.
void pause_before_retry(double seconds) {
    SleepFunction f;
    {
        std::lock_guard<std::mutex> lock(sleep_mutex);
        f = retry_sleep;
    }
    if (f) {
        f(seconds);
    } else if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

const CurlLibrary& curl() { return curl_library(); }

// Statuses worth asking again for, since they often pass. Others, such as 404 or 501, go back to
// the caller after the first attempt.
bool listed_status(long status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Transport failures that another attempt cannot cure. (An unsupported protocol is not
// among them: curl reports a garbled status line that way.)
bool permanent_error(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
        case CURLE_ABORTED_BY_CALLBACK:
        // Also what curl returns when on_body or on_header aborts the transfer by returning 0.
        case CURLE_WRITE_ERROR:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_LOGIN_DENIED:
            return true;
        // Everything else, such as a timeout or a refused connection, counts as temporary and is
        // retried.
        default:
            return false;
    }
}

// Stands in for a reason phrase the server did not send; HTTP/2, for one, has none. An unlisted
// status gives an empty text, never null.
const char* standard_reason(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a Teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}
// Seconds to wait that a Retry-After value asks for; negative when it is unusable.
double parse_retry_after(const std::string& raw) {
    std::string v = trim_ascii_blanks(raw);
    if (v.empty()) return -1;
    // A plain number of seconds: "7" gives 7, "3600" is cut to 120. Anything else is tried as a
    // date below.
    if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Ten or more digits skip the conversion, because std::stod throws on a number too large
        // for a double.
        if (v.size() > 9) return MAX_RETRY_AFTER_SECONDS;
        return std::min(std::stod(v), MAX_RETRY_AFTER_SECONDS);
    }
    time_t when = curl().getdate(v.c_str(), nullptr);
    if (when == -1) return -1;
    double seconds = std::difftime(when, std::time(nullptr));
    // A date already past gives 0, which means retry at once; a negative result would be read as
    // an unusable header.
    return std::clamp(seconds, 0.0, MAX_RETRY_AFTER_SECONDS);
}

// Pause seconds left to one refresh; shared by the sessions of its pool.
class RetryBudget {
public:
    explicit RetryBudget(double seconds) : left_(seconds) {}
    bool spent() const {
        std::lock_guard lock(m_);
        return spent_;
    }
    // Takes `seconds` from the budget; false (and spent from now on) when they are not left.
    bool take(double seconds) {
        std::lock_guard lock(m_);
        if (spent_) return false;
        // A pause is taken whole or not at all. With 300 seconds, two pauses of 120 leave 60; a
        // third of 120 is refused, and from then on even a pause of 5 fails, although 60 were
        // left.
        if (seconds > left_) {
            spent_ = true;
            return false;
        }
        left_ -= seconds;
        return true;
    }

private:
    mutable std::mutex m_;
    double left_;
    bool spent_ = false;
};

// Sets only what all kinds share. Callers must add limit, target or detail before they build the
// exception, because FetchError composes its message in the constructor.
FetchFailure failure_of(FetchFailure::Kind kind, const std::string& url) {
    FetchFailure f;
    f.kind = kind;
    f.url = url;
    return f;
}

RetryBudgetSpent budget_spent(const std::string& url) {
    return RetryBudgetSpent(failure_of(FetchFailure::Kind::retry_budget_spent, url));
}


// The answer to one hop. After a transport failure status stays 0, while headers and body may hold
// what had arrived by then.
struct Response {
    long status = 0;
    std::string reason;
    std::string effective_url;
    Headers headers;
    std::string body;
};

}  // namespace

std::string fetch_failure_text(const FetchFailure& f) {
    using K = FetchFailure::Kind;
    // Without a default label a compiler can warn about a Kind that has no text; the return after
    // the switch covers values outside the enum.
    switch (f.kind) {
        case K::connection:
            return "Verbindungsfehler bei " + f.url + ": " + f.detail +
                   (f.attempts > 1 ? " (nach " + std::to_string(f.attempts) + " Versuchen)" : "");
        case K::too_many_redirects:
            return "Zu viele Weiterleitungen (mehr als " + std::to_string(f.limit) + ") bei " + f.url + ", zuletzt nach " +
                   f.target;
        case K::redirect_not_http:
            return "Weiterleitung auf eine Adresse ohne HTTP abgelehnt: " + f.url + " -> " + f.target;
        case K::redirect_other_host:
            return "Weiterleitung auf einen anderen Rechner abgelehnt: " + f.url + " -> " + f.target + " (" +
                   f.target_host + " gehoert nicht zu " + f.allowed_site + ")";
        case K::body_too_large:
            return "Seite zu gross (mehr als " + std::to_string(f.limit) + " Bytes entpackt), nicht gespeichert: " + f.url;
        case K::header_too_large:
            return "Antwortkopf zu gross (mehr als " + std::to_string(f.limit) + " Bytes), nicht gelesen: " + f.url;
        case K::not_http:
            return "Keine HTTP-Adresse: " + f.url;
        case K::retry_budget_spent:
            return "Wartezeit fuer Wiederholungen dieser Aktualisierung aufgebraucht: " + f.url;
    }
    return f.url;
}

// One libcurl easy handle: its connection cache keeps connections alive between the
// requests of one thread.
class Session {
public:
    // Sets the options that stay the same for the life of the handle; curl keeps them from one
    // transfer to the next. What varies per transfer is set in perform().
    Session() {
        handle_ = curl().easy_init();
        if (!handle_) throw Error("HTTP-Sitzung kann nicht angelegt werden (curl_easy_init)");
        // curl stores the pointer to this list, not a copy, so the list has to live as long as the
        // handle uses it.
        request_headers_ = curl().slist_append(request_headers_, "Accept: text/html,text/plain,*/*");
        request_headers_ = curl().slist_append(request_headers_, "Accept-Charset: utf-8");
        curl().easy_setopt(handle_, CURLOPT_HTTPHEADER, request_headers_);
        curl().easy_setopt(handle_, CURLOPT_USERAGENT, user_agent().c_str());
        curl().easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "");
        // Redirects are followed here, hop by hop, so each target can be checked first.
        curl().easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
        curl().easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl().easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Keeps curl from using signals for its timeouts, which does not work in a program with
        // several threads.
        curl().easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl().easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(REQUEST_TIMEOUT_SECONDS));
        curl().easy_setopt(handle_, CURLOPT_TCP_KEEPALIVE, 1L);
        curl().easy_setopt(handle_, CURLOPT_MAXCONNECTS, static_cast<long>(MAX_WORKERS));
        // From here on curl holds pointers into this object: the error buffer and, for both
        // callbacks, this. The session must therefore stay at its address.
        curl().easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_buffer_);
        curl().easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Session::on_body);
        curl().easy_setopt(handle_, CURLOPT_WRITEDATA, this);
        curl().easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Session::on_header);
        curl().easy_setopt(handle_, CURLOPT_HEADERDATA, this);
    }
    ~Session() {
        // The handle goes first, since it still refers to the header list.
        curl().easy_cleanup(handle_);
        curl().slist_free_all(request_headers_);
    }
    // A copy would share the handle and free it twice, and curl's pointers would still lead to the
    // first object.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // GET or HEAD with the retry policy. Returns the last response (also one with a
    // listed status once the retries are used up); throws on transport failures.
    Response request(const std::string& url, bool head) {
        std::string scheme = url_scheme(url);
        if (scheme != "http" && scheme != "https") throw FetchError(failure_of(FetchFailure::Kind::not_http, url));
        // Once the budget is spent, nothing more is sent for this refresh, not even a first
        // attempt that would need no pause.
        if (budget_ && budget_->spent()) throw budget_spent(url);
        const int attempts = single_attempt ? 1 : MAX_ATTEMPTS;
        for (int attempt = 1;; ++attempt) {
            Response response;
            CURLcode code = perform_following(url, head, response);
            bool last = attempt >= attempts;
            // The flags are tested before the code: an aborting callback makes curl return
            // CURLE_WRITE_ERROR, which would otherwise be reported as a connection failure.
            if (too_large_) {
                FetchFailure f = failure_of(FetchFailure::Kind::body_too_large, url);
                f.limit = static_cast<long long>(max_body_);
                throw BodyTooLarge(std::move(f));
            }
            // curl refuses a longer header line as "Out of memory"; the same answer would
            // come again, so it is not retried either.
            if (header_too_large_ || (code == CURLE_OUT_OF_MEMORY && in_headers_)) {
                FetchFailure f = failure_of(FetchFailure::Kind::header_too_large, url);
                f.limit = static_cast<long long>(MAX_HEADER_BYTES);
                throw FetchError(std::move(f));
            }
            if (code != CURLE_OK) {
                // The buffer holds the more specific text, but curl does not fill it for every
                // error; then the general text for the code serves.
                std::string text = error_buffer_[0] ? std::string(error_buffer_) : curl().easy_strerror(code);
                if (last || permanent_error(code)) {
                    FetchFailure f = failure_of(FetchFailure::Kind::connection, url);
                    f.detail = text;
                    f.attempts = attempt;
                    throw FetchError(std::move(f));
                }
                // The number of the failed attempt is also the number of the retry that follows
                // it.
                pause(url, backoff(attempt));
                continue;
            }
            // On the last attempt a listed status is returned like any other; raise_for_status()
            // turns it into an HttpError.
            if (!listed_status(response.status) || last) return response;
            double wait = backoff(attempt);
            if (response.status == 429 || response.status == 503) {
                double asked = parse_retry_after(header_value(response.headers, "Retry-After"));
                // The server's wish replaces the backoff even when it is shorter: after attempt 3,
                // "Retry-After: 1" means 1 second instead of 3.2. Without a usable value the
                // backoff stays.
                if (asked >= 0) wait = asked;
            }
            pause(url, wait);
        }
    }

    RetryBudget* budget_ = nullptr;  // the refresh's, while leased from its pool
    // Belongs to the thread, not to the session, so it applies to whichever session the thread
    // uses, leased or its own.
    static thread_local bool single_attempt;

private:
    static bool is_redirect(long status) {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    // One request with its redirects, each target checked before it is asked.
    CURLcode perform_following(const std::string& url, bool head, Response& response) {
        std::string current = url;
        for (int hop = 0;; ++hop) {
            // Drops the headers and body of the redirect itself, so that only the last hop's
            // answer reaches the caller.
            response = Response{};
            const CURLcode code = perform(current, head, response);
            if (code != CURLE_OK || too_large_ || header_too_large_ || !is_redirect(response.status)) return code;
            char* target = nullptr;
            // With FOLLOWLOCATION off, curl reports here where it would have gone, already
            // resolved to an absolute address.
            if (curl().easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target || !*target)
                return code;  // no usable Location: the answer as it is
            // Copied, because the text belongs to the handle and does not outlast the next
            // transfer.
            const std::string next = target;
            // hop counts the redirects already followed. With a limit of N, N redirects are
            // followed and the next one throws.
            if (hop >= MAX_REDIRECTS) {
                FetchFailure f = failure_of(FetchFailure::Kind::too_many_redirects, url);
                f.limit = MAX_REDIRECTS;
                f.target = next;
                throw FetchError(std::move(f));
            }
            const std::string scheme = url_scheme(next);
            if (scheme != "http" && scheme != "https") {
                FetchFailure f = failure_of(FetchFailure::Kind::redirect_not_http, current);
                f.target = next;
                throw FetchError(std::move(f));
            }
            // Compared with the first address, not with the previous hop, so that a chain cannot
            // move away from the site step by step. The failure names the hop that pointed away.
            if (!redirect_allowed(url, next)) {
                FetchFailure f = failure_of(FetchFailure::Kind::redirect_other_host, current);
                f.target = next;
                f.target_host = netloc_of(next);
                f.allowed_site = allowed_site(url);
                throw FetchError(std::move(f));
            }
            current = next;
        }
    }

    void pause(const std::string& url, double seconds) {
        // The pause is paid for before it begins, so threads sharing the budget cannot overdraw it
        // together. A session outside a pool has no budget and just waits.
        if (budget_ && !budget_->take(seconds)) throw budget_spent(url);
        pause_before_retry(seconds);
    }

    // Pause before retry number n (1-based): none before the first, then factor * 2^(n-1).
    static double backoff(int retry) { return retry <= 1 ? 0.0 : BACKOFF_FACTOR * std::pow(2.0, retry - 1); }

    // Runs a single transfer, without redirects or retries. The state of the previous transfer is
    // reset first, because the session is used again and again.
    CURLcode perform(const std::string& url, bool head, Response& response) {
        error_buffer_[0] = '\0';
        current_ = &response;
        too_large_ = false;
        header_too_large_ = false;
        in_headers_ = true;
        header_bytes_ = 0;
        // Read anew for each transfer, so total_ms bounds one hop, not the whole chain or all
        // attempts. max_body_ keeps its value for on_body, which then needs no lock for each
        // piece.
        const TransferLimits limits = transfer_limits();
        max_body_ = limits.max_body_bytes;
        // A read that stays below the low speed fails; so does one that never ends.
        curl().easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, limits.low_speed_bytes));
        // At least 1 in all three limits: curl takes 0 as "no limit".
        curl().easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, std::max(1L, limits.low_speed_seconds));
        curl().easy_setopt(handle_, CURLOPT_TIMEOUT_MS, std::max(1L, limits.total_ms));
        curl().easy_setopt(handle_, CURLOPT_URL, url.c_str());
        if (head) {
            curl().easy_setopt(handle_, CURLOPT_NOBODY, 1L);
        } else {
            // Also undoes the NOBODY of an earlier HEAD; the option stays in the handle, and a GET
            // after it would otherwise bring no body.
            curl().easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
        }
        CURLcode code = curl().easy_perform(handle_);
        // The Response belongs to the caller and may be gone later; with a null pointer the
        // callbacks ignore whatever still comes in.
        current_ = nullptr;
        if (code == CURLE_OK) {
            curl().easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response.status);
            char* effective = nullptr;
            if (curl().easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
                response.effective_url = effective;
        }
        if (response.effective_url.empty()) response.effective_url = url;
        return code;
    }

    // curl calls this for each piece of the body. Returning anything other than n makes it abort
    // the transfer.
    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        Session* self = static_cast<Session*>(user);
        size_t n = size * count;
        if (self->current_) {
            // Counted after decompression: a small gzip body may inflate without end.
            if (self->current_->body.size() + n > self->max_body_) {
                self->too_large_ = true;
                // The swap gives the memory back at once; clear() would keep the capacity.
                std::string().swap(self->current_->body);
                return 0;  // aborts the transfer
            }
            self->current_->body.append(data, n);
        }
        return n;
    }

    // Every status line starts a new response of a redirect chain (or an interim answer):
    // only the headers of the final one are kept.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        Session* self = static_cast<Session*>(user);
        size_t n = size * count;
        Response* r = self->current_;
        if (!r) return n;
        // Counted over the whole answer, interim ones included: a header of many fields
        // is held to the same limit as one long line.
        self->header_bytes_ += n;
        // Exactly the limit still passes, one byte more does not.
        if (self->header_bytes_ > MAX_HEADER_BYTES) {
            self->header_too_large_ = true;
            return 0;  // aborts the transfer
        }
        std::string_view line(data, n);
        // The blank line ends a header block. After an interim answer another status line follows
        // and sets in_headers_ again.
        if (line == "\r\n" || line == "\n") {
            self->in_headers_ = false;
            return n;
        }
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            self->in_headers_ = true;
            r->headers.clear();
            r->reason.clear();
            // The phrase begins after the second blank: "HTTP/1.1 404 Not Found" has blanks at 8
            // and 12, which leaves "Not Found". With fewer than two blanks the reason stays empty.
            size_t sp1 = line.find(' ');
            if (sp1 != std::string_view::npos) {
                size_t sp2 = line.find(' ', sp1 + 1);
                if (sp2 != std::string_view::npos) r->reason = trim_ascii_blanks(line.substr(sp2 + 1));
            }
            return n;
        }
        size_t colon = line.find(':');
        // Lines without a colon or without a name are skipped and do not fail the transfer.
        if (colon == std::string_view::npos || colon == 0) return n;
        std::string name(line.substr(0, colon));
        std::string value = trim_ascii_blanks(line.substr(colon + 1));
        auto [it, inserted] = r->headers.emplace(std::move(name), value);
        // Repeated fields are joined as HTTP allows for lists: "Vary: A" and "Vary: B" become "A,
        // B". The map compares exactly, so this needs the same spelling of the name.
        if (!inserted) it->second += ", " + value;
        return n;
    }

    CURL* handle_ = nullptr;
    curl_slist* request_headers_ = nullptr;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    // Not null only while easy_perform runs.
    Response* current_ = nullptr;
    size_t max_body_ = 0;
    bool too_large_ = false;
    // curl's own limit for one header line; the whole header is held to it here.
    static constexpr size_t MAX_HEADER_BYTES = CURL_MAX_HTTP_HEADER;
    size_t header_bytes_ = 0;
    bool header_too_large_ = false;
    // True from the start of a transfer, before any byte has come; request() uses it to tell an
    // overlong header line from a real lack of memory.
    bool in_headers_ = false;
};


thread_local bool Session::single_attempt = false;

SingleAttemptScope::SingleAttemptScope(bool on) : previous_(Session::single_attempt) {
    // An inner scope made with false does not lift an outer one. Each scope restores the value it
    // found, so they must end in reverse order, on their own thread.
    Session::single_attempt = previous_ || on;
}
SingleAttemptScope::~SingleAttemptScope() { Session::single_attempt = previous_; }

const std::string& user_agent() {
    // Built once, on the first call, which C++ makes safe among threads; the reference stays valid
    // until the program ends.
    static const std::string agent = [] {
        const curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
        std::string version = info && info->version ? info->version : "unknown";
        return "corvane-search/2.0 (libcurl/" + version + "; cached direct NumberedMPs list search)";
    }();
    return agent;
}

std::string header_value(const Headers& headers, const std::string& canonical_name) {
    // The two lookups cover the usual spellings quickly; only then is every name compared without
    // regard to case.
    if (auto it = headers.find(canonical_name); it != headers.end()) return it->second;
    std::string lower = ascii_lower(canonical_name);
    if (auto it = headers.find(lower); it != headers.end()) return it->second;
    // Some servers spell names in yet another way ("Etag"); HTTP names ignore case.
    for (const auto& [name, value] : headers)
        if (ascii_lower(name) == lower) return value;
    return {};
}

TransferLimits transfer_limits() {
    std::lock_guard<std::mutex> lock(sleep_mutex);
    return limits_now;
}

void set_transfer_limits(const TransferLimits& limits) {
    std::lock_guard<std::mutex> lock(sleep_mutex);
    limits_now = limits;
}

void set_retry_sleep(SleepFunction sleep) {
    std::lock_guard<std::mutex> lock(sleep_mutex);
    retry_sleep = std::move(sleep);
}

namespace {
thread_local Session* leased_session = nullptr;
}

Session& get_session() {
    // A lease wins over the thread's own session, so code below fetch_page need not know about
    // pools.
    if (leased_session) return *leased_session;
    thread_local std::unique_ptr<Session> session;
    if (!session) session = std::make_unique<Session>();
    return *session;
}

// The sessions not lent out at the moment, and the budget that all of them share.
struct SessionPool::Impl {
    std::mutex mutex;
    std::vector<std::unique_ptr<Session>> idle;
    // Takes its seconds when the pool is made; a later set_transfer_limits() does not change a
    // pool that already exists.
    RetryBudget budget{transfer_limits().retry_budget_seconds};
};

SessionPool::SessionPool() : impl_(std::make_unique<Impl>()) {}
// Defined here, because destroying impl_ needs the complete types Impl and Session.
SessionPool::~SessionPool() = default;

SessionLease::SessionLease(SessionPool& pool) : pool_(pool), previous_(leased_session) {
    {
        std::lock_guard lock(pool_.impl_->mutex);
        if (!pool_.impl_->idle.empty()) {
            session_ = std::move(pool_.impl_->idle.back());
            pool_.impl_->idle.pop_back();
        }
    }
    // Made outside the lock, so that other threads need not wait for curl to set up a handle.
    if (!session_) session_ = std::make_unique<Session>();
    session_->budget_ = &pool_.impl_->budget;
    // Comes last: if making the session throws, no destructor runs, and the thread must still have
    // its previous session.
    leased_session = session_.get();
}

SessionLease::~SessionLease() {
    leased_session = previous_;
    // Cleared before the session goes back to the list, since another thread may take it as soon
    // as it is there.
    session_->budget_ = nullptr;
    std::lock_guard lock(pool_.impl_->mutex);
    pool_.impl_->idle.push_back(std::move(session_));
}

namespace {

std::string status_error_text(const Response& r) {
    // A phrase from the server comes first; 404 without one gives "404 Client Error: Not Found for
    // url: ...".
    std::string reason = r.reason.empty() ? standard_reason(r.status) : r.reason;
    const char* kind = r.status < 500 ? "Client Error" : "Server Error";
    return std::to_string(r.status) + " " + kind + ": " + reason + " for url: " + r.effective_url;
}

void raise_for_status(const Response& r) {
    // Statuses below 400 pass, including a redirect that had no usable target.
    if (r.status >= 400) throw HttpError(r.status, status_error_text(r));
}

}  // namespace

PageFetch fetch_page(const std::string& url) {
    Response r = get_session().request(url, false);
    raise_for_status(r);
    PageFetch page;
    // The address after all redirects, which may differ from the one asked for.
    page.url = canonical_url(r.effective_url);
    page.html_text = decode_response(r.body, header_value(r.headers, "Content-Type"));
    // Frees the raw bytes as soon as they are decoded, so that body and text are not both held any
    // longer than needed.
    std::string().swap(r.body);
    page.headers = std::move(r.headers);
    page.status_code = r.status;
    return page;
}

Headers fetch_head(const std::string& url) {
    Response r = get_session().request(url, true);
    raise_for_status(r);
    // The move is needed: a member of a local object is not moved from automatically on return, so
    // the map would be copied.
    return std::move(r.headers);
}

}  // namespace corvane
