// The video pictures on the generated full-size catalogue, in one run:
//   records    minimal_video_records with all three label keys (derived caches dropped
//              first) next to a straightforward Python reading of the same rows with the
//              same caches (bench/video_reference.py); digests compared; the records'
//              own memory and the process's growth
//   render     the 1,440 data frames of "station_numbering" (counting, gliding ranks,
//              drawing, conversion to the encoder's raw RGB) on one core, median
//              milliseconds per frame, next to ffmpeg encoding the same raw frames with
//              the production encoder settings (-preset slow -crf 24), frames per second
//   keyframes  the check frames of all ten video definitions (PNG files)
//   map        the map video's model over the records, then the frames of every tenth
//              year (all 24 of each) drawn on one core, median milliseconds per frame
// Usage: bench_video [--objects N] [--lines-per-page N] [--work DIR] [--frames N]
//                    [--py-runs N] [--steps records,render,keyframes,map] [--keep-frames]
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include <QImage>

#include "bench_util.h"
#include "corvane_gui/video/map_video.h"
#include "corvane_core/digest.h"
#include "corvane_core/executor.h"
#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_core/statistics.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/video/backdrop.h"
#include "corvane_gui/video/frames.h"
#include "corvane_gui/video/video_checks.h"
#include "corvane_gui/video/video_model.h"
#include "corvane_gui/video/video_records.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::Clock;

namespace {

// Defaults for a run without arguments. The work directory takes the generated data, the sample
// site, the raw frames and the encoder's output. The map step is not among the default steps, so
// it runs when --steps names it.
struct Options {
    long long objects = 900000;
    long long lines_per_page = 5000;
    fs::path work = fs::temp_directory_path() / "corvane-video-bench";
    long long frames = 1440;
    int py_runs = 1;
    bool keep_frames = false;
    std::set<std::string> steps{"records", "render", "keyframes"};
};

// main calls this after set_data_dir and serve_station_list. Building the database and the indexes
// here keeps their cost out of the record timings that follow.
void prepare_data(const Options& o) {
    bench::prepare_generated_cache(o.work, o.objects, o.lines_per_page);
    auto t0 = Clock::now();
    ensure_search_database();
    ensure_user_lists();
    video_source_record_count();  // the analysis indexes, outside the clock
    fmt::print("search database ready ({:.1f} s)\n", bench::seconds_since(t0));
}

// Takes the second field of statm, which counts pages, and scales it to KB: with 4096-byte pages
// the factor is 4, so 1000 pages give 4000. An unreadable file gives 0.
long resident_kb() {
    std::ifstream f("/proc/self/statm");
    long pages_total = 0, pages_resident = 0;
    f >> pages_total >> pages_resident;
    return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Hashes a canonical text of the records, one line for each: five tab-terminated fields, then the
// credits as name=share joined by semicolons. The Python reference must build the same bytes for
// the digests to agree, so a change of field order, separator or number format here has to be made
// there too. Shares go through python_float_text for that reason.
std::string records_digest(const std::vector<VideoRecord>& records) {
    std::string text;
    // An estimate to avoid repeated regrowth: 900,000 records reserve 72 MB. Longer lines just
    // make the string grow.
    text.reserve(records.size() * 80);
    for (const auto& r : records) {
        text += fmt::format("{}\t{}\t{}\t{}\t{}\t", r.number(), r.year(), r.station(), r.station_code(), r.discoverer());
        bool first = true;
        for (const auto& [name, share] : r.discoverers()) {
            if (!first) text += ';';
            first = false;
            text += *name + "=" + python_float_text(share);
        }
        text += '\n';
    }
    // BENCH_VIDEO_DUMP is a path prefix. The hashed text goes to that prefix plus ".ours", where a
    // differing digest can be traced to its line.
    if (const char* dump = std::getenv("BENCH_VIDEO_DUMP")) write_file_atomic(std::string(dump) + ".ours", text, false);
    return sha256_hex(text);
}

// Bytes held by the records: the vector, the distinct interned labels and credit lists.
double records_megabytes(const std::vector<VideoRecord>& records) {
    // Both sets compare addresses, not contents, so a label or credit list shared by thousands of
    // records is counted once.
    std::unordered_set<VideoLabel> labels;
    std::unordered_set<const VideoCredits*> credits;
    for (const auto& r : records) {
        labels.insert(r.year_label());
        labels.insert(r.station_label());
        labels.insert(r.station_code_label());
        labels.insert(r.discoverer_label());
        credits.insert(&r.discoverers());
        for (const auto& c : r.discoverers()) labels.insert(c.first);
    }
    // Capacity rather than size, since spare room in the vector is held memory too.
    double bytes = static_cast<double>(records.capacity() * sizeof(VideoRecord));
    // libstdc++ keeps strings of up to 15 characters inside the string object. A 10-character
    // label therefore adds no buffer, while a 20-character one adds 21 bytes with its terminator.
    for (VideoLabel l : labels) bytes += sizeof(std::string) + 32 + (l->size() > 15 ? l->size() + 1 : 0);
    for (const VideoCredits* c : credits) bytes += sizeof(VideoCredits) + 32 + c->capacity() * sizeof(VideoCredits::value_type);
    return bytes / 1e6;
}

// Pid 0 means the calling thread. Threads and child processes started afterwards inherit the mask,
// so anything that should use all cores has to start before this call or after unpin.
void pin_to_one_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

// Builds a new mask of CPUs 0 to n-1 from the online count; it does not bring back a mask saved
// before pinning.
void unpin() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < n; ++i) CPU_SET(static_cast<int>(i), &set);
    sched_setaffinity(0, sizeof(set), &set);
}

}  // namespace

