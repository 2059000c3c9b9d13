// A new user's first run, timed side by side with a plain Python script doing the core
// of it (bench/first_run_reference.py): both download the generated full-size catalogue
// from the sample site on loopback into an empty directory; ours then parses it, attaches
// the station codes, builds and publishes the search database, exports the raw data text
// and answers one search (`corvane --no-gui`). The two run in alternating pairs, the order
// flipped from pair to pair; the medians, the ratio (ours / script) and both peak memories
// are printed. With --evaluate, each pair also times a later `--evaluate all` on our data
// directory; --baseline PROGRAM times another build of the program the same way (its first
// run plus the later evaluation), for a comparison in the same sitting.
//
// Usage: bench_first_run [--objects N] [--pairs N] [--work DIR] [--program PATH]
//                        [--baseline PATH] [--evaluate] [--term NAME]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "corvane_core/json_io.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

struct Options {
    long long objects = 900000;
    int pairs = 3;
    fs::path work = fs::temp_directory_path() / "corvane-first-run-bench";
    fs::path program;   // default: corvane beside the bench directory
    fs::path baseline;  // another corvane, timed the same way
    bool evaluate = false;
    std::string term = "Vardek";
};

fs::path here() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The generated site once per size.
void prepare_site(const Options& o) {
    const fs::path marker = o.work / "generated.json";
    const json want = {{"objects", o.objects}};
    if (safe_read_json(marker, json()) == want) return;
    fs::remove_all(o.work / "site");
    testsupport::GeneratorOptions g;
    g.objects = o.objects;
    auto t0 = bench::Clock::now();
    auto gen = testsupport::generate_catalogue_site(g, o.work / "site");
    write_json(marker, want);
    std::printf("generated %lld objects on %zu list pages in %.1f s\n", o.objects, gen.list_pages.size(),
                bench::seconds_since(t0));
}

struct Run {
    double seconds = 0;
    long peak_kb = 0;
    std::string answer;  // the hit count
};

std::string first_match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string("?");
}

// Our program from an empty data directory: the first run.
Run ours_first(const Options& o, const fs::path& program, const fs::path& data, const std::string& base) {
    fs::remove_all(data);
    fs::create_directories(data);
    setenv("CORVANE_DATA_DIR", data.c_str(), 1);
    setenv("CORVANE_CATALOGUE_URL", base.c_str(), 1);
    const std::string domain = base.substr(base.find("//") + 2);
    setenv("CORVANE_CATALOGUE_DOMAIN", domain.c_str(), 1);
    setenv("CORVANE_STATION_LIST_URL", base.c_str(), 1);
    bench::ProcessResult r =
        bench::run_checked({program.string(), "--no-gui", "--name", o.term}, o.work / "ours.out");
    return {r.seconds, r.max_rss_kb, first_match(r.out, "Anzahl Treffer: (\\d+)")};
}

// A later run on the same data directory with every evaluation.
Run ours_evaluate(const Options& o, const fs::path& program, const fs::path& data) {
    setenv("CORVANE_DATA_DIR", data.c_str(), 1);
    bench::ProcessResult r = bench::run_checked(
        {program.string(), "--no-gui", "--skip-update-check", "--name", o.term, "--evaluate", "all"}, o.work / "eval.out");
    return {r.seconds, r.max_rss_kb, first_match(r.out, "Anzahl Treffer: (\\d+)")};
}

Run script(const Options& o, const std::string& base) {
    const fs::path out = o.work / "script";
    fs::remove_all(out);
    bench::ProcessResult r = bench::run_checked(
        {"python3", (fs::path(CORVANE_BENCH_DIR) / "first_run_reference.py").string(), base, out.string(), o.term},
        o.work / "script.out");
    return {r.seconds, r.max_rss_kb, first_match(r.out, "hits=(\\d+)")};
}

