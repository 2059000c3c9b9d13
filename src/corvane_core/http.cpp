#include "corvane_core/http.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "corvane_core/settings.h"
#include "corvane_core/text.h"

namespace corvane {

namespace {

// A server asking for a longer pause than this would stall a refresh for hours.
constexpr double MAX_RETRY_AFTER_SECONDS = 120.0;
constexpr int MAX_ATTEMPTS = MAX_RETRIES + 1;

std::mutex sleep_mutex;
SleepFunction retry_sleep;  // empty: the real sleep
TransferLimits limits_now;   // under sleep_mutex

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

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
        case CURLE_WRITE_ERROR:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_LOGIN_DENIED:
            return true;
        default:
            return false;
    }
}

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

std::string trim_copy(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// Seconds to wait that a Retry-After value asks for; negative when it is unusable.
double parse_retry_after(const std::string& raw) {
    std::string v = trim_copy(raw);
    if (v.empty()) return -1;
    if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (v.size() > 9) return MAX_RETRY_AFTER_SECONDS;
        return std::min(std::stod(v), MAX_RETRY_AFTER_SECONDS);
    }
    time_t when = curl_getdate(v.c_str(), nullptr);
    if (when == -1) return -1;
    double seconds = std::difftime(when, std::time(nullptr));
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

std::string spent_text(const std::string& url) {
    return "Wartezeit fuer Wiederholungen dieser Aktualisierung aufgebraucht: " + url;
}

// The site a request may be redirected within (for messages).
std::string allowed_site(const std::string& requested_url);

struct Response {
    long status = 0;
    std::string reason;
    std::string effective_url;
    Headers headers;
    std::string body;
};

}  // namespace

