#include "corvane_gui/video/production.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>

#include "corvane_core/executor.h"
#include "corvane_core/statistics.h"
#include "corvane_gui/video/backdrop.h"
#include "corvane_gui/video/frames.h"
#include "corvane_gui/video/pixel_convert.h"
#include "corvane_gui/video/gallery.h"
#include "corvane_gui/video/map_video.h"
#include "corvane_gui/video/video_checks.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// An empty std::function throws when it is called, so the test lets callers pass {} for no log.
void log_line(const VideoLogCallback& log, const std::string& line) {
    if (log) log(line);
}

// All-digit year texts by value.
bool digit_year_less(const std::string& a, const std::string& b) {
    // The last character stays even if it is a zero, so "000" becomes "0" and not an empty text.
    auto strip = [](const std::string& s) {
        size_t i = 0;
        while (i + 1 < s.size() && s[i] == '0') ++i;
        // The view points into the argument and not into a copy, so it stays valid as long as a
        // and b do.
        return std::string_view(s).substr(i);
    };
    const std::string_view x = strip(a), y = strip(b);
    // Without leading zeros the longer text is the larger number, and texts of equal length
    // compare digit by digit: "0987" becomes "987" and sorts before "1801". No integer conversion
    // is made, so a long text cannot overflow.
    if (x.size() != y.size()) return x.size() < y.size();
    return x < y;
}

// The result points into `records`, so the caller must keep that vector alive and unchanged while
// it uses the list. Records without a digit year are left out.
std::vector<const VideoRecord*> year_ordered(const std::vector<VideoRecord>& records) {
    std::vector<const VideoRecord*> ordered;
    for (const auto& r : records)
        if (r.has_digit_year()) ordered.push_back(&r);
    std::stable_sort(ordered.begin(), ordered.end(), [](const VideoRecord* a, const VideoRecord* b) {
        // Years that differ as text but not in value, such as "0987" and "987", pass both tests
        // below without a result and are then ordered by number, as if they were one year.
        if (a->year_label() != b->year_label() && a->year() != b->year()) {
            if (digit_year_less(a->year(), b->year())) return true;
            if (digit_year_less(b->year(), a->year())) return false;
        }
        return a->number() < b->number();
    });
    return ordered;
}

// Counts the records of `ordered` (year order) from `cursor` up to and including `year`.
void count_through_year(VideoCounts& counts, const std::vector<const VideoRecord*>& ordered, size_t& cursor,
                        const std::string& year, const std::string& label_key) {
    while (cursor < ordered.size() && !digit_year_less(year, ordered[cursor]->year())) {
        count_record(counts, *ordered[cursor], label_key);
        ++cursor;
    }
}

// What stays the same in every chart frame of one video; each frame then sets its
// items, footer, rotation and scale.
ChartFrameInput video_frame_base(const std::string& title, int label_length, const std::string& stamp,
                                 const VideoLabelDetails& details) {
    ChartFrameInput in;
    in.title = title;
    in.label_length = label_length;
    in.generated_at = stamp;
    in.details = &details;
    return in;
}

// One chart frame as its model step leaves it: what drawing it needs, owned, so that it
// can be drawn on any worker while the model goes on with the next frames.
struct FrameJob {
    FrameItems items;
    std::string footer;
    double rotation = 0.0;
    double scale = 1.0;
};