struct Series {
    std::string name;
    std::vector<double> seconds;
    std::vector<double> peak_mb;
    void add(const Run& r) {
        seconds.push_back(r.seconds);
        peak_mb.push_back(static_cast<double>(r.peak_kb) / 1024.0);
    }
    void print() const {
        std::string all;
        for (double s : seconds) all += fmt::format(" {:.2f}", s);
        std::printf("%-34s median %6.2f s  (runs:%s)  peak %6.0f MiB\n", name.c_str(), bench::median(seconds),
                    all.c_str(), bench::median(peak_mb));
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw Error("missing value after " + a);
            return argv[++i];
        };
        if (a == "--objects") o.objects = std::stoll(next());
        else if (a == "--pairs") o.pairs = std::stoi(next());
        else if (a == "--work") o.work = next();
        else if (a == "--program") o.program = next();
        else if (a == "--baseline") o.baseline = next();
        else if (a == "--evaluate") o.evaluate = true;
        else if (a == "--term") o.term = next();
        else {
            std::cerr << "usage: bench_first_run [--objects N] [--pairs N] [--work DIR] [--program PATH] "
                         "[--baseline PATH] [--evaluate] [--term NAME]\n";
            return 2;
        }
    }
    if (o.program.empty()) o.program = here().parent_path() / "corvane";
    try {
        fs::create_directories(o.work);
        setenv("HOME", (o.work / "home").c_str(), 1);
        fs::create_directories(o.work / "home");
        prepare_site(o);
        testsupport::SampleSite site(o.work / "site");
        site.start();
        const std::string base = site.base_url();
        std::printf("sample site %s, %lld objects, %d alternating pairs\n", base.c_str(), o.objects, o.pairs);
        std::fflush(stdout);

        Series ours{"ours: first run"}, reference{"script: first run"}, ours_eval{"ours: later --evaluate all"},
            base_first{"baseline: first run"}, base_eval{"baseline: later --evaluate all"};
        std::vector<double> ratios;
        std::string ours_answer, script_answer;
        for (int pair = 0; pair < o.pairs; ++pair) {
            Run a, b;
            if (pair % 2 == 0) {
                a = ours_first(o, o.program, o.work / "data", base);
                b = script(o, base);
            } else {
                b = script(o, base);
                a = ours_first(o, o.program, o.work / "data", base);
            }
            ours.add(a);
            reference.add(b);
            ratios.push_back(a.seconds / b.seconds);
            ours_answer = a.answer;
            script_answer = b.answer;
            std::printf("pair %d: ours %.2f s (%ld MiB, %s hits), script %.2f s (%ld MiB, %s hits)\n", pair + 1,
                        a.seconds, a.peak_kb / 1024, a.answer.c_str(), b.seconds, b.peak_kb / 1024, b.answer.c_str());
            if (o.evaluate) {
                Run e = ours_evaluate(o, o.program, o.work / "data");
                ours_eval.add(e);
                std::printf("        ours later --evaluate all %.2f s (%ld MiB)\n", e.seconds, e.peak_kb / 1024);
            }
            if (!o.baseline.empty()) {
                Run f = ours_first(o, o.baseline, o.work / "baseline-data", base);
                base_first.add(f);
                std::printf("        baseline first run %.2f s (%ld MiB, %s hits)\n", f.seconds, f.peak_kb / 1024,
                            f.answer.c_str());
                if (o.evaluate) {
                    Run e = ours_evaluate(o, o.baseline, o.work / "baseline-data");
                    base_eval.add(e);
                    std::printf("        baseline later --evaluate all %.2f s (%ld MiB)\n", e.seconds,
                                e.peak_kb / 1024);
                }
            }
            std::fflush(stdout);
        }
        std::printf("\n");
        ours.print();
        reference.print();
        std::printf("ratio ours / script: median of the pairs %.2fx, of the medians %.2fx\n", bench::median(ratios),
                    bench::median(ours.seconds) / bench::median(reference.seconds));
        std::printf("hits: ours %s, script %s\n", ours_answer.c_str(), script_answer.c_str());
        if (o.evaluate) ours_eval.print();
        if (!o.baseline.empty()) {
            base_first.print();
            if (o.evaluate) {
                base_eval.print();
                std::vector<double> ours_total, base_total;
                for (size_t k = 0; k < ours.seconds.size(); ++k) {
                    ours_total.push_back(ours.seconds[k] + ours_eval.seconds[k]);
                    base_total.push_back(base_first.seconds[k] + base_eval.seconds[k]);
                }
                std::printf("first run + later --evaluate all: ours %.2f s, baseline %.2f s\n",
                            bench::median(ours_total), bench::median(base_total));
            }
        }
        site.stop();
    } catch (const std::exception& e) {
        std::cerr << "bench_first_run: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
