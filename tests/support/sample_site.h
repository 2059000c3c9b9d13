// The sample catalogue site: serves a site tree (see catalogue_generator.h) over HTTP on
// loopback, the way the real catalogue and station-list sites answer, with per-address
// fault injection. Tests run it in-process on an ephemeral port; the demo and the
// benchmarks run it as the corvane-sample-site program.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvane_core/settings.h"
#include "support/catalogue_generator.h"

namespace corvane::testsupport {

struct SiteOptions {
    bool send_etag = true;
    bool send_last_modified = true;
    bool gzip = true;  // compress when the client accepts gzip
};

class SampleSite {
public:
    explicit SampleSite(std::filesystem::path root, SiteOptions options = {});
    ~SampleSite();
    SampleSite(const SampleSite&) = delete;
    SampleSite& operator=(const SampleSite&) = delete;

    // Binds 127.0.0.1 (port 0: an ephemeral one) and serves on a background thread; throws
    // when the port is taken. Every file of the tree is served with GET and HEAD, "/x/"
    // as "/x/index.html"; a code page "/stations/<code>.html" and the catalogue site's
    // list of observatory codes "/iau/lists/ObsCodes.html", when missing on disk, are made
    // from the station list. Ignores SIGPIPE process-wide (a client may leave mid-answer).
    void start(int port = 0);
    void stop();
    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:PORT"

    void set_options(const SiteOptions& options);

    // Faults, keyed by site path ("/iau/lists/NumberedMPs000001.html"):
    // the next requests answer these statuses in turn, then normally.
    void set_status_sequence(const std::string& path, std::vector<int> statuses);
    void set_retry_after(const std::string& path, const std::string& value);  // sent with 429/503
    void set_delay(const std::string& path, std::chrono::milliseconds delay);
    // Requests of `path` wait until release(path) (or the site stops): a test orders a
    // download after something it waits for, without a race against a delay.
    void set_hold(const std::string& path);
    void release(const std::string& path);
    void set_drop_connection(const std::string& path, int times);              // close without answer
    void set_garbage(const std::string& path, int times);                      // non-HTTP bytes
    void set_redirect(const std::string& from_path, const std::string& to_path, int status = 302);
    // Answers 200 with this text instead of the file (a start page without links, a
    // station page without a table, an empty body); ETag and Last-Modified follow it.
    void set_body(const std::string& path, const std::string& content);
    // Every address answers 200 with the same maintenance page (no links, no lines).
    void set_maintenance(bool on);
    // The next `times` answers send the headers and a first piece of the body, then
    // nothing more until the client gives up.
    void set_stall(const std::string& path, int times);
    // The next `times` answers send the body `bytes` at a time with `interval` between.
    void set_trickle(const std::string& path, int times, size_t bytes, std::chrono::milliseconds interval);
    // The next `times` answers announce the whole body but send only its first half, then
    // close the connection.
    void set_short_body(const std::string& path, int times);
    // Answers with a gzip body that inflates to `inflated_bytes` zero-free filler bytes.
    void set_gzip_bomb(const std::string& path, size_t inflated_bytes);
    // Answers with `fields` extra header fields that hold `bytes` filler bytes between them.
    void set_large_header(const std::string& path, size_t bytes, int fields = 1);
    void clear_faults();

    // Replaces a file's content (its ETag and Last-Modified change with it).
    void replace_file(const std::string& path, const std::string& content);
    void remove_file(const std::string& path);

    // Requests seen so far for a path ("GET", "HEAD" or "" for both).
    long request_count(const std::string& path, const std::string& method = "") const;
    void reset_counts();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The start of the window's tests: a catalogue generated into `folder`/site and served on
// loopback, the deployment pointed at it (catalogue and station list; `settings` brings
// whatever else the test sets) and the program's assets from the source tree.
std::unique_ptr<SampleSite> serve_generated_site(const std::filesystem::path& folder, const GeneratorOptions& gen,
                                                 DeploymentSettings settings = {});

}  // namespace corvane::testsupport