// Frames 1..n of a video: `make(f)` is the model step of frame f (counts, ranks, easing,
// audit), run in frame order and one at a time by whichever thread needs the next job;
// the frames are drawn on `workers` threads, each with a drawer of its own, and handed
// to the writer strictly in order on this thread, where `written(f)` reports each. At
// most twice the workers frames are made and not yet written.
void write_chart_frames(FFMpegVideoWriter& writer, long long n, const ChartFrameInput& base, size_t workers,
                        const std::function<FrameJob(long long)>& make,
                        const std::function<void(long long)>& written) {
    const auto input = [&base](FrameJob& job) {
        ChartFrameInput in = base;
        in.counts = nullptr;
        in.previous = nullptr;
        in.colors = nullptr;
        in.items = &job.items;
        in.footer = std::move(job.footer);
        in.rotation = job.rotation;
        in.value_scale = job.scale;
        return in;
    };
    if (workers <= 1) {
        // One drawer on this thread, straight into the encoder's buffers: where the cores
        // are few, a second drawing thread would only add a copy of every frame.
        ChartFrameDrawer drawer;
        for (long long f = 1; f <= n; ++f) {
            throw_if_stopped();
            FrameJob job = make(f);
            writer.write(drawer.draw(input(job)));
            written(f);
        }
        return;
    }
    // A worker copies its drawer's frame into a raw buffer, which the writer takes as it
    // is and trades for one the encoder has read.
    using Raw = std::vector<unsigned char>;
    struct Shared {
        std::mutex m;
        long long made = 0;
        std::map<long long, FrameJob> jobs;  // made, not yet taken by a worker
        std::vector<std::unique_ptr<ChartFrameDrawer>> drawers;  // idle
        std::vector<Raw> buffers;                                // free again
    } shared;
    const std::function<Raw(size_t)> draw = [&](size_t i) {
        const long long f = static_cast<long long>(i) + 1;
        FrameJob job;
        std::unique_ptr<ChartFrameDrawer> drawer;
        Raw frame;
        {
            std::lock_guard lock(shared.m);
            while (shared.made < f) {
                shared.jobs.emplace(shared.made + 1, make(shared.made + 1));
                ++shared.made;
            }
            auto it = shared.jobs.find(f);
            job = std::move(it->second);
            shared.jobs.erase(it);
            if (!shared.drawers.empty()) {
                drawer = std::move(shared.drawers.back());
                shared.drawers.pop_back();
            }
            if (!shared.buffers.empty()) {
                frame = std::move(shared.buffers.back());
                shared.buffers.pop_back();
            }
        }
        if (!drawer) drawer = std::make_unique<ChartFrameDrawer>();
        rgb888_rows(drawer->draw(input(job)), frame);
        std::lock_guard lock(shared.m);
        shared.drawers.push_back(std::move(drawer));
        return frame;
    };
    const std::function<void(size_t, Raw&&)> write = [&](size_t i, Raw&& frame) {
        writer.write_taking(frame);
        written(static_cast<long long>(i) + 1);
        std::lock_guard lock(shared.m);
        if (!frame.empty()) shared.buffers.push_back(std::move(frame));
    };
    ParallelOptions options;
    options.workers = workers;
    options.window = 2 * workers;
    ordered_parallel<Raw>(static_cast<size_t>(n), draw, write, options);
}

// After a video: what its drawers held (frames, text sprites) was freed on the workers'
// threads, in their own allocator arenas, which keep freed memory; handed back here, the
// run does not grow by a video's drawing memory for every thread that ever drew.
void give_back_drawing_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

// The hold after the data frames: the last frame written again, `hold` times, frames
// `shown + 1` .. `shown + hold` of `total`.
void write_hold_frames(FFMpegVideoWriter& writer, long long shown, long long hold, long long total,
                       const std::string& output_name, const ProgressCallback& progress,
                       const VideoLogCallback& log) {
    for (long long h = 1; h <= hold; ++h) {
        throw_if_stopped();
        writer.write_again();
        report(progress, ProgressStep::video_render, shown + h, total, output_name);
        log_line(log, output_name + ": hold frame " + std::to_string(h) + "/" + std::to_string(hold));
    }
}

