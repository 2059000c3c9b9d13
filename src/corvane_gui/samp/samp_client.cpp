/*
 * Turns values into XML-RPC text and back, locates a SAMP hub and keeps one registration with it.
 * A send runs from the finder through registration and the declarations to notifyAll, with curl
 * carrying the requests. Calls from the hub arrive on a loopback HTTP server, where answer()
 * checks the private key, acts on the message and queues a reply for another thread. `mutex`
 * guards the registration and the table ids and stays held for a whole send; `reply_mutex` guards
 * the reply queue and the stop flag. Failures travel as Problem, whose kind tells the caller what
 * went wrong.
 */
#include "corvane_gui/samp/samp_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "corvane_core/curl_library.h"
#include "corvane_core/executor.h"

namespace corvane::samp {

// ---------------------------------------------------------------- values and XML-RPC

Value Value::list(std::vector<Value> items) {
    Value v;
    v.kind = Kind::list;
    v.items = std::move(items);
    return v;
}

Value Value::map(std::vector<std::pair<std::string, Value>> members) {
    Value v;
    v.kind = Kind::map;
    v.members = std::move(members);
    return v;
}

const Value* Value::find(std::string_view key) const {
    // A linear search in member order: with a duplicate key the first one wins. A string or a list
    // has no members, so it gives null. The pointer refers into `members` and lasts only as long
    // as that vector is unchanged.
    for (const auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

std::string Value::member_text(std::string_view key) const {
    // A missing member and one of another kind both come back as empty text, so callers need just
    // one test for "nothing usable there".
    const Value* v = find(key);
    return v && v->kind == Kind::string ? v->text : std::string();
}

// The base class is initialised first, so `d` is still whole when what() is built and is moved
// into `detail` only afterwards. what() carries the "SAMP: " prefix, `detail` does not.
Problem::Problem(ProblemKind k, std::string d) : std::runtime_error("SAMP: " + d), kind(k), detail(std::move(d)) {}

namespace {

// Quotes stay as they are because the text goes into element content, never into attributes. Text
// that already holds "&lt;" comes out as "&amp;lt;", so the reader gets back exactly what was put
// in.
void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            default: out.push_back(c);
        }
    }
}

void append_value(std::string& out, const Value& v) {
    out += "<value>";
    switch (v.kind) {
        case Value::Kind::string:
            out += "<string>";
            append_escaped(out, v.text);
            out += "</string>";
            break;
        case Value::Kind::list:
            out += "<array><data>";
            for (const Value& item : v.items) append_value(out, item);
            out += "</data></array>";
            break;
        case Value::Kind::map:
            out += "<struct>";
            for (const auto& [k, m] : v.members) {
                out += "<member><name>";
                append_escaped(out, k);
                out += "</name>";
                append_value(out, m);
                out += "</member>";
            }
            out += "</struct>";
            break;
    }
    out += "</value>";
}

// Accepts null and non-element nodes, so the result of a lookup can be passed in without a check.
bool named(xmlNodePtr n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// A null parent gives null, which lets lookups be chained: parse_method_response goes through
// params, param and value and tests just the end. Whitespace between tags is a text node and is
// skipped here.
xmlNodePtr first_element(xmlNodePtr parent, const char* name = nullptr) {
    for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && (!name || named(c, name))) return c;
    return nullptr;
}

std::string text_of(xmlNodePtr n) {
    std::string out;
    // libxml2 returns a copy that the caller must release with xmlFree. A null node gives null and
    // thus an empty string.
    if (xmlChar* c = xmlNodeGetContent(n)) {
        out = reinterpret_cast<const char*>(c);
        xmlFree(c);
    }
    return out;
}

[[noreturn]] void malformed(const std::string& what) { throw Problem(ProblemKind::malformed_answer, what); }

Value read_value(xmlNodePtr value, int depth = 0) {
    // The outermost value has depth 0, so 33 nested levels (0 to 32) are read and the next one
    // throws. This bounds the recursion whatever the message contains.
    if (depth > 32) malformed("XML-RPC zu tief verschachtelt");
    xmlNodePtr typed = first_element(value);
    // A value without a type element is a string in XML-RPC. A null node ends here too and yields
    // an empty string.
    if (!typed) return Value(text_of(value));
    if (named(typed, "array")) {
        Value v = Value::list({});
        // The walk goes over the siblings and recurses for the value elements among them; an array
        // without data gives an empty list.
        for (xmlNodePtr item = first_element(first_element(typed, "data"), nullptr); item; item = item->next)
            if (named(item, "value")) v.items.push_back(read_value(item, depth + 1));
        return v;
    }
    if (named(typed, "struct")) {
        Value v = Value::map({});
        for (xmlNodePtr m = first_element(typed, "member"); m; m = m->next) {
            if (!named(m, "member")) continue;
            // An incomplete member rejects the whole message instead of being skipped. Members
            // with the same name are both kept, and find() then returns the first.
            xmlNodePtr name = first_element(m, "name"), inner = first_element(m, "value");
            if (!name || !inner) malformed("XML-RPC-Struktur ohne name oder value");
            v.members.emplace_back(text_of(name), read_value(inner, depth + 1));
        }
        return v;
    }
    // string, int, i4, boolean, double: SAMP reads them all as text
    return Value(text_of(typed));
}

struct Document {
    xmlDocPtr doc = nullptr;
    explicit Document(std::string_view xml) {
        // The limit of 16 MiB (16777216 bytes) comes before the parse, so the size fits the int
        // that libxml2 takes.
        if (xml.size() > (16u << 20)) malformed("XML-RPC-Nachricht zu gross");
        // NONET keeps libxml2 from loading anything over the network; the other two flags keep its
        // messages off standard error, since the failure is reported as a Problem.
        doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc) malformed("kein XML");
    }
    // A constructor that throws leaves no object, so this runs for a parsed document only. The
    // nodes handed out by root() belong to the document and must not be used after it is gone.
    ~Document() { xmlFreeDoc(doc); }
    xmlNodePtr root() const { return xmlDocGetRootElement(doc); }
};

