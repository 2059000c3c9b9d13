// Video production on the generated catalogue, in one run:
//   test  the test video ("test_station_100k", 720 frames) through create_selected_videos
//         as the command line runs it (records read, frames rendered, encoded), next to
//         ffmpeg alone encoding the same 720 raw frames (decoded from the produced MP4)
//         from a file with the same arguments, and ffmpeg with the same arguments fed the
//         same raw frames through a pipe of the writer's size by an ideal feeder (the
//         frames already in memory, vmsplice as the encoder takes them: the floor of the
//         raw-frame pipe); --runs rounds (default 3), the three kinds alternating, their
//         medians and the ratios of the medians (ours / file-fed, target: at most 1.10;
//         ours / pipe-fed), the machine's load average before and after, and the peak
//         memory of the run's process (target: under 400 MB)
//   all   the selection "all": nine videos and the gallery, wall time and frames per second
// Each run is a child process of this program (--child SELECTION), so its peak memory is
// its own and not the catalogue generation's.
// Usage: bench_video_production [--objects N] [--lines-per-page N] [--work DIR] [--steps test,all] [--runs N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/video/backdrop.h"
#include "corvane_gui/video/encoder.h"
#include "corvane_gui/video/frames.h"
#include "corvane_gui/video/production.h"
#include "corvane_gui/video/video_records.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::Clock;