// Runs the frames of one video and closes its writer in every case: finished, the file
// takes its name; failed, the encoder is closed and the error goes on. An encoder
// started ahead for this file and rate is used instead of a new one.
template <typename Body>
fs::path encode_video(const fs::path& path, int fps, FFMpegVideoWriter* started, Body&& body) {
    std::optional<FFMpegVideoWriter> own;
    FFMpegVideoWriter& writer =
        started && started->output() == path && started->fps() == fps ? *started : own.emplace(path, fps);
    try {
        body(writer);
    } catch (...) {
        writer.abandon();
        throw;
    }
    writer.close();
    return path;
}

}  // namespace

size_t video_drawing_workers(size_t wanted) {
    if (wanted > 0) return std::min(wanted, worker_budget());
    size_t cores = worker_budget();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) cores = std::min(cores, static_cast<size_t>(CPU_COUNT(&set)));
    return std::max<size_t>(1, cores / 4);
}

int write_intro(FFMpegVideoWriter& writer, int fps, const std::string& title, const std::string& description,
                const std::string& generated_at) {
    const int f = std::max(1, fps);
    // Drawn once; the fades are the same picture darkened.
    const QImage full =
        render_intro_frame(title, description, 1.0, generated_at).convertToFormat(QImage::Format_RGB888);
    for (int i = 0; i < f; ++i) writer.write(fade_intro_frame(full, static_cast<double>(i + 1) / f));
    writer.write(full);
    for (int i = 1; i < 3 * f; ++i) writer.write_again();
    for (int i = 0; i < f; ++i) writer.write(fade_intro_frame(full, 1.0 - static_cast<double>(i + 1) / f));
    return 5 * f;
}

fs::path create_numbering_video(const std::vector<VideoRecord>& records, const std::string& label_key,
                                const std::string& title, const std::string& description,
                                const std::string& output_name, const ProgressCallback& progress,
                                const VideoLogCallback& log, const NumberingVideoOptions& options) {
    ensure_video_gui();
    preload_video_pictures();
    const int fps = NUMBERING_VIDEO_FPS;
    const long long P = static_cast<long long>(fps) * std::max(1, options.seconds);
    const long long H = static_cast<long long>(fps) * std::max(0, options.end_hold_seconds);
    const long long T = P + H;
    const std::string stamp = options.generated_at.value_or(generated_at_text());

    // The records of the video, in number order (the input is sorted by number).
    std::vector<const VideoRecord*> kept;
    for (const auto& r : records)
        if (r.number() > 0 && (!options.number_bound || r.number() <= *options.number_bound)) kept.push_back(&r);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const VideoRecord* a, const VideoRecord* b) { return a->number() < b->number(); });
    if (kept.empty()) throw Error("Keine MPC-Objekte im Cache gefunden.");
    int label_length;
    if (kept.size() == records.size()) {
        label_length = max_label_length(records, label_key);
    } else {
        std::vector<VideoRecord> subset;
        subset.reserve(kept.size());
        for (const VideoRecord* r : kept) subset.push_back(*r);
        label_length = max_label_length(subset, label_key);
    }
    const VideoLabelDetails details = video_label_details(label_key);

    const long long highest = kept.back()->number();
    long long target = options.number_bound ? *options.number_bound : highest;
    target = std::max(1LL, std::min(target, highest));
    const long long advance = std::max(1LL, P - std::max(1, options.smooth_frames));
    const long long first = kept.front()->number();

    const fs::path path = video_dir() / output_name;
    return encode_video(path, fps, options.encoder, [&](FFMpegVideoWriter& writer) {
        if (options.include_intro) write_intro(writer, fps, title, description, stamp);
        VideoCounts counts, previous;
        VideoRankMotion motion;
        size_t cursor = 0;
        long long last_number = 0;
        const ChartFrameInput base = video_frame_base(title, label_length, stamp, details);
        auto make = [&](long long f) {
            const long long limit =
                f >= advance ? target : numbering_frame_limit_from(first, target, f, advance, options.number_scale);
            while (cursor < kept.size() && kept[cursor]->number() <= limit) {
                count_record(counts, *kept[cursor], label_key);
                last_number = kept[cursor]->number();
                ++cursor;
            }
            FrameJob job;
            if (f == P) {
                job.items = exact_video_histogram_items(counts);
                motion.set_exact_order(counts);
            } else {
                job.items = animated_video_histogram_items(counts, motion, options.smooth_frames);
            }
            job.footer = "Last number: " + std::to_string(last_number);
            job.rotation = static_cast<double>(f) / static_cast<double>(P);
            job.scale = chart_value_scale(&counts, job.items, nullptr);
            if (options.audit) {
                options.audit->check(output_name, f, job.footer, counts, previous, 1.0, &job.items);
                previous = counts;
            }
            return job;
        };
        std::vector<long long> numbers(static_cast<size_t>(P) + 1, 0);  // last number of each frame, for the log
        auto make_logged = [&](long long f) {
            FrameJob job = make(f);
            numbers[static_cast<size_t>(f)] = last_number;
            return job;
        };
        write_chart_frames(writer, P, base, video_drawing_workers(options.drawing_workers), make_logged,
                           [&](long long f) {
                               report(progress, ProgressStep::video_render, f, T, output_name);
                               log_line(log, output_name + ": frame " + std::to_string(f) + ", last number " +
                                                 std::to_string(numbers[static_cast<size_t>(f)]));
                           });
        give_back_drawing_memory();
        // The hold shows the last data frame (exact items, full rotation) unchanged.
        write_hold_frames(writer, P, H, T, output_name, progress, log);
    });
}