// One libcurl easy handle: its connection cache keeps connections alive between the
// requests of one thread.
class Session {
public:
    Session() {
        global_init();
        handle_ = curl_easy_init();
        if (!handle_) throw Error("HTTP-Sitzung kann nicht angelegt werden (curl_easy_init)");
        request_headers_ = curl_slist_append(request_headers_, "Accept: text/html,text/plain,*/*");
        request_headers_ = curl_slist_append(request_headers_, "Accept-Charset: utf-8");
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, request_headers_);
        curl_easy_setopt(handle_, CURLOPT_USERAGENT, user_agent().c_str());
        curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "");
        // Redirects are followed here, hop by hop, so each target can be checked first.
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(REQUEST_TIMEOUT_SECONDS));
        curl_easy_setopt(handle_, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(handle_, CURLOPT_MAXCONNECTS, static_cast<long>(MAX_WORKERS));
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_buffer_);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Session::on_body);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Session::on_header);
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
    }
    ~Session() {
        curl_easy_cleanup(handle_);
        curl_slist_free_all(request_headers_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // GET or HEAD with the retry policy. Returns the last response (also one with a
    // listed status once the retries are used up); throws on transport failures.
    Response request(const std::string& url, bool head) {
        std::string scheme = url_scheme(url);
        if (scheme != "http" && scheme != "https") throw Error("Keine HTTP-Adresse: " + url);
        if (budget_ && budget_->spent()) throw RetryBudgetSpent(spent_text(url));
        const int attempts = single_attempt ? 1 : MAX_ATTEMPTS;
        for (int attempt = 1;; ++attempt) {
            Response response;
            CURLcode code = perform_following(url, head, response);
            bool last = attempt >= attempts;
            if (too_large_)
                throw BodyTooLarge("Seite zu gross (mehr als " + std::to_string(max_body_) +
                                   " Bytes entpackt), nicht gespeichert: " + url);
            if (code != CURLE_OK) {
                std::string text = error_buffer_[0] ? std::string(error_buffer_) : curl_easy_strerror(code);
                if (last || permanent_error(code)) {
                    std::string message = "Verbindungsfehler bei " + url + ": " + text;
                    if (attempt > 1) message += " (nach " + std::to_string(attempt) + " Versuchen)";
                    throw Error(message);
                }
                pause(url, backoff(attempt));
                continue;
            }
            if (!listed_status(response.status) || last) return response;
            double wait = backoff(attempt);
            if (response.status == 429 || response.status == 503) {
                double asked = parse_retry_after(header_value(response.headers, "Retry-After"));
                if (asked >= 0) wait = asked;
            }
            pause(url, wait);
        }
    }

    RetryBudget* budget_ = nullptr;  // the refresh's, while leased from its pool
    static thread_local bool single_attempt;

private:
    static bool is_redirect(long status) {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    // One request with its redirects, each target checked before it is asked.
    CURLcode perform_following(const std::string& url, bool head, Response& response) {
        std::string current = url;
        for (int hop = 0;; ++hop) {
            response = Response{};
            const CURLcode code = perform(current, head, response);
            if (code != CURLE_OK || too_large_ || !is_redirect(response.status)) return code;
            char* target = nullptr;
            if (curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target || !*target)
                return code;  // no usable Location: the answer as it is
            const std::string next = target;
            if (hop >= MAX_REDIRECTS)
                throw Error("Zu viele Weiterleitungen (mehr als " + std::to_string(MAX_REDIRECTS) + ") bei " + url +
                            ", zuletzt nach " + next);
            const std::string scheme = url_scheme(next);
            if (scheme != "http" && scheme != "https")
                throw Error("Weiterleitung auf eine Adresse ohne HTTP abgelehnt: " + current + " -> " + next);
            if (!redirect_allowed(url, next))
                throw Error("Weiterleitung auf einen anderen Rechner abgelehnt: " + current + " -> " + next + " (" +
                            netloc_of(next) + " gehoert nicht zu " + allowed_site(url) + ")");
            current = next;
        }
    }

    void pause(const std::string& url, double seconds) {
        if (budget_ && !budget_->take(seconds)) throw RetryBudgetSpent(spent_text(url));
        pause_before_retry(seconds);
    }

    // Pause before retry number n (1-based): none before the first, then factor * 2^(n-1).
    static double backoff(int retry) { return retry <= 1 ? 0.0 : BACKOFF_FACTOR * std::pow(2.0, retry - 1); }

    CURLcode perform(const std::string& url, bool head, Response& response) {
        error_buffer_[0] = '\0';
        current_ = &response;
        too_large_ = false;
        const TransferLimits limits = transfer_limits();
        max_body_ = limits.max_body_bytes;
        // A read that stays below the low speed fails; so does one that never ends.
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, limits.low_speed_bytes));
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, std::max(1L, limits.low_speed_seconds));
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, std::max(1L, limits.total_ms));
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        if (head) {
            curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
        }
        CURLcode code = curl_easy_perform(handle_);
        current_ = nullptr;
        if (code == CURLE_OK) {
            curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response.status);
            char* effective = nullptr;
            if (curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
                response.effective_url = effective;
        }
        if (response.effective_url.empty()) response.effective_url = url;
        return code;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        Session* self = static_cast<Session*>(user);
        size_t n = size * count;
        if (self->current_) {
            // Counted after decompression: a small gzip body may inflate without end.
            if (self->current_->body.size() + n > self->max_body_) {
                self->too_large_ = true;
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
        std::string_view line(data, n);
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            r->headers.clear();
            r->reason.clear();
            size_t sp1 = line.find(' ');
            if (sp1 != std::string_view::npos) {
                size_t sp2 = line.find(' ', sp1 + 1);
                if (sp2 != std::string_view::npos) r->reason = trim_copy(line.substr(sp2 + 1));
            }
            return n;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return n;
        std::string name(line.substr(0, colon));
        std::string value = trim_copy(line.substr(colon + 1));
        auto [it, inserted] = r->headers.emplace(std::move(name), value);
        if (!inserted) it->second += ", " + value;
        return n;
    }

    CURL* handle_ = nullptr;
    curl_slist* request_headers_ = nullptr;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    Response* current_ = nullptr;
    size_t max_body_ = 0;
    bool too_large_ = false;
};


thread_local bool Session::single_attempt = false;

SingleAttemptScope::SingleAttemptScope(bool on) : previous_(Session::single_attempt) {
    Session::single_attempt = previous_ || on;
}
SingleAttemptScope::~SingleAttemptScope() { Session::single_attempt = previous_; }

const std::string& user_agent() {
    static const std::string agent = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        std::string version = info && info->version ? info->version : "unknown";
        return "corvane-search/2.0 (libcurl/" + version + "; cached direct NumberedMPs list search)";
    }();
    return agent;
}