// The result of a methodResponse; a fault throws hub_error with its text.
Value parse_method_response(std::string_view xml) {
    Document d(xml);
    xmlNodePtr root = d.root();
    if (!named(root, "methodResponse")) malformed("keine methodResponse");
    if (xmlNodePtr fault = first_element(root, "fault")) {
        // A fault without a value reads as an empty string, has no faultString and so gets the
        // substitute text below.
        Value f = read_value(first_element(fault, "value"));
        std::string text = f.member_text("faultString");
        throw Problem(ProblemKind::hub_error, text.empty() ? "Fehlerantwort ohne Text" : text);
    }
    xmlNodePtr value = first_element(first_element(first_element(root, "params"), "param"), "value");
    // A response without a result is accepted and counts as an empty string; callers that need a
    // member notice that it is absent.
    return value ? read_value(value) : Value();
}

}  // namespace

std::string method_call_xml(std::string_view method, const std::vector<Value>& params) {
    std::string out = "<?xml version=\"1.0\"?>\n<methodCall><methodName>";
    append_escaped(out, method);
    out += "</methodName><params>";
    for (const Value& p : params) {
        out += "<param>";
        append_value(out, p);
        out += "</param>";
    }
    out += "</params></methodCall>\n";
    return out;
}

std::string method_response_xml(const Value& result) {
    std::string out = "<?xml version=\"1.0\"?>\n<methodResponse><params><param>";
    append_value(out, result);
    out += "</param></params></methodResponse>\n";
    return out;
}