fs::path create_year_video(const std::vector<VideoRecord>& records, const std::string& label_key,
                           const std::string& title, const std::string& description, const std::string& output_name,
                           const ProgressCallback& progress, const VideoLogCallback& log,
                           const YearVideoOptions& options) {
    ensure_video_gui();
    preload_video_pictures();
    const std::vector<std::string> years = video_years(records);
    if (years.empty()) throw Error("Keine Entdeckungsjahre im Cache gefunden.");
    const int fps = YEAR_VIDEO_FPS;
    const long long data_frames = static_cast<long long>(YEAR_FRAMES_PER_STEP) * static_cast<long long>(years.size());
    const long long H = static_cast<long long>(fps) * std::max(0, options.end_hold_seconds);
    const long long T = data_frames + H;
    const std::string stamp = options.generated_at.value_or(generated_at_text());
    const int label_length = max_label_length(records, label_key);
    const VideoLabelDetails details = video_label_details(label_key);
    const std::vector<const VideoRecord*> ordered = year_ordered(records);

    const fs::path path = video_dir() / output_name;
    return encode_video(path, fps, options.encoder, [&](FFMpegVideoWriter& writer) {
        if (options.include_intro) write_intro(writer, fps, title, description, stamp);
        VideoCounts counts, previous_year;
        VideoRankMotion motion;
        size_t cursor = 0;
        const ChartFrameInput base = video_frame_base(title, label_length, stamp, details);
        auto make = [&](long long running) {
            const size_t y = static_cast<size_t>((running - 1) / YEAR_FRAMES_PER_STEP);
            const int sub = static_cast<int>((running - 1) % YEAR_FRAMES_PER_STEP) + 1;
            const std::string& year = years[y];
            if (sub == 1) count_through_year(counts, ordered, cursor, year, label_key);
            FrameJob job;
            if (sub == YEAR_FRAMES_PER_STEP) {
                job.items = exact_video_histogram_items(counts);
                motion.set_exact_order(counts);
            } else {
                job.items = animated_video_histogram_items(counts, motion, YEAR_FRAMES_PER_STEP);
            }
            job.footer = "Year: " + year;
            job.rotation = static_cast<double>(running) / static_cast<double>(data_frames);
            job.scale = chart_value_scale(&counts, job.items, &previous_year);
            // Within a year the counts stand still while the rows glide, so only the
            // year's first frame is compared with the previous year's counts.
            if (options.audit)
                options.audit->check(output_name, running, job.footer, counts, sub == 1 ? previous_year : counts, 1.0,
                                     &job.items);
            if (sub == YEAR_FRAMES_PER_STEP) previous_year = counts;
            return job;
        };
        write_chart_frames(writer, data_frames, base, video_drawing_workers(options.drawing_workers), make,
                           [&](long long running) {
                               const long long y = (running - 1) / YEAR_FRAMES_PER_STEP;
                               const long long sub = (running - 1) % YEAR_FRAMES_PER_STEP + 1;
                               report(progress, ProgressStep::video_render, running, T, output_name);
                               log_line(log, output_name + ": year " + years[static_cast<size_t>(y)] + ", frame " +
                                                 std::to_string(sub) + "/" + std::to_string(YEAR_FRAMES_PER_STEP));
                           });
        give_back_drawing_memory();
        write_hold_frames(writer, data_frames, H, T, output_name, progress, log);
    });
}