// Parses the options, prepares the data, reads the records once and hands that one vector to the
// chosen steps in a fixed order. An unknown option returns 2, an exception prints its message and
// returns 1.
int main(int argc, char** argv) {
    try {
        Options o;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Moves i on to the value, so the loop does not take it for an option. An option at
            // the end of the line without its value throws.
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw Error("missing value for " + a);
                return argv[++i];
            };
            if (a == "--objects") o.objects = std::stoll(next());
            else if (a == "--lines-per-page") o.lines_per_page = std::stoll(next());
            else if (a == "--work") o.work = next();
            else if (a == "--frames") o.frames = std::stoll(next());
            else if (a == "--py-runs") o.py_runs = std::stoi(next());
            else if (a == "--keep-frames") o.keep_frames = true;
            else if (a == "--steps") {
                // The list replaces the defaults instead of adding to them: "--steps records,map"
                // leaves out render and keyframes. A name that no step checks for is kept in the
                // set and has no effect.
                o.steps.clear();
                std::stringstream ss(next());
                for (std::string s; std::getline(ss, s, ',');) o.steps.insert(s);
            } else {
                std::cerr << "usage: bench_video [--objects N] [--lines-per-page N] [--work DIR] [--frames N] "
                             "[--py-runs N] [--steps records,render,keyframes] [--keep-frames]\n";
                return 2;
            }
        }
        ensure_video_gui();
        fs::create_directories(o.work);
        // The Python reference gets this same directory as its argument, so both sides read the
        // same rows.
        const fs::path data = o.work / "data";
        set_data_dir(data);
        set_video_asset_dir(std::getenv("BENCH_VIDEO_ASSETS") ? fs::path(std::getenv("BENCH_VIDEO_ASSETS")) : fs::path(CORVANE_SOURCE_DIR) / "assets");
        testsupport::SampleSite site(o.work / "site");
        bench::serve_station_list(site, o.work / "site");
        prepare_data(o);

        // ---- (a) records ------------------------------------------------------------
        if (std::getenv("BENCH_VIDEO_PARTS")) {
            // Optional breakdown of the record time. The order matters: the caches are emptied
            // first, so the name maps are timed on their own, and the last part then runs with
            // them already built.
            clear_derived_caches();
            reset_station_caches();
            auto tp = Clock::now();
            long long n = 0;
            // The callback does nothing but count, which leaves the cost of the query and of
            // handing over its rows.
            iter_video_source_records(std::nullopt, [&](const CatalogueRecord&) { ++n; });
            fmt::print("parts: source query alone {:.2f} s ({} rows)\n", bench::seconds_since(tp), n);
            tp = Clock::now();
            canonical_name_maps();
            fmt::print("parts: canonical name maps {:.2f} s\n", bench::seconds_since(tp));
            tp = Clock::now();
            auto entries = station_code_entries();
            auto index = station_code_token_index(entries);
            fmt::print("parts: station entries and index {:.2f} s\n", bench::seconds_since(tp));
            tp = Clock::now();
            minimal_video_records({}, std::nullopt, {"station"});
            fmt::print("parts: records with station labels only (maps ready) {:.2f} s\n", bench::seconds_since(tp));
        }
        // Needed again even after the breakdown above, which fills these caches; otherwise the
        // main measurement would start warm.
        clear_derived_caches();
        reset_station_caches();
        const long rss0 = resident_kb();
        auto t0 = Clock::now();
        // Runs whatever steps are chosen, because render, keyframes and map all draw from these
        // records.
        std::vector<VideoRecord> records = minimal_video_records();
        const double ours = bench::seconds_since(t0);
        // Read before records_digest builds its large text, which would otherwise count as growth
        // caused by the records.
        const long rss1 = resident_kb();
        if (o.steps.count("records")) {
            const std::string our_digest = records_digest(records);
            const fs::path reference = fs::path(CORVANE_SOURCE_DIR) / "bench" / "video_reference.py";
            std::vector<double> py;
            std::string py_digest;
            for (int i = 0; i < o.py_runs; ++i) {
                auto p = bench::run_process({"python3", reference.string(), data.string()}, o.work / "python.out");
                if (p.status != 0) throw Error("python reference failed: " + p.out);
                json j = json::parse(p.out);
                // The time is the one the script reports, not the wall time of its process. The
                // digest kept is that of the last run.
                py.push_back(j["seconds"].get<double>());
                py_digest = j["digest"].get<std::string>();
            }
            const double py_median = bench::median(py);
            // Differing digests are printed as DIFFER and do not stop the run. As an example of
            // the ratio, 30 s in Python against 1.5 s here prints 20.0x.
            fmt::print("records: {} records in {:.2f} s; Python {:.2f} s; {:.1f}x faster; digests {}\n",
                       records.size(), ours, py_median, py_median / ours, our_digest == py_digest ? "agree" : "DIFFER");
            fmt::print("records memory: {:.1f} MB held by the records ({} bytes each), process grew by {:.1f} MB\n",
                       records_megabytes(records), sizeof(VideoRecord), (rss1 - rss0) / 1024.0);
        }

        // ---- (b) rendering the data frames of station_numbering ------------------------
        if (o.steps.count("render")) {
            const VideoSpec spec = video_spec("station_numbering");
            const long long P = o.frames;
            // The count reaches its target at frame A, which leaves the remaining frames for the
            // ranks to glide to rest. With 1440 frames and smooth_frames of 24, A is 1416; with 10
            // frames it is held at 1.
            const long long A = std::max(1LL, P - std::max(1, spec.smooth_frames));
            // Pointers into records, which must not be resized or reordered while they are in use.
            // The code below relies on ascending numbers: front and back serve as the first and
            // last number, and the cursor stops at the first record above the limit.
            std::vector<const VideoRecord*> kept;
            for (const auto& r : records)
                if (r.number() > 0) kept.push_back(&r);
            const long long target = std::max(1LL, kept.empty() ? 1 : kept.back()->number());
            const std::optional<long long> first = kept.empty() ? std::nullopt : std::optional(kept.front()->number());
            // Computed once over all records, unnumbered ones included, so that the frames share
            // one label length.
            const int label_length = max_label_length(records, spec.label_key);
            const VideoLabelDetails details = video_label_details(spec.label_key);
            const std::string stamp = generated_at_text();
            // Colours, rank motion, counts and cursor carry over from frame to frame. The frames
            // must therefore be drawn in order from 1, with none skipped.
            VideoColorCache colors;
            VideoRankMotion motion;
            VideoCounts counts;
            size_t cursor = 0;
            long long last = 0;
            QImage frame, converted;
            // One frame of 1920 x 1080 x 3 is 6,220,800 bytes, so the default 1440 frames need
            // about 9 GB in the work directory.
            const fs::path raw = o.work / "frames.rgb";
            std::ofstream out(raw, std::ios::binary | std::ios::trunc);
            std::vector<double> ms;
            ms.reserve(static_cast<size_t>(P));
            // Warm the backdrop and font caches outside the clock.
            render_space_background(VIDEO_WIDTH, VIDEO_HEIGHT, 0.0);
            if (std::getenv("BENCH_VIDEO_PARTS")) {
                QImage t;
                auto tb = Clock::now();
                for (int i = 0; i < 100; ++i) render_space_background_into(t, VIDEO_WIDTH, VIDEO_HEIGHT, i / 100.0);
                // Seconds over 100 calls times 10 is milliseconds per call: 0.25 s gives 2.50 ms.
                fmt::print("parts: backdrop {:.2f} ms\n", bench::seconds_since(tb) * 10);
                tb = Clock::now();
                for (int i = 0; i < 100; ++i) render_earth(138, i / 100.0);
                fmt::print("parts: earth {:.2f} ms\n", bench::seconds_since(tb) * 10);
                tb = Clock::now();
                // Converts the picture the backdrop loop left in t, so that loop has to come
                // first.
                for (int i = 0; i < 100; ++i) frame_to_rgb888(t, converted);
                fmt::print("parts: rgb888 {:.2f} ms\n", bench::seconds_since(tb) * 10);
            }
            pin_to_one_core();
            // CPU time of this thread: what the frame costs one core, whatever else runs.
            auto thread_ms = [] {
                // Two readings are subtracted for a frame's cost. Work done on another thread
                // would not show up in it.
                timespec ts{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
                return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
            };
            for (long long f = 1; f <= P; ++f) {
                const double tf = thread_ms();
                // From A on the limit is the target itself, so the last frames take in whatever is
                // still uncounted.
                const long long limit =
                    f >= A ? target : numbering_frame_limit_from(first, target, f, A, spec.number_scale);
                // The cursor moves forward only, so a record is counted once over the whole video,
                // and a frame whose limit admits nothing new keeps the earlier counts.
                while (cursor < kept.size() && kept[cursor]->number() <= limit) {
                    count_record(counts, *kept[cursor], spec.label_key);
                    last = kept[cursor]->number();
                    ++cursor;
                }
                FrameItems items;
                // The closing frame takes its items from the counts alone, while the earlier ones
                // also pass through the motion state.
                if (f == P) {
                    items = exact_video_histogram_items(counts);
                    motion.set_exact_order(counts);
                } else {
                    items = animated_video_histogram_items(counts, motion, spec.smooth_frames);
                }
                // Holds pointers to counts, colors, items and details, which have to stay alive
                // until the frame is rendered.
                ChartFrameInput in;
                in.title = spec.title;
                in.counts = &counts;
                in.footer = "Last number: " + std::to_string(last);
                in.label_length = label_length;
                in.colors = &colors;
                in.rotation = static_cast<double>(f) / static_cast<double>(P);
                in.generated_at = stamp;
                in.items = &items;
                in.details = &details;
                // The encoder's raw RGB frame, ready for the pipe.
                const QImage& rgb = render_video_frame(in);
                // Taken before the file is written, so disk output stays out of the frame's cost
                // while counting and ranking are in it.
                ms.push_back(thread_ms() - tf);
                // QImage pads its rows to a multiple of four bytes. Writing width x 3 bytes row by
                // row keeps such padding out of the raw stream at any width.
                for (int y = 0; y < rgb.height(); ++y)
                    out.write(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
                if (o.keep_frames && (f == 1 || f == P / 2 || f == P))
                    rgb.save(QString::fromStdString((o.work / fmt::format("frame_{:04d}.png", f)).string()));
            }
            // Flushes the last frames to disk before ffmpeg opens the file.
            out.close();
            // Has to come before ffmpeg starts: the child would inherit the one-core mask and the
            // encoder would look far slower.
            unpin();
            if (o.keep_frames) {
                const VideoSpec first_spec = video_spec("station_numbering");
                render_intro_frame(first_spec.title, first_spec.description, 1.0, stamp)
                    .save(QString::fromStdString((o.work / "intro.png").string()));
            }
            const double render_median = bench::median(ms);
            std::vector<double> sorted = ms;
            std::sort(sorted.begin(), sorted.end());
            // The encoder on the same raw frames, all cores, the production settings.
            const fs::path mp4 = o.work / "encoded.mp4";
            // Ends the whole program here, so the keyframes and map steps do not run and
            // frames.rgb stays in the work directory.
            if (std::getenv("BENCH_VIDEO_NO_ENCODE")) {
                fmt::print("render: median {:.2f} ms\n", render_median);
                return 0;
            }
            // Raw video has no header, so pixel format, size and rate are stated by hand and must
            // match what the loop wrote. At 24 frames per second, 1440 frames make 60 s of video.
            auto enc = bench::run_process({"ffmpeg", "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                           "-s", "1920x1080", "-r", "24", "-i", raw.string(), "-an", "-c:v", "libx264",
                                           "-preset", "slow", "-crf", "24", "-pix_fmt", "yuv420p", mp4.string()},
                                          o.work / "ffmpeg.out");
            if (enc.status != 0) throw Error("ffmpeg failed: " + enc.out);
            const double enc_fps = static_cast<double>(P) / enc.seconds;
            // Wall time on all cores, set against one core's CPU time. If 1440 frames take 60 s,
            // that is 41.7 ms each, and a render median of 8 ms prints as 19 %.
            const double enc_ms = 1000.0 / enc_fps;
            fmt::print("render: {} frames of station_numbering, median {:.2f} ms of CPU time per frame on one core "
                       "(p90 {:.2f} ms, max {:.1f} ms)\n",
                       P, render_median, sorted[sorted.size() * 9 / 10], sorted.back());
            fmt::print("encode: ffmpeg -preset slow -crf 24 on the same frames: {:.1f} frames per second "
                       "({:.1f} ms per frame, all cores); rendering takes {:.0f} % of the encoder's time per frame "
                       "(target: at most 25 %)\n",
                       enc_fps, enc_ms, 100.0 * render_median / enc_ms);
            fs::remove(raw);
        }

        // ---- (c) check frames of all ten video definitions ---------------------------------
        if (o.steps.count("keyframes")) {
            // Clears the check frames of earlier runs, so the directory holds this run's pictures
            // alone.
            fs::remove_all(keyframe_dir());
            long long frames = 0;
            auto tk = Clock::now();
            create_video_keyframes_for(records, [&](const ProgressEvent& e) { frames = e.done; });
            const double seconds = bench::seconds_since(tk);
            // Wall time shared by all workers, so the milliseconds per frame are not what one
            // frame costs a core. The lower bound of 1 avoids dividing by zero when no progress
            // was reported.
            fmt::print("keyframes: {} PNG check frames of the ten videos in {:.1f} s ({:.0f} ms per frame, "
                       "{} worker threads)\n",
                       frames, seconds, 1000.0 * seconds / std::max(1LL, frames), worker_budget());
        }
        // ---- (d) the map video's frames ----------------------------------------------------
        if (o.steps.count("map")) {
            auto tm = Clock::now();
            const MapVideoModel model(records);
            const double model_seconds = bench::seconds_since(tm);
            if (model.year_count() > 0)
                render_map_video_frame(model.frame(0), "warm", std::nullopt);  // caches outside the clock
            // Comes after the model is built and is not undone. This step therefore has to stay
            // last: worker threads started later would inherit the single core.
            pin_to_one_core();
            const auto cpu_ms = [] {
                timespec ts{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
                return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
            };
            std::vector<double> ms;
            // Takes years 0, 10, 20 and so on: 125 years give 13 sampled years, or 312 frames at
            // 24 each. A model without years draws nothing, and the report then prints zeros.
            for (size_t y = 0; y < model.year_count(); y += 10)
                for (int step = 1; step <= YEAR_FRAMES_PER_STEP; ++step) {
                    const double c0 = cpu_ms();
                    const QImage frame = render_map_video_frame(model.frame(y, step, YEAR_FRAMES_PER_STEP), "Map",
                                                                generated_at_text());
                    ms.push_back(cpu_ms() - c0);
                }
            // Sorted in place for the figures below. For 312 frames the median is element 156, the
            // upper of the middle two, and the p90 is element 280.
            std::sort(ms.begin(), ms.end());
            fmt::print("map: model of {} years and {} sites in {:.2f} s; {} frames, median {:.2f} ms of CPU time per "
                       "frame on one core (p90 {:.2f} ms, max {:.1f} ms)\n",
                       model.year_count(), model.sites().size(), model_seconds, ms.size(),
                       ms.empty() ? 0.0 : ms[ms.size() / 2], ms.empty() ? 0.0 : ms[ms.size() * 9 / 10],
                       ms.empty() ? 0.0 : ms.back());
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_video: " << e.what() << "\n";
        return 1;
    }
}
