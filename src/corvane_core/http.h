// All network access: GET and HEAD with one libcurl session per thread and our own retry
// policy. The bodies are decoded by response_text.h, addresses and redirects are urls.h.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "corvane_core/common.h"
#include "corvane_core/response_text.h"
#include "corvane_core/urls.h"

namespace corvane {

inline constexpr int MAX_WORKERS = 12;
inline constexpr int REQUEST_TIMEOUT_SECONDS = 30;
inline constexpr int MAX_RETRIES = 4;
inline constexpr double BACKOFF_FACTOR = 0.8;

// "corvane-search/2.0 (libcurl/X.Y.Z; cached direct NumberedMPs list search)"
const std::string& user_agent();

using Headers = std::map<std::string, std::string>;  // names as the server sent them

struct PageFetch {
    std::string url;  // canonical final address
    std::string html_text;
    Headers headers;
    long status_code = 0;
};

// Raised for a final status of 400 or above; names status, reason and address.
struct HttpError : Error {
    long status;
    HttpError(long status_code, const std::string& message) : Error(message), status(status_code) {}
};

// Why a request failed before it had an answer to hand back, as facts: the command line
// prints the German text (fetch_failure_text), the window words the kind itself.
struct FetchFailure {
    enum class Kind {
        connection,           // the transport failed: detail is curl's text
        too_many_redirects,   // limit redirects, the last one to target
        redirect_not_http,    // from url to target, which is no HTTP address
        redirect_other_host,  // from url to target, whose host is not the allowed site
        body_too_large,       // more than limit bytes unpacked
        header_too_large,     // a header of more than limit bytes
        not_http,             // url is no HTTP address
        retry_budget_spent,   // the retry pauses of this refresh are used up
    };
    Kind kind = Kind::connection;
    std::string url;     // the address asked for (for redirects: the hop that pointed away)
    std::string detail;  // curl's error text (connection)
    std::string target;  // the redirect target
    std::string target_host, allowed_site;  // redirect_other_host
    int attempts = 1;    // connection: attempts made
    long long limit = 0;
};
std::string fetch_failure_text(const FetchFailure& failure);

struct FetchError : Error {
    FetchFailure failure;
    explicit FetchError(FetchFailure f) : Error(fetch_failure_text(f)), failure(std::move(f)) {}
};

// Canonical spelling first, then all-lower-case; empty when neither is present.
std::string header_value(const Headers& headers, const std::string& canonical_name);

// Bounds of every transfer. A transfer slower than low_speed_bytes per second for
// low_speed_seconds, or longer than total_ms, fails like a read error; a body that
// inflates to more than max_body_bytes is refused while it arrives. The retry pauses of
// one refresh (one SessionPool) share retry_budget_seconds; once it is spent, requests
// of that refresh fail at once with RetryBudgetSpent.
struct TransferLimits {
    long low_speed_bytes = 1024;
    long low_speed_seconds = REQUEST_TIMEOUT_SECONDS;
    long total_ms = 15 * 60 * 1000;
    size_t max_body_bytes = size_t{64} << 20;
    double retry_budget_seconds = 300;
};
TransferLimits transfer_limits();
void set_transfer_limits(const TransferLimits& limits);  // tests shorten them

// A body larger than TransferLimits::max_body_bytes.
struct BodyTooLarge : FetchError {
    using FetchError::FetchError;
};
// The retry pauses of this refresh are used up.
struct RetryBudgetSpent : FetchError {
    using FetchError::FetchError;
};

// Pause between retries; tests replace it to record the pauses instead of sleeping.
using SleepFunction = std::function<void(double seconds)>;
void set_retry_sleep(SleepFunction sleep);  // empty restores the real sleep

class Session;                  // one libcurl easy handle with its defaults
Session& get_session();         // the thread's leased session, else its own, made on first use

// The sessions of one refresh. Work on pool threads borrows one per unit (SessionLease),
// so connections are kept alive across the units of a refresh and closed with the pool,
// whatever threads did the work.
class SessionPool {
public:
    SessionPool();
    ~SessionPool();
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

private:
    friend class SessionLease;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Makes a session of `pool` this thread's session for the lease's lifetime.
class SessionLease {
public:
    explicit SessionLease(SessionPool& pool);
    ~SessionLease();
    SessionLease(const SessionLease&) = delete;
    SessionLease& operator=(const SessionLease&) = delete;

private:
    SessionPool& pool_;
    std::unique_ptr<Session> session_;
    Session* previous_;
};

// While one lives, this thread's requests make a single attempt: no retries and no
// pauses (a page that failed at the last refresh is tried once per run).
class SingleAttemptScope {
public:
    explicit SingleAttemptScope(bool on = true);
    ~SingleAttemptScope();
    SingleAttemptScope(const SingleAttemptScope&) = delete;
    SingleAttemptScope& operator=(const SingleAttemptScope&) = delete;

private:
    bool previous_;
};

PageFetch fetch_page(const std::string& url);
Headers fetch_head(const std::string& url);

}  // namespace corvane
