// A client of the SAMP Standard Profile: finds the hub through its lock file, registers
// over XML-RPC, sends tables to the other clients and takes their calls back on a small
// loopback XML-RPC server of its own. No Qt: the window wraps it in a thin object.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane::samp {

// An XML-RPC value as SAMP uses them: a string, a list or a map (member order kept).
struct Value {
    enum class Kind { string, list, map };
    Kind kind = Kind::string;
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    Value() = default;
    Value(std::string s) : text(std::move(s)) {}
    Value(const char* s) : text(s) {}
    static Value list(std::vector<Value> items);
    static Value map(std::vector<std::pair<std::string, Value>> members);
    // The member's value, or null.
    const Value* find(std::string_view key) const;
    std::string member_text(std::string_view key) const;
};

std::string method_call_xml(std::string_view method, const std::vector<Value>& params);
std::string method_response_xml(const Value& result);
std::string fault_response_xml(int code, std::string_view text);

// A parsed methodCall; throws Problem{malformed_answer} for anything else.
struct MethodCall {
    std::string method;
    std::vector<Value> params;
};
MethodCall parse_method_call(std::string_view xml);

enum class ProblemKind {
    no_hub,             // no lock file, or no hub at the address it names
    lock_not_private,   // the lock file is readable by others, or not the user's own
    lock_unreadable,    // it cannot be read, or a SAMP_HUB address we cannot follow
    lock_malformed,     // no secret or no hub address in it
    timeout,            // the hub did not answer in time
    hub_error,          // the hub answered with a fault
    malformed_answer,   // the answer is no XML-RPC we understand
};

struct Problem : std::runtime_error {
    Problem(ProblemKind kind, std::string detail);
    ProblemKind kind;
    std::string detail;  // the path, the hub's fault text or the transfer error
};

struct HubLocation {
    std::string secret;
    std::string xmlrpc_url;
    std::filesystem::path lock_file;
};
// The Standard Profile's lookup: `samp_hub` ("std-lockurl:file://...") when not empty,
// else "<home>/.samp". The lock file must be a regular file of the user's own that no one
// else may read; the secret is read from it only then. Throws Problem.
HubLocation find_hub(const std::string& samp_hub, const std::filesystem::path& home);
// The same from SAMP_HUB and HOME.
HubLocation find_hub_from_environment();

struct Metadata {
    std::string name, description, icon_url, version;
};

// A row another client highlighted in a table we sent (row counted from 0).
struct Highlight {
    std::string table_id;
    long long row = 0;
    std::string sender;
};

class Client {
public:
    using HighlightHandler = std::function<void(const Highlight&)>;
    // `on_highlight` runs on the callback server's thread.
    Client(Metadata metadata, HighlightHandler on_highlight,
           std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~Client();  // unregisters (with a short wait) and stops the callback server
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Registers when not registered yet (or registers anew when the hub went away) and
    // sends table.load.votable for the file to every client that takes it. Returns the
    // ids of the clients it went to. Throws Problem.
    std::vector<std::string> send_table(const std::filesystem::path& votable, const std::string& table_id,
                                        const std::string& name);
    // Unregisters; the next send registers again.
    void disconnect(std::chrono::milliseconds timeout = std::chrono::seconds(1));
    bool registered() const;
    // The lookup, for tests; find_hub_from_environment by default.
    void set_hub_finder(std::function<HubLocation()> finder);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "file:///path" with the path's bytes percent-encoded where a URL needs it.
std::string file_url(const std::filesystem::path& path);

}  // namespace corvane::samp