fs::path create_map_video(const std::vector<VideoRecord>& records, const std::string& title,
                          const std::string& description, const std::string& output_name,
                          const ProgressCallback& progress, const VideoLogCallback& log,
                          const YearVideoOptions& options) {
    ensure_video_gui();
    preload_video_pictures();
    const MapVideoModel model(records);
    if (model.year_count() == 0) throw Error("Keine Entdeckungsjahre im Cache gefunden.");
    const int fps = YEAR_VIDEO_FPS;
    const long long data_frames =
        static_cast<long long>(YEAR_FRAMES_PER_STEP) * static_cast<long long>(model.year_count());
    const long long H = static_cast<long long>(fps) * std::max(0, options.end_hold_seconds);
    const long long T = data_frames + H;
    const std::string stamp = options.generated_at.value_or(generated_at_text());
    const size_t workers = video_drawing_workers(options.drawing_workers);

    const fs::path path = video_dir() / output_name;
    return encode_video(path, fps, options.encoder, [&](FFMpegVideoWriter& writer) {
        if (options.include_intro) write_intro(writer, fps, title, description, stamp);
        // A frame depends on its year and step alone, so the workers draw any frame
        // straight from the model; the audit goes in frame order on this thread.
        const auto draw = [&](size_t i) {
            const size_t y = i / YEAR_FRAMES_PER_STEP;
            const int sub = static_cast<int>(i % YEAR_FRAMES_PER_STEP) + 1;
            return render_map_video_frame(model.frame(y, sub, YEAR_FRAMES_PER_STEP), title, stamp);
        };
        // The audit sees the year videos' station-code counts (codes without a fixed site
        // included), compared once a year: the circles in between lie between two years.
        const std::vector<const VideoRecord*> ordered = year_ordered(records);
        VideoCounts counts, previous;
        size_t cursor = 0, counted_year = static_cast<size_t>(-1);
        const std::function<void(size_t, QImage&&)> write = [&](size_t i, QImage&& frame) {
            writer.write(frame);
            const long long running = static_cast<long long>(i) + 1;
            const size_t y = i / YEAR_FRAMES_PER_STEP;
            const long long sub = static_cast<long long>(i % YEAR_FRAMES_PER_STEP) + 1;
            if (options.audit && y != counted_year) {
                previous = counts;
                count_through_year(counts, ordered, cursor, model.year(y), std::string(LABEL_KEY_STATION_CODE));
                const FrameItems items = exact_video_histogram_items(counts);
                options.audit->check(output_name, running, "Year: " + model.year(y), counts, previous, 1.0, &items);
                counted_year = y;
            }
            report(progress, ProgressStep::video_render, running, T, output_name);
            log_line(log, output_name + ": year " + model.year(y) + ", frame " + std::to_string(sub) + "/" +
                              std::to_string(YEAR_FRAMES_PER_STEP));
        };
        // One worker: drawn on this thread, frame after frame.
        ParallelOptions parallel;
        parallel.workers = workers;
        parallel.window = 2 * workers;
        ordered_parallel<QImage>(static_cast<size_t>(data_frames), std::function<QImage(size_t)>(draw), write,
                                 parallel);
        give_back_drawing_memory();
        write_hold_frames(writer, data_frames, H, T, output_name, progress, log);
    });
}