std::string header_value(const Headers& headers, const std::string& canonical_name) {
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
    if (leased_session) return *leased_session;
    thread_local std::unique_ptr<Session> session;
    if (!session) session = std::make_unique<Session>();
    return *session;
}

struct SessionPool::Impl {
    std::mutex mutex;
    std::vector<std::unique_ptr<Session>> idle;
    RetryBudget budget{transfer_limits().retry_budget_seconds};
};

SessionPool::SessionPool() : impl_(std::make_unique<Impl>()) {}
SessionPool::~SessionPool() = default;

SessionLease::SessionLease(SessionPool& pool) : pool_(pool), previous_(leased_session) {
    {
        std::lock_guard lock(pool_.impl_->mutex);
        if (!pool_.impl_->idle.empty()) {
            session_ = std::move(pool_.impl_->idle.back());
            pool_.impl_->idle.pop_back();
        }
    }
    if (!session_) session_ = std::make_unique<Session>();
    session_->budget_ = &pool_.impl_->budget;
    leased_session = session_.get();
}

SessionLease::~SessionLease() {
    leased_session = previous_;
    session_->budget_ = nullptr;
    std::lock_guard lock(pool_.impl_->mutex);
    pool_.impl_->idle.push_back(std::move(session_));
}

namespace {

std::string status_error_text(const Response& r) {
    std::string reason = r.reason.empty() ? standard_reason(r.status) : r.reason;
    const char* kind = r.status < 500 ? "Client Error" : "Server Error";
    return std::to_string(r.status) + " " + kind + ": " + reason + " for url: " + r.effective_url;
}

void raise_for_status(const Response& r) {
    if (r.status >= 400) throw HttpError(r.status, status_error_text(r));
}

}  // namespace

PageFetch fetch_page(const std::string& url) {
    Response r = get_session().request(url, false);
    raise_for_status(r);
    PageFetch page;
    page.url = canonical_url(r.effective_url);
    page.html_text = decode_response(r.body, header_value(r.headers, "Content-Type"));
    std::string().swap(r.body);
    page.headers = std::move(r.headers);
    page.status_code = r.status;
    return page;
}

Headers fetch_head(const std::string& url) {
    Response r = get_session().request(url, true);
    raise_for_status(r);
    return std::move(r.headers);
}

// ---------------------------------------------------------------------------------------
// Decoding

namespace {

// Windows-1252 0x80..0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

enum class Charset { Utf8, Latin1, Cp1252, Ascii, Other };

std::string normalize_charset_name(std::string name) {
    name = ascii_lower(trim_copy(name));
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'')) name = name.substr(1);
    while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.pop_back();
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

Charset classify(const std::string& name) {
    if (name == "utf-8" || name == "utf8" || name == "u8" || name == "utf") return Charset::Utf8;
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "latin-1" || name == "latin1" || name == "l1" ||
        name == "iso-ir-100" || name == "cp819" || name == "ibm819" || name == "8859" || name == "iso-8859-1:1987")
        return Charset::Latin1;
    if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252" || name == "1252") return Charset::Cp1252;
    if (name == "us-ascii" || name == "ascii" || name == "us" || name == "ansi-x3.4-1968" || name == "646" ||
        name == "iso646-us")
        return Charset::Ascii;
    return Charset::Other;
}