std::string fault_response_xml(int code, std::string_view text) {
    // The code is written by hand because append_value knows no integers; the text goes through
    // append_value and is escaped there.
    std::string out = "<?xml version=\"1.0\"?>\n<methodResponse><fault><value><struct><member><name>faultCode</name>"
                      "<value><int>" + std::to_string(code) + "</int></value></member><member><name>faultString</name>";
    append_value(out, Value(std::string(text)));
    out += "</member></struct></value></fault></methodResponse>\n";
    return out;
}

MethodCall parse_method_call(std::string_view xml) {
    Document d(xml);
    xmlNodePtr root = d.root();
    if (!named(root, "methodCall")) malformed("kein methodCall");
    MethodCall call;
    // A missing methodName leaves the name empty, which answer() rejects as an unknown method. A
    // param without a value becomes an empty string below, so the later parameters keep their
    // positions.
    call.method = text_of(first_element(root, "methodName"));
    if (xmlNodePtr params = first_element(root, "params"))
        for (xmlNodePtr p = first_element(params, "param"); p; p = p->next)
            if (named(p, "param")) call.params.push_back(read_value(first_element(p, "value")));
    return call;
}

// ---------------------------------------------------------------- the lock file

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a file: URL, or empty.
std::string path_of_file_url(std::string_view url) {
    if (url.rfind("file://", 0) != 0) return {};
    url.remove_prefix(7);
    // Removes nine of the ten characters matched, so the slash stays as the start of the path:
    // "localhost/tmp/x" becomes "/tmp/x". Another host name leaves no leading slash and fails the
    // next test.
    if (url.rfind("localhost/", 0) == 0) url.remove_prefix(9);
    if (url.empty() || url.front() != '/') return {};
    std::string path;
    for (size_t i = 0; i < url.size(); ++i) {
        // A "%" without two hex digits after it is kept literally. "%20" gives 2 * 16 + 0 = 32, a
        // space, and the extra step of two skips the digits.
        if (url[i] == '%' && i + 2 < url.size() && hex_digit(url[i + 1]) >= 0 && hex_digit(url[i + 2]) >= 0) {
            path.push_back(static_cast<char>(hex_digit(url[i + 1]) * 16 + hex_digit(url[i + 2])));
            i += 2;
        } else {
            path.push_back(url[i]);
        }
    }
    return path;
}

}  // namespace