// Counts straight through the records without rendering. In the numbering branch the footer names
// the last record taken in input order, which is the highest number only if `records` is sorted by
// number.
std::pair<VideoCounts, std::string> final_counts_for_video(const std::vector<VideoRecord>& records,
                                                           const VideoSpec& spec) {
    VideoCounts counts;
    if (!spec.numbering()) {
        std::string latest;
        for (const VideoRecord* r : year_ordered(records)) {
            count_record(counts, *r, spec.label_key);
            latest = r->year();
        }
        // The braces would copy a named local; the move hands the counts over instead.
        return {std::move(counts), "Year: " + latest};
    }
    std::string last;
    for (const auto& r : records) {
        if (spec.max_number && r.number() > *spec.max_number) continue;
        count_record(counts, r, spec.label_key);
        last = std::to_string(r.number());
    }
    return {std::move(counts), "Last number: " + last};
}

std::unique_ptr<FFMpegVideoWriter> start_first_video_encoder(const std::string& selection) {
    try {
        if (selection == "gallery" || !find_program_on_path("ffmpeg")) return nullptr;
        const std::vector<std::string> keys = selected_video_keys(selection);
        if (keys.empty()) return nullptr;
        const VideoSpec spec = video_spec(keys.front());
        return std::make_unique<FFMpegVideoWriter>(video_dir() / spec.output,
                                                   spec.numbering() ? NUMBERING_VIDEO_FPS : YEAR_VIDEO_FPS);
    } catch (const std::exception&) {
        return nullptr;  // the run meets the same fault where it always did, and reports it there
    }
}

std::vector<fs::path> create_selected_videos_for(const std::vector<VideoRecord>& records,
                                                 const std::string& selection, const ProgressCallback& progress,
                                                 const VideoLogCallback& log, const VideoRunTiming& timing,
                                                 VideoFrameAudit* run_audit,
                                                 std::unique_ptr<FFMpegVideoWriter> first_encoder) {
    const std::vector<std::string> keys = selected_video_keys(selection);
    if (selection == "gallery") return {create_video_gallery(records, keys, progress, log)};

    const long long years = static_cast<long long>(video_years(records).size());
    std::vector<VideoSpec> specs;
    for (const auto& key : keys) {
        VideoSpec spec = video_spec(key);
        if (spec.numbering()) {
            if (timing.seconds) spec.seconds = *timing.seconds;
            if (timing.end_hold_seconds) spec.end_hold_seconds = *timing.end_hold_seconds;
            if (timing.include_intro) spec.include_intro = *timing.include_intro;
        }
        specs.push_back(std::move(spec));
    }
    const int year_hold = timing.end_hold_seconds.value_or(END_HOLD_SECONDS);
    const long long year_units = years * YEAR_FRAMES_PER_STEP + static_cast<long long>(year_hold) * YEAR_VIDEO_FPS;
    long long total = 0;
    for (const auto& spec : specs) total += spec.numbering() ? numbering_units_for_spec(spec) : year_units;

    VideoFrameAudit own_audit;
    VideoFrameAudit& audit = run_audit ? *run_audit : own_audit;
    std::vector<fs::path> paths;
    long long finished = 0;
    for (const auto& spec : specs) {
        // The video's frames as frames of the whole run.
        ProgressCallback inner = [&](const ProgressEvent& event) {
            report(progress, event.step, std::min(total, finished + event.done), total, event.subject);
        };
        if (spec.numbering()) {
            NumberingVideoOptions o;
            o.seconds = spec.seconds;
            o.number_bound = spec.max_number;
            o.end_hold_seconds = spec.end_hold_seconds;
            o.include_intro = spec.include_intro;
            o.smooth_frames = spec.smooth_frames;
            o.number_scale = spec.number_scale;
            o.audit = &audit;
            o.encoder = first_encoder.get();
            paths.push_back(create_numbering_video(records, spec.label_key, spec.title, spec.description, spec.output,
                                                   inner, log, o));
            finished += numbering_units_for_spec(spec);
        } else {
            YearVideoOptions o;
            o.end_hold_seconds = year_hold;
            if (timing.include_intro) o.include_intro = *timing.include_intro;
            o.audit = &audit;
            o.encoder = first_encoder.get();
            paths.push_back(spec.map()
                                ? create_map_video(records, spec.title, spec.description, spec.output, inner, log, o)
                                : create_year_video(records, spec.label_key, spec.title, spec.description,
                                                    spec.output, inner, log, o));
            finished += year_units;
        }
        first_encoder.reset();  // used by the first video, or not meant for it
    }
    // The frames of the run were audited as they were written; the run's report shows what
    // they found (a caller that shares the audit over several selections writes it).
    if (!run_audit)
        if (auto audit_path = write_video_audit_report(audit, VideoAuditRun::production))
            log_line(log, "Video-Frame-Pruefbericht: " + audit_path->string());
    if (selection == "all") paths.push_back(create_video_gallery(records, keys, {}, log));
    report(progress, ProgressStep::video_done, total, total);
    return paths;
}