namespace {

// One set of options serves both roles of the program. With child empty it is the measuring
// parent; with child set, main goes straight to run_child with that selection and the steps are
// not looked at.
struct Options {
    long long objects = 900000;
    long long lines_per_page = 5000;
    fs::path work = fs::temp_directory_path() / "corvane-video-production-bench";
    std::set<std::string> steps{"test", "all"};
    std::string child;
    int runs = 3;
};

// Takes the first three fields of /proc/loadavg, which are the averages over 1, 5 and 15 minutes.
// If the file cannot be read the three strings stay empty and the report shows blanks instead of
// failing.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Sorts its own copy, so the caller's run order is kept. An odd count gives the middle value, {3,
// 1, 2} gives 2; an even count gives the mean of the two middle ones, {1, 2, 3, 4} gives 2.5; an
// empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Points the process-wide settings at the data folder under the work directory and at the local
// sample site. Parent and child both call it with the same work directory, which is how a child
// finds the data the parent prepared. Both start the site before calling, since its base address
// is read here.
void use_data(const Options& o, testsupport::SampleSite& site) {
    set_data_dir(o.work / "data");
    set_video_asset_dir(fs::path(CORVANE_SOURCE_DIR) / "assets");
    DeploymentSettings s;
    s.station_list_url = site.base_url();
    set_deployment(finalize_settings(s));
}

// Runs in the parent only, before any child starts, so building the cache, the search database and
// the lists is not part of a measured time. It needs use_data first, because that sets the data
// directory.
void prepare_data(const Options& o) {
    bench::prepare_generated_cache(o.work, o.objects, o.lines_per_page);
    ensure_search_database();
    ensure_user_lists();
    video_source_record_count();  // the analysis indexes, outside the clock
}

// The measured run: what --video SELECTION does after the reports.
int run_child(const Options& o) {
    ensure_video_gui();
    fs::create_directories(o.work / "site");
    testsupport::SampleSite site(o.work / "site");
    site.start();
    use_data(o, site);
    long long frames = 0;
    double first_frame = 0, records_read = 0;
    auto t0 = Clock::now();
    const auto paths = create_selected_videos(
        o.child, [&](const ProgressEvent& e) {
            if (e.step == ProgressStep::video_render || e.step == ProgressStep::video_done ||
                e.step == ProgressStep::video_gallery)
                frames = e.done;
            if (e.step == ProgressStep::video_render && e.done == 1 && first_frame == 0)
                first_frame = bench::seconds_since(t0);
            if (e.step == ProgressStep::video_scan || e.step == ProgressStep::video_loaded)
                records_read = bench::seconds_since(t0);
        });
    const double seconds = bench::seconds_since(t0);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::cout << json{{"seconds", seconds},
                      {"cpu_seconds", cpu},
                      {"first_frame_seconds", first_frame},
                      {"records_seconds", records_read},
                      {"units", frames},
                      {"files", paths.size()},
                      {"max_rss_kb", bench::own_peak_rss_kb()}}
                     .dump()
              << "\n";
    return 0;
}

// ffmpeg (`args`, reading stdin) fed the raw file through a pipe of the writer's size by
// an ideal feeder: the file is mapped and in memory before the clock starts, and goes
// into the pipe with blocking vmsplice, so the encoder never waits for a feeder that
// draws or copies. Wall seconds from the start of ffmpeg to its end.
double pipe_fed_seconds(const std::vector<std::string>& args, const fs::path& raw, const fs::path& out_file) {
    const int fd = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("cannot open " + raw.string());
    const size_t size = fs::file_size(raw);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) throw Error("cannot map " + raw.string());
    const auto* data = static_cast<const unsigned char*>(mapped);
    std::signal(SIGPIPE, SIG_IGN);  // an encoder that fails early is reported, not a signal
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw Error("cannot make a pipe");
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, FFMpegVideoWriter::PIPE_BYTES);
    std::vector<std::string> argv = args;
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const auto t0 = Clock::now();
    const int spawned = posix_spawnp(&pid, cargs[0], &fa, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipe_fds[0]);
    if (spawned != 0) {
        ::close(pipe_fds[1]);
        ::munmap(mapped, size);
        throw Error("cannot start " + args[0]);
    }
    size_t done = 0;
    while (done < size) {
        iovec chunk{const_cast<unsigned char*>(data + done), size - done};
        ssize_t n = ::vmsplice(pipe_fds[1], &chunk, 1, 0);
        if (n < 0 && errno == EINVAL) n = ::write(pipe_fds[1], data + done, size - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR) break;
    }
    ::close(pipe_fds[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds = bench::seconds_since(t0);
    ::munmap(mapped, size);
    if (done < size || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw Error("ffmpeg fed through the pipe failed: " + read_file(out_file));
    return seconds;
}

// Starts this program again as a child for one selection and returns the JSON result the child
// printed, with the wall time of the whole process added. A child that ends with a non-zero status
// throws with its output in the message, which ends the benchmark.
json run_selection(const Options& o, const std::string& self, const std::string& selection) {
    auto r = bench::run_process({self, "--work", o.work.string(), "--objects", std::to_string(o.objects),
                                 "--lines-per-page", std::to_string(o.lines_per_page), "--child", selection},
                                o.work / ("child-" + selection + ".out"));
    if (r.status != 0) throw Error("run of " + selection + " failed: " + r.out);
    // Other output of the child may surround the result, so only lines beginning with a brace
    // count and the last of them wins. If there is none, parsing the empty string throws.
    std::string last;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '{') last = line;
    json j = json::parse(last);
    j["wall"] = r.seconds;
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options o;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw Error("missing value for " + a);
                return argv[++i];
            };
            if (a == "--objects") o.objects = std::stoll(next());
            else if (a == "--lines-per-page") o.lines_per_page = std::stoll(next());
            else if (a == "--work") o.work = next();
            else if (a == "--child") o.child = next();
            else if (a == "--runs") o.runs = std::max(1, std::stoi(next()));
            else if (a == "--steps") {
                o.steps.clear();
                std::stringstream ss(next());
                for (std::string s; std::getline(ss, s, ',');) o.steps.insert(s);
            } else {
                std::cerr << "usage: bench_video_production [--objects N] [--lines-per-page N] [--work DIR] "
                             "[--steps test,all] [--runs N]\n";
                return 2;
            }
        }
        fs::create_directories(o.work);
        if (!o.child.empty()) return run_child(o);

        {
            fs::create_directories(o.work / "site");
            testsupport::SampleSite site(o.work / "site");
            site.start();
            use_data(o, site);
            prepare_data(o);
        }
        const std::string self = fs::canonical("/proc/self/exe").string();
        const fs::path videos = o.work / "data" / "videos";

        if (o.steps.count("test")) {
            const fs::path mp4 = videos / "test_discovery_station_names_100000_30s.mp4";
            const fs::path raw = o.work / "test_frames.rgb";
            std::vector<std::string> args{"ffmpeg"};
            for (auto& a : FFMpegVideoWriter::arguments(o.work / "ffmpeg_alone.mp4", 24)) args.push_back(a);
            const std::string load_before = load_average();
            std::vector<double> ours, alone, piped;
            json run;
            long long raw_frames = 0;
            double alone_rss = 0;
            for (int k = 0; k < o.runs; ++k) {
                run = run_selection(o, self, "test_station_100k");
                ours.push_back(run["seconds"].get<double>());
                if (k == 0) {
                    // The same frames as raw RGB in a file, decoded once (outside the clock).
                    bench::run_checked({"ffmpeg", "-y", "-loglevel", "error", "-i", mp4.string(), "-f", "rawvideo",
                                        "-pix_fmt", "rgb24", raw.string()},
                                       o.work / "decode.out");
                    raw_frames = static_cast<long long>(fs::file_size(raw) / (1920LL * 1080 * 3));
                }
                auto r = bench::run_checked(args, o.work / "alone.out", raw);
                alone.push_back(r.seconds);
                alone_rss = static_cast<double>(r.max_rss_kb);
                piped.push_back(pipe_fed_seconds(args, raw, o.work / "piped.out"));
                fmt::print("  round {}: ours {:.2f} s (records read at {:.2f} s, first frame written at {:.2f} s, "
                           "processor time of our process {:.2f} s), ffmpeg alone {:.2f} s, ffmpeg fed through the pipe "
                           "{:.2f} s\n",
                           k + 1, ours.back(), run["records_seconds"].get<double>(),
                           run["first_frame_seconds"].get<double>(), run["cpu_seconds"].get<double>(), alone.back(),
                           piped.back());
            }
            fs::remove(raw);
            const std::string load_after = load_average();
            fmt::print("test video: {} frames; median of {} alternating runs: ours {:.2f} s (records, rendering and "
                       "encoding), ffmpeg alone on the same {} raw frames from a file {:.2f} s; ratio {:.3f} (target "
                       "at most 1.10); load average before {} / after {} on {} cores, {} drawing workers; peak memory "
                       "{:.0f} MB (target under 400 MB), ffmpeg alone {:.0f} MB\n",
                       run["units"].get<long long>(), o.runs, median(ours), raw_frames, median(alone),
                       median(ours) / median(alone), load_before, load_after, std::thread::hardware_concurrency(),
                       video_drawing_workers(), run["max_rss_kb"].get<long>() / 1024.0, alone_rss / 1024.0);
            fmt::print("test video through the pipe: ffmpeg with the same arguments fed the same raw frames through a "
                       "{} KiB pipe by vmsplice from memory {:.2f} s (median of {}); ours / pipe-fed {:.3f}, pipe-fed / "
                       "file-fed {:.3f}\n",
                       FFMpegVideoWriter::PIPE_BYTES / 1024, median(piped), o.runs, median(ours) / median(piped),
                       median(piped) / median(alone));
        }
        if (o.steps.count("all")) {
            const json run = run_selection(o, self, "all");
            const double seconds = run["seconds"].get<double>();
            long long frames = 0;
            for (const auto& e : fs::directory_iterator(videos))
                if (e.path().extension() == ".mp4" && e.path().filename().string().rfind("test_", 0) != 0) {
                    const auto probe = run_program(*find_program_on_path("ffprobe"),
                                                   {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "stream=nb_frames", "-of", "default=nw=1:nk=1", e.path().string()});
                    frames += std::atoll(probe.out.c_str());
                }
            fmt::print("all: {} files, {} encoded frames in {:.1f} s ({:.1f} frames per second), peak memory {:.0f} MB\n",
                       run["files"].get<long long>(), frames, seconds, frames / seconds,
                       run["max_rss_kb"].get<long>() / 1024.0);
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_video_production: " << e.what() << "\n";
        return 1;
    }
}