std::string decode_single_byte(std::string_view body, Charset cs) {
    std::string out;
    out.reserve(body.size() + body.size() / 8);
    for (unsigned char c : body) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (cs == Charset::Ascii) {
            append_utf8(out, 0xFFFD);
        } else if (cs == Charset::Cp1252 && c < 0xA0) {
            char16_t cp = CP1252_HIGH[c - 0x80];
            append_utf8(out, cp ? cp : 0xFFFD);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

// Any other encoding glibc knows; undecodable bytes become U+FFFD one at a time.
std::optional<std::string> decode_with_iconv(std::string_view body, const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::string buffer(body.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(body.data());
    size_t in_left = body.size();
    while (in_left > 0) {
        char* o = buffer.data();
        size_t o_left = buffer.size();
        size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buffer.data(), static_cast<size_t>(o - buffer.data()));
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or a truncated sequence at the end: replace one byte and go on.
        append_utf8(out, 0xFFFD);
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* o = buffer.data();
    size_t o_left = buffer.size();
    iconv(cd, nullptr, nullptr, &o, &o_left);
    out.append(buffer.data(), static_cast<size_t>(o - buffer.data()));
    iconv_close(cd);
    return out;
}

// The encoding of bytes that are not UTF-8 and come without a declaration. Only a
// byte-order mark identifies UTF-16 reliably; everything else is taken as
// windows-1252, the usual encoding of western pages that are not UTF-8 (and a superset
// of Latin-1 for every printable character).
std::string detect_and_decode(std::string_view body) {
    if (body.size() >= 2) {
        unsigned char b0 = static_cast<unsigned char>(body[0]), b1 = static_cast<unsigned char>(body[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            if (auto text = decode_with_iconv(body, "UTF-16")) return *text;
        }
    }
    return decode_single_byte(body, Charset::Cp1252);
}

// The charset a Content-Type declares; a text type without one is ISO-8859-1.
std::string declared_charset(const std::string& content_type) {
    if (content_type.empty()) return {};
    std::string_view ct(content_type);
    size_t semi = ct.find(';');
    std::string media = ascii_lower(trim_copy(ct.substr(0, semi)));
    while (semi != std::string_view::npos) {
        size_t next = ct.find(';', semi + 1);
        std::string_view param = ct.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                  : next - semi - 1);
        size_t eq = param.find('=');
        if (eq != std::string_view::npos && ascii_lower(trim_copy(param.substr(0, eq))) == "charset") {
            std::string value = normalize_charset_name(std::string(param.substr(eq + 1)));
            if (!value.empty()) return value;
        }
        semi = next;
    }
    if (media.rfind("text", 0) == 0) return "iso-8859-1";
    return {};
}

size_t count_markers(std::string_view s) {
    // U+00C3 and U+00C2 in UTF-8.
    size_t n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '\xC3' && (s[i + 1] == '\x83' || s[i + 1] == '\x82')) ++n, ++i;
    return n;
}

}  // namespace

std::string decode_response(const std::string& body, const std::string& content_type) {
    if (is_valid_utf8(body)) return repair_common_mojibake(body);
    std::string charset = declared_charset(content_type);
    std::string text;
    if (charset.empty()) {
        text = detect_and_decode(body);
    } else {
        Charset cs = classify(charset);
        if (cs == Charset::Utf8) {
            text = sanitize_utf8(body);
        } else if (cs != Charset::Other) {
            text = decode_single_byte(body, cs);
        } else if (auto decoded = decode_with_iconv(body, charset)) {
            text = std::move(*decoded);
        } else {
            text = detect_and_decode(body);  // a charset nobody knows counts as none
        }
    }
    return repair_common_mojibake(text);
}

std::string repair_common_mojibake(const std::string& text) {
    size_t before = count_markers(text);
    if (before == 0) return text;
    std::string bytes;
    bytes.reserve(text.size());
    std::string_view view(text);
    for (size_t i = 0; i < view.size();) {
        unsigned char c = static_cast<unsigned char>(view[i]);
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // An invalid byte decodes as U+FFFD, which is outside Latin-1 as well.
        char32_t cp = next_code_point(view, i);
        if (cp > 0xFF) return text;
        bytes.push_back(static_cast<char>(cp));
    }
    if (!is_valid_utf8(bytes)) return text;
    return count_markers(bytes) < before ? bytes : text;
}

// ---------------------------------------------------------------------------------------
// Addresses

namespace {

struct UrlParts {
    std::string scheme, netloc, path, params, query, fragment;
    bool has_netloc = false;
};

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Outer blanks and control characters and inner tabs and line breaks do not belong to
// an address (browsers drop them too).
std::string clean_address(const std::string& url) {
    size_t b = 0, e = url.size();
    while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (size_t i = b; i < e; ++i)
        if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') out.push_back(url[i]);
    return out;
}

// Splits the way the usual URL parsers do: scheme, network location, path with the
// parameters of its last segment, query and fragment.
UrlParts split_url(const std::string& raw) {
    UrlParts p;
    std::string url = clean_address(raw);
    size_t colon = url.find(':');
    if (colon != std::string::npos && colon > 0 && is_alpha(url[0]) &&
        std::all_of(url.begin(), url.begin() + static_cast<long>(colon), is_scheme_char)) {
        p.scheme = ascii_lower(url.substr(0, colon));
        url = url.substr(colon + 1);
    }
    if (url.rfind("//", 0) == 0) {
        size_t end = url.find_first_of("/?#", 2);
        p.netloc = url.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        p.has_netloc = true;
        url = end == std::string::npos ? std::string() : url.substr(end);
    }
    if (size_t hash = url.find('#'); hash != std::string::npos) {
        p.fragment = url.substr(hash + 1);
        url.resize(hash);
    }
    if (size_t q = url.find('?'); q != std::string::npos) {
        p.query = url.substr(q + 1);
        url.resize(q);
    }
    size_t last_slash = url.rfind('/');
    size_t semi = url.find(';', last_slash == std::string::npos ? 0 : last_slash);
    if (semi != std::string::npos) {
        p.params = url.substr(semi + 1);
        url.resize(semi);
    }
    p.path = url;
    return p;
}

// RFC 3986 components; `defined` flags tell an empty component from an absent one.
struct Reference {
    std::string scheme, authority, path, query, fragment;
    bool has_scheme = false, has_authority = false, has_query = false, has_fragment = false;
};

Reference parse_reference(const std::string& raw) {
    Reference r;
    std::string s = clean_address(raw);
    size_t pos = 0;
    size_t colon = s.find_first_of(":/?#");
    if (colon != std::string::npos && s[colon] == ':' && colon > 0 && is_alpha(s[0]) &&
        std::all_of(s.begin(), s.begin() + static_cast<long>(colon), is_scheme_char)) {
        r.scheme = s.substr(0, colon);
        r.has_scheme = true;
        pos = colon + 1;
    }
    if (s.compare(pos, 2, "//") == 0) {
        size_t end = s.find_first_of("/?#", pos + 2);
        r.authority = s.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
        r.has_authority = true;
        pos = end == std::string::npos ? s.size() : end;
    }
    size_t path_end = s.find_first_of("?#", pos);
    r.path = s.substr(pos, path_end == std::string::npos ? std::string::npos : path_end - pos);
    pos = path_end == std::string::npos ? s.size() : path_end;
    if (pos < s.size() && s[pos] == '?') {
        size_t end = s.find('#', pos);
        r.query = s.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        r.has_query = true;
        pos = end == std::string::npos ? s.size() : end;
    }
    if (pos < s.size() && s[pos] == '#') {
        r.fragment = s.substr(pos + 1);
        r.has_fragment = true;
    }
    return r;
}

std::string remove_dot_segments(const std::string& path) {
    std::string in = path, out;
    while (!in.empty()) {
        if (in.rfind("../", 0) == 0) {
            in.erase(0, 3);
        } else if (in.rfind("./", 0) == 0) {
            in.erase(0, 2);
        } else if (in.rfind("/./", 0) == 0) {
            in.replace(0, 3, "/");
        } else if (in == "/.") {
            in = "/";
        } else if (in.rfind("/../", 0) == 0 || in == "/..") {
            in = in.size() == 3 ? std::string("/") : in.substr(3);
            size_t cut = out.rfind('/');
            out.resize(cut == std::string::npos ? 0 : cut);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            out += in.substr(0, next);
            in = next == std::string::npos ? std::string() : in.substr(next);
        }
    }
    return out;
}

std::string compose(const Reference& r) {
    std::string out;
    if (r.has_scheme) out += r.scheme + ":";
    if (r.has_authority) out += "//" + r.authority;
    out += r.path;
    if (r.has_query) out += "?" + r.query;
    if (r.has_fragment) out += "#" + r.fragment;
    return out;
}

}  // namespace

std::string resolve_url(const std::string& base, const std::string& ref) {
    Reference b = parse_reference(base);
    Reference r = parse_reference(ref);
    Reference t;
    if (r.has_scheme) {
        t = r;
        t.path = remove_dot_segments(r.path);
    } else {
        if (r.has_authority) {
            t.authority = r.authority;
            t.has_authority = true;
            t.path = remove_dot_segments(r.path);
            t.query = r.query;
            t.has_query = r.has_query;
        } else {
            if (r.path.empty()) {
                t.path = b.path;
                if (r.has_query) {
                    t.query = r.query;
                    t.has_query = true;
                } else {
                    t.query = b.query;
                    t.has_query = b.has_query;
                }
            } else {
                if (r.path[0] == '/') {
                    t.path = remove_dot_segments(r.path);
                } else {
                    std::string merged;
                    if (b.has_authority && b.path.empty()) {
                        merged = "/" + r.path;
                    } else {
                        size_t slash = b.path.rfind('/');
                        merged = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path;
                    }
                    t.path = remove_dot_segments(merged);
                }
                t.query = r.query;
                t.has_query = r.has_query;
            }
            t.authority = b.authority;
            t.has_authority = b.has_authority;
        }
        t.scheme = b.scheme;
        t.has_scheme = b.has_scheme;
    }
    t.fragment = r.fragment;
    t.has_fragment = r.has_fragment;
    return compose(t);
}

std::string url_scheme(const std::string& url) { return split_url(url).scheme; }

std::string canonical_url(const std::string& url) {
    UrlParts p = split_url(url);
    std::string scheme = p.scheme.empty() ? "https" : p.scheme;
    std::string netloc = ascii_lower(p.netloc);
    std::string rest;
    if (!netloc.empty()) {
        rest = "//" + netloc + (p.path.empty() || p.path[0] == '/' ? p.path : "/" + p.path);
    } else if (p.path.rfind("//", 0) == 0 || ((scheme == "http" || scheme == "https") &&
                                               (p.path.empty() || p.path[0] == '/'))) {
        rest = "//" + p.path;
    } else {
        rest = p.path;
    }
    return scheme + ":" + rest;
}

std::string page_filename(const std::string& url) {
    std::string path = split_url(url).path;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_catalogue_site_url(const std::string& url) {
    const std::string& domain = deployment().catalogue_domain;
    if (domain.empty()) return false;
    std::string netloc = ascii_lower(split_url(url).netloc);
    if (netloc == domain) return true;
    // User information never belongs to the catalogue site's addresses, not even in
    // front of a subdomain.
    if (netloc.find('@') != std::string::npos) return false;
    return netloc.size() > domain.size() + 1 &&
           netloc.compare(netloc.size() - domain.size(), domain.size(), domain) == 0 &&
           netloc[netloc.size() - domain.size() - 1] == '.';
}

namespace {

bool within_domain(const std::string& netloc, const std::string& domain) {
    if (domain.empty() || netloc.find('@') != std::string::npos) return false;
    if (netloc == domain) return true;
    return netloc.size() > domain.size() + 1 &&
           netloc.compare(netloc.size() - domain.size(), domain.size(), domain) == 0 &&
           netloc[netloc.size() - domain.size() - 1] == '.';
}

std::string allowed_site(const std::string& requested_url) {
    return is_catalogue_site_url(requested_url) ? deployment().catalogue_domain
                                                : ascii_lower(split_url(requested_url).netloc);
}

}  // namespace

bool redirect_allowed(const std::string& requested_url, const std::string& target_url) {
    return within_domain(ascii_lower(split_url(target_url).netloc), allowed_site(requested_url));
}

PageSortKey page_sort_key(const std::string& url) {
    PageSortKey key;
    key.url = url;
    std::string name = page_filename(url);
    std::string lower = ascii_lower(name);
    constexpr std::string_view prefix = "numberedmps", suffix = ".html";
    if (lower.size() >= prefix.size() + suffix.size() && lower.compare(0, prefix.size(), prefix) == 0 &&
        lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
        std::string digits = lower.substr(prefix.size(), lower.size() - prefix.size() - suffix.size());
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            key.group = 0;
            size_t nz = digits.find_first_not_of('0');
            std::string significant = nz == std::string::npos ? std::string() : digits.substr(nz);
            key.number = significant.empty() ? 0 : significant.size() > 18 ? LLONG_MAX : std::stoll(significant);
            return key;
        }
    }
    key.group = 1;
    key.name = lower;
    return key;
}

void sort_pages(std::vector<std::string>& urls) {
    std::vector<std::pair<PageSortKey, std::string>> keyed;
    keyed.reserve(urls.size());
    for (auto& u : urls) keyed.emplace_back(page_sort_key(u), std::move(u));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < urls.size(); ++i) urls[i] = std::move(keyed[i].second);
}

}  // namespace corvane