std::vector<VideoRecord> video_records_for_selection(const std::string& selection, const ProgressCallback& progress) {
    report(progress, ProgressStep::video_scan_start, 0, 0);
    const std::vector<std::string> keys = selected_video_keys(selection);
    std::optional<long long> bound;
    bool all_bounded = !keys.empty();
    std::set<std::string> label_keys;
    for (const auto& key : keys) {
        const VideoSpec spec = video_spec(key);
        label_keys.insert(spec.label_key);
        if (spec.numbering() && spec.max_number)
            bound = std::max(bound.value_or(0), *spec.max_number);
        else
            all_bounded = false;
    }
    if (!all_bounded) bound.reset();
    // A run that renders nothing needs no encoder; one that does must not start without it.
    if (selection != "gallery" && !find_program_on_path("ffmpeg")) throw Error("ffmpeg wurde nicht gefunden.");
    return minimal_video_records(progress, bound, label_keys);
}

std::vector<fs::path> create_selected_videos(const std::string& selection, const ProgressCallback& progress,
                                             const VideoLogCallback& log, VideoFrameAudit* run_audit) {
    // What the first frame needs once (the backdrop every frame is drawn over, the Earth,
    // the fonts) is made while the records are read, and the first encoder starts.
    ensure_video_gui();
    preload_video_pictures();
    Deferred<char> backdrop([] {
        space_background_base(VIDEO_WIDTH, VIDEO_HEIGHT);
        return char{};
    });
    Deferred<char> drawing([] {
        prepare_video_drawing();
        return char{};
    });
    std::unique_ptr<FFMpegVideoWriter> first_encoder = start_first_video_encoder(selection);
    const std::vector<VideoRecord> records = video_records_for_selection(selection, progress);
    backdrop.get();
    drawing.get();
    return create_selected_videos_for(records, selection, progress, log, {}, run_audit, std::move(first_encoder));
}

void create_all_videos(const ProgressCallback& progress, const VideoLogCallback& log) {
    create_selected_videos("all", progress, log);
}

void run_cli_video_selection(const std::string& selection, std::ostream& out, const ProgressCallback& print,
                             VideoFrameAudit* run_audit) {
    ensure_video_gui();
    VideoLogCallback log = [&out](const std::string& line) { out << line << "\n"; };
    const std::vector<fs::path> files = create_selected_videos(selection, print, log, run_audit);
    for (const auto& f : files) out << "Video-Datei: " << f.string() << "\n";
    out.flush();
}

}  // namespace corvane