HubLocation find_hub(const std::string& samp_hub, const std::filesystem::path& home) {
    HubLocation hub;
    // A non-empty samp_hub decides alone: when it cannot be followed, the search fails and does
    // not fall back to the home directory.
    if (!samp_hub.empty()) {
        constexpr std::string_view prefix = "std-lockurl:";
        const std::string path = samp_hub.rfind(prefix, 0) == 0 ? path_of_file_url(samp_hub.substr(prefix.size())) : "";
        if (path.empty()) throw Problem(ProblemKind::lock_unreadable, samp_hub);
        hub.lock_file = path;
    } else {
        if (home.empty()) throw Problem(ProblemKind::no_hub, "~/.samp");
        hub.lock_file = home / ".samp";
    }
    const std::string shown = hub.lock_file.string();
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test then
    // turns away. O_CLOEXEC keeps child processes from inheriting the descriptor.
    const int fd = ::open(hub.lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file means that no hub is running; other errors mean that there may be one we
        // cannot reach, and carry the system's text.
        if (errno == ENOENT || errno == ENOTDIR) throw Problem(ProblemKind::no_hub, shown);
        throw Problem(ProblemKind::lock_unreadable, shown + ": " + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // What was opened is checked, not the name: nothing can be swapped in between.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Problem(ProblemKind::lock_unreadable, shown);
    // Mode 0600 passes; 0640 fails on the group's read bit and 0602 on the others' write bit.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0)
        throw Problem(ProblemKind::lock_not_private, shown);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any byte arrives; that is no failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Problem(ProblemKind::lock_unreadable, shown + ": " + std::strerror(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 65536) throw Problem(ProblemKind::lock_malformed, shown);
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline. It then ends at the end of the text, and `start`
        // becomes one more than the size, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // The split is at the first "=", so a value may contain further ones. Nothing is trimmed
        // around it, and a repeated key overwrites the earlier value.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "samp.secret") hub.secret = value;
        else if (key == "samp.hub.xmlrpc.url") hub.xmlrpc_url = value;
    }
    if (hub.secret.empty() || hub.xmlrpc_url.empty()) throw Problem(ProblemKind::lock_malformed, shown);
    return hub;
}

HubLocation find_hub_from_environment() {
    const char* samp_hub = std::getenv("SAMP_HUB");
    const char* home = std::getenv("HOME");
    // An unset SAMP_HUB counts as an empty one and leads to the home directory; an unset HOME then
    // ends in no_hub.
    return find_hub(samp_hub ? samp_hub : "", home ? std::filesystem::path(home) : std::filesystem::path());
}

std::string file_url(const std::filesystem::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    // The path is made absolute because the receiving program has its own working directory. Bytes
    // are encoded, not characters: a UTF-8 "ü" becomes "%C3%BC". As unsigned char, a byte above
    // 127 still gives two indices from 0 to 15.
    for (unsigned char c : std::filesystem::absolute(path).string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::strchr("/-._~", c) != nullptr;
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// ---------------------------------------------------------------- the client

namespace {

size_t collect_body(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    // Returning fewer bytes than were delivered makes curl abort the transfer, which xmlrpc_call
    // reports as hub_error.
    if (body->size() + size * count > (16u << 20)) return 0;
    body->append(data, size * count);
    return size * count;
}

Value xmlrpc_call(const std::string& url, std::string_view method, const std::vector<Value>& params,
                  std::chrono::milliseconds timeout) {
    const CurlLibrary& c = curl_library();
    CURL* h = c.easy_init();
    if (!h) throw Problem(ProblemKind::hub_error, "curl_easy_init");
    // Releases the header list and the handle on every way out, including the throws below.
    struct Cleanup {
        const CurlLibrary& c;
        CURL* h;
        curl_slist* headers = nullptr;
        ~Cleanup() {
            c.slist_free_all(headers);
            c.easy_cleanup(h);
        }
    } cleanup{c, h};
    const std::string request = method_call_xml(method, params);
    std::string body;
    cleanup.headers = c.slist_append(nullptr, "Content-Type: text/xml");
    c.easy_setopt(h, CURLOPT_URL, url.c_str());
    c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // No proxy for any host, even when the environment names one: the request goes straight to the
    // hub's address.
    c.easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Calls come from the reply thread as well as from the caller's, so curl must not use signals
    // for its timeouts.
    c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(h, CURLOPT_HTTPHEADER, cleanup.headers);
    // curl keeps the pointer and makes no copy, so `request` must live until easy_perform has
    // returned.
    c.easy_setopt(h, CURLOPT_POSTFIELDS, request.data());
    c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
    c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    c.easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    c.easy_setopt(h, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = c.easy_perform(h);
    if (rc == CURLE_OPERATION_TIMEDOUT) throw Problem(ProblemKind::timeout, url);
    // A lock file can outlive its hub. An address where nobody answers therefore counts as "no
    // hub", like a missing file.
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST)
        throw Problem(ProblemKind::no_hub, url + ": " + c.easy_strerror(rc));
    if (rc != CURLE_OK) throw Problem(ProblemKind::hub_error, url + ": " + c.easy_strerror(rc));
    long status = 0;
    c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Checked before the parse, so that an HTTP error page is reported by its status and not as
    // malformed XML-RPC.
    if (status != 200) throw Problem(ProblemKind::hub_error, url + ": HTTP " + std::to_string(status));
    return parse_method_response(body);
}

}  // namespace

struct Client::Impl {
    // The metadata, the handler and the timeout are set by the constructor, before any thread
    // exists, and just read afterwards; that is why they need no lock.
    Metadata metadata;
    HighlightHandler on_highlight;
    std::chrono::milliseconds timeout;
    // Although it stands above the mutex, it is replaced and called with `mutex` held.
    std::function<HubLocation()> finder = find_hub_from_environment;

    std::mutex mutex;  // everything below
    HubLocation hub;
    // An empty private_key means "not registered"; the other fields may then still hold values of
    // the last registration.
    std::string private_key, self_id;
    // Ids are added by send_table and not removed, so they outlast a disconnect and a new
    // registration.
    std::set<std::string> table_ids;

    // The callback server, started with the first registration.
    httplib::Server server;
    BackgroundJob server_job;
    bool serving = false;
    int port = 0;

    // Replies to the hub's calls go from a thread of their own: the hub may wait for our
    // answer to its call before it reads our reply.
    std::mutex reply_mutex;
    std::condition_variable reply_wake;
    // The key is stored with the message id so that the reply goes out under the registration the
    // call came in on, even if a new one has replaced it since.
    std::deque<std::pair<std::string, std::string>> replies;  // (message id, private key)
    bool stopping = false;
    BackgroundJob reply_job;

    void start_server();
    std::string answer(const std::string& request_body);
    void reply_loop();
    // The callers of both _locked methods must hold `mutex`; taking it again inside would
    // deadlock, as it is not recursive.
    void register_locked();
    void declare_locked(const std::string& key);
};

void Client::Impl::start_server() {
    server.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(answer(req.body), "text/xml");
    });
    server.set_payload_max_length(1u << 20);
    server.set_read_timeout(5, 0);
    // Binding is separate from listening because the port must be known before the callback
    // address is sent to the hub. A system-chosen port avoids clashes with other programs.
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw Problem(ProblemKind::hub_error, "kein freier Port auf 127.0.0.1 fuer Rueckrufe");
    // Stays true for the rest of the client's life: later registrations reuse the same server and
    // port, and the destructor knows that there is something to stop.
    serving = true;
    server_job = BackgroundJob([this] { server.listen_after_bind(); });
    reply_job = BackgroundJob([this] { reply_loop(); });
    // A stop before the server runs would not reach it: wait until it does.
    for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs on the server's threads. The order matters: parse, sort by method, check the parameter
// count, compare the key, and act on the message only then.
std::string Client::Impl::answer(const std::string& body) {
    MethodCall call;
    try {
        call = parse_method_call(body);
    } catch (const Problem& p) {
        return fault_response_xml(1, p.detail);
    }
    const bool is_call = call.method == "samp.client.receiveCall";
    const bool is_notification = call.method == "samp.client.receiveNotification";
    // Acknowledged and dropped: tables go out as notifications, which expect no responses.
    if (call.method == "samp.client.receiveResponse") return method_response_xml(Value(""));
    if (!is_call && !is_notification) return fault_response_xml(1, "unbekannte Methode " + call.method);
    // A call carries key, sender, message id and message, a notification lacks the message id. The
    // message is thus at index 3 or 2, and at least four or three parameters are needed.
    const size_t message_at = is_call ? 3 : 2;
    if (call.params.size() <= message_at) return fault_response_xml(1, "zu wenige Parameter");
    std::string key;
    {
        std::lock_guard lock(mutex);
        key = private_key;
        // The test for an empty key matters after a disconnect: without it, a call with an empty
        // key would match the cleared one.
        if (key.empty() || call.params[0].text != key) return fault_response_xml(1, "falscher Schluessel");
    }
    const Value& message = call.params[message_at];
    const std::string mtype = message.member_text("samp.mtype");
    const Value* params = message.find("samp.params");
    if (mtype == "table.highlight.row" && params) {
        Highlight h;
        h.table_id = params->member_text("table-id");
        h.sender = call.params[1].text;
        const std::string row = params->member_text("row");
        char* end = nullptr;
        // The number must fill the whole text: "12" is row 12, "12x" leaves `end` on the "x" and
        // is ignored, and "-1" fails the test for a negative row.
        h.row = std::strtoll(row.c_str(), &end, 10);
        // The lock is held for the lookup only. The handler runs without it and so can call
        // methods of the client that take the same mutex.
        bool ours;
        {
            std::lock_guard lock(mutex);
            ours = table_ids.count(h.table_id) > 0;
        }
        // Only a table we sent, by a client that loaded it under our id.
        if (ours && !row.empty() && end && *end == '\0' && h.row >= 0 && on_highlight) on_highlight(h);
    } else if (mtype == "samp.hub.event.shutdown") {
        // The hub is going away, so the key is just forgotten and nothing is unregistered. The
        // next send finds it empty and registers anew.
        std::lock_guard lock(mutex);
        private_key.clear();
    }
    // A call gets its reply whatever its mtype, which is all that samp.app.ping needs.
    // Notifications expect none.
    if (is_call) {
        std::lock_guard lock(reply_mutex);
        replies.emplace_back(call.params[2].text, key);
        reply_wake.notify_one();
    }
    return method_response_xml(Value(""));
}

void Client::Impl::reply_loop() {
    for (;;) {
        std::pair<std::string, std::string> next;
        {
            std::unique_lock lock(reply_mutex);
            reply_wake.wait(lock, [&] { return stopping || !replies.empty(); });
            // Stopping comes before the queue: replies still waiting are dropped, so that the
            // destructor does not wait for a hub call for each of them.
            if (stopping) return;
            next = std::move(replies.front());
            replies.pop_front();
        }
        std::string url;
        {
            // The address is copied so that the request below runs without the lock; a slow hub
            // then does not block senders or incoming calls.
            std::lock_guard lock(mutex);
            url = hub.xmlrpc_url;
        }
        try {
            xmlrpc_call(url, "samp.hub.reply",
                        {Value(next.second), Value(next.first),
                         Value::map({{"samp.status", Value("samp.ok")}, {"samp.result", Value::map({})}})},
                        timeout);
        } catch (const std::exception&) {
            // The caller learns of it from its own time limit.
        }
    }
}

void Client::Impl::register_locked() {
    // The members change only once the hub has returned a key, so a failed lookup or registration
    // leaves them as they were.
    HubLocation found = finder();
    Value reg = xmlrpc_call(found.xmlrpc_url, "samp.hub.register", {Value(found.secret)}, timeout);
    const std::string key = reg.member_text("samp.private-key");
    if (key.empty()) malformed("Anmeldung ohne samp.private-key");
    hub = std::move(found);
    private_key = key;
    self_id = reg.member_text("samp.self-id");
    try {
        declare_locked(key);
    } catch (...) {
        // Half a registration is none: the next send starts again.
        private_key.clear();
        // Uses the local key, as the member is already cleared. A second error here is swallowed
        // so that the caller sees the one that broke the registration.
        try {
            xmlrpc_call(hub.xmlrpc_url, "samp.hub.unregister", {Value(key)}, std::chrono::seconds(1));
        } catch (const std::exception&) {
        }
        throw;
    }
}

void Client::Impl::declare_locked(const std::string& key) {
    // The server must be listening before setXmlrpcCallback names its port, since the hub may call
    // as soon as it knows the address.
    if (!serving) start_server();
    xmlrpc_call(hub.xmlrpc_url, "samp.hub.declareMetadata",
                {Value(key), Value::map({{"samp.name", Value(metadata.name)},
                                         {"samp.description.text", Value(metadata.description)},
                                         {"samp.icon.url", Value(metadata.icon_url)},
                                         {"app.version", Value(metadata.version)}})},
                timeout);
    xmlrpc_call(hub.xmlrpc_url, "samp.hub.setXmlrpcCallback",
                {Value(key), Value("http://127.0.0.1:" + std::to_string(port) + "/xmlrpc")}, timeout);
    // Each mtype maps to an empty map of annotations. One that is added here also needs a branch
    // in answer(), or it is acknowledged without effect.
    xmlrpc_call(hub.xmlrpc_url, "samp.hub.declareSubscriptions",
                {Value(key), Value::map({{"table.highlight.row", Value::map({})},
                                         {"samp.app.ping", Value::map({})},
                                         {"samp.hub.event.shutdown", Value::map({})}})},
                timeout);
}

Client::Client(Metadata metadata, HighlightHandler on_highlight, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
    impl_->metadata = std::move(metadata);
    impl_->on_highlight = std::move(on_highlight);
    impl_->timeout = timeout;
}

Client::~Client() {
    // Unregistering throws when the hub is gone or slow, and no exception may leave a destructor.
    // It comes first, while the server can still answer the hub.
    try {
        disconnect();
    } catch (...) {
    }
    if (impl_->serving) {
        // listen_after_bind returns only after the stop, so the stop comes before the job is
        // replaced.
        impl_->server.stop();
        impl_->server_job = BackgroundJob();
    }
    {
        // The flag is set under reply_mutex; otherwise the reply thread could test it, miss the
        // wake-up and sleep on.
        std::lock_guard lock(impl_->reply_mutex);
        impl_->stopping = true;
        impl_->reply_wake.notify_all();
    }
    impl_->reply_job = BackgroundJob();
}

void Client::set_hub_finder(std::function<HubLocation()> finder) {
    std::lock_guard lock(impl_->mutex);
    impl_->finder = std::move(finder);
}

bool Client::registered() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->private_key.empty();
}

void Client::disconnect(std::chrono::milliseconds timeout) {
    std::string url, key;
    {
        std::lock_guard lock(impl_->mutex);
        url = impl_->hub.xmlrpc_url;
        // The key is taken out under the lock and the hub is called after it is released. The
        // client therefore counts as unregistered even when that call throws, and a second
        // disconnect does nothing.
        key = std::move(impl_->private_key);
        // A moved-from string has no guaranteed content; clearing it makes it surely empty.
        impl_->private_key.clear();
    }
    if (!key.empty()) xmlrpc_call(url, "samp.hub.unregister", {Value(key)}, timeout);
}

std::vector<std::string> Client::send_table(const std::filesystem::path& votable, const std::string& table_id,
                                            const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    const Value message = Value::map(
        {{"samp.mtype", Value("table.load.votable")},
         {"samp.params", Value::map({{"url", Value(file_url(votable))},
                                     {"table-id", Value(table_id)},
                                     {"name", Value(name)}})}});
    // Recorded before the send, so a highlight that follows the table at once already finds its
    // id. A repeated id is stored once, and a failed send leaves it in the set.
    impl_->table_ids.insert(table_id);
    Value sent;
    // Decides about the second attempt: a registration made just now cannot have been forgotten,
    // so its failure is final. A timeout is final too, as the hub may already have passed the
    // table on and a repeat could load it twice.
    bool fresh = impl_->private_key.empty();
    if (fresh) impl_->register_locked();
    try {
        sent = xmlrpc_call(impl_->hub.xmlrpc_url, "samp.hub.notifyAll", {Value(impl_->private_key), message},
                           impl_->timeout);
    } catch (const Problem& p) {
        // A hub restarted since our registration forgets us: register once more.
        if (fresh || p.kind == ProblemKind::timeout) throw;
        impl_->private_key.clear();
        // Runs the finder again, so the new address and secret of a restarted hub are picked up.
        impl_->register_locked();
        sent = xmlrpc_call(impl_->hub.xmlrpc_url, "samp.hub.notifyAll", {Value(impl_->private_key), message},
                           impl_->timeout);
    }
    std::vector<std::string> ids;
    // A result that is not a list has no items and gives no ids.
    for (const Value& v : sent.items) ids.push_back(v.text);
    return ids;
}

}  // namespace corvane::samp
