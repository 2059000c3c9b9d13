// corvane-sample-site: serves a generated (or any static) catalogue tree and the station
// list on loopback, for the demo, the benchmarks and manual checks.
#include <signal.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>

#include "corvane_core/common.h"
#include "corvane_core/json_io.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::testsupport;

namespace {

constexpr const char* MARKER_NAME = ".corvane-sample-site.json";

// The marker describes a catalogue completely: equal options give equal JSON. A new option that
// changes the generated tree has to be added here, or a tree made with another value of it would
// be reused.
json marker_for(const GeneratorOptions& g) {
    return json{{"generator_version", GENERATOR_VERSION},
                {"objects", g.objects},
                {"seed", g.seed},
                {"lines_per_page", g.lines_per_page},
                {"real_station_list", g.real_station_list},
                {"station_pages", g.station_pages},
                {"edition", g.edition}};
}

// Generates unless the tree already holds this very catalogue: a second demo run starts
// at once.
void ensure_generated(const GeneratorOptions& g, const fs::path& root) {
    const fs::path marker = root / MARKER_NAME;
    const json want = marker_for(g);
    // An absent or unreadable marker gives a null JSON value, which never equals the wanted object
    // and so leads to generation. The list page is checked as well, in case the marker outlived
    // the tree.
    if (safe_read_json(marker, json()) == want && fs::exists(root / "iau" / "lists" / "NumberedMPs.html")) {
        std::cout << "Catalogue of " << g.objects << " objects (edition " << g.edition << ") already in "
                  << root.string() << std::endl;
        return;
    }
    std::error_code ec;
    // The old marker goes before the first file is written and the new one comes after the last. A
    // run that is interrupted therefore leaves no marker, and the next run generates again.
    fs::remove(marker, ec);
    std::cout << "Generating " << g.objects << " objects (edition " << g.edition << ") into " << root.string()
              << " ..." << std::endl;
    const auto t0 = std::chrono::steady_clock::now();
    const GeneratedSite site = generate_catalogue_site(g, root);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    write_json(marker, want);
    std::cout << "Generated " << site.list_pages.size() << " list pages in " << seconds << " s" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Serves the sample catalogue site (list pages and station list) on 127.0.0.1."};
    std::string root;
    // -1 means the option was not given. Zero is a valid request for a catalogue without objects,
    // so the test further down is ">= 0".
    long long generate = -1;
    // Taken from a default GeneratorOptions, so the command line and the generator cannot drift
    // apart in their defaults.
    std::uint64_t seed = GeneratorOptions{}.seed;
    long long lines_per_page = GeneratorOptions{}.lines_per_page;
    int edition = 1;
    int port = 8765;
    std::string host = "127.0.0.1";
    bool no_etag = false, no_last_modified = false, no_gzip = false, generated_stations = false;
    std::string ready_file;
    app.add_option("--root", root, "Site tree to serve")->required();
    app.add_option("--generate", generate, "Generate this many objects into --root first")
        ->check(CLI::Range(0LL, 9999999LL));
    app.add_option("--seed", seed, "Seed of the generated catalogue");
    app.add_option("--lines-per-page", lines_per_page, "Objects per list page")->check(CLI::Range(1LL, 10000000LL));
    app.add_option("--edition", edition,
                   "Edition of the generated catalogue: 2 is the next one (new numbers at the end, a few "
                   "objects named, renamed, re-credited, moved, re-dated or removed)")
        ->check(CLI::Range(1, 2));
    app.add_flag("--generated-stations", generated_stations, "Generate a station list instead of the real one");
    app.add_option("--port", port, "Port (0: any free port)")->check(CLI::Range(0, 65535));
    app.add_option("--host", host, "Listening address (loopback only)");
    app.add_flag("--no-etag", no_etag, "Send no ETag headers");
    app.add_flag("--no-last-modified", no_last_modified, "Send no Last-Modified headers");
    app.add_flag("--no-gzip", no_gzip, "Never compress answers");
    app.add_option("--ready-file", ready_file, "Write the port into this file once listening");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help or the error text and returns 0 for --help. Other results become
        // 2, which keeps usage errors apart from the 1 returned for failures at run time.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    // The comparison is textual, so "localhost" is refused too.
    if (host != "127.0.0.1") {
        std::cerr << "corvane-sample-site: only 127.0.0.1 is served (got --host " << host << ")" << std::endl;
        return 2;
    }

    // Signals are taken by sigwait below, not by whichever thread they hit.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This must come before site.start(): new threads inherit the signal mask of their creator,
    // and a server thread with the signals unblocked could be ended by one before sigwait sees it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        // Lets the program start on a root that does not exist yet, with or without --generate.
        fs::create_directories(root);
        if (generate >= 0) {
            GeneratorOptions g;
            g.objects = generate;
            g.seed = seed;
            g.lines_per_page = lines_per_page;
            g.edition = edition;
            g.real_station_list = !generated_stations;
            // A complete static tree, servable by any web server.
            g.station_pages = true;
            ensure_generated(g, root);
        }
        SiteOptions options;
        options.send_etag = !no_etag;
        options.send_last_modified = !no_last_modified;
        options.gzip = !no_gzip;
        SampleSite site(root, options);
        site.start(port);
        std::cout << "Sample site on " << site.base_url() << std::endl;
        // Written only after start() has returned, so whoever waits for the file finds a listening
        // server. With --port 0 the file is also how a script learns the port that was chosen.
        if (!ready_file.empty()) write_file_atomic(ready_file, std::to_string(site.port()) + "\n", false);
        int sig = 0;
        // The main thread sleeps here until SIGINT or SIGTERM arrives; the site answers requests
        // meanwhile.
        sigwait(&signals, &sig);
        std::cout << "Stopping (signal " << sig << ")" << std::endl;
        site.stop();
        if (!ready_file.empty()) {
            // The error_code form keeps a ready file that cannot be removed from turning a normal
            // stop into exit status 1.
            std::error_code ec;
            fs::remove(ready_file, ec);
        }
    } catch (const std::exception& e) {
        std::cerr << "corvane-sample-site: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
