#include "corvane_gui/video/production.h"

#include <algorithm>
#include <ostream>
#include <set>

#include "corvane_core/executor.h"
#include "corvane_core/statistics.h"
#include "corvane_gui/video/frames.h"
#include "corvane_gui/video/gallery.h"
#include "corvane_gui/video/video_checks.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

void log_line(const VideoLogCallback& log, const std::string& line) {
    if (log) log(line);
}

// All-digit year texts by value.
bool digit_year_less(const std::string& a, const std::string& b) {
    auto strip = [](const std::string& s) {
        size_t i = 0;
        while (i + 1 < s.size() && s[i] == '0') ++i;
        return std::string_view(s).substr(i);
    };
    const std::string_view x = strip(a), y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size();
    return x < y;
}

std::vector<const VideoRecord*> year_ordered(const std::vector<VideoRecord>& records) {
    std::vector<const VideoRecord*> ordered;
    for (const auto& r : records)
        if (r.has_digit_year()) ordered.push_back(&r);
    std::stable_sort(ordered.begin(), ordered.end(), [](const VideoRecord* a, const VideoRecord* b) {
        if (a->year_label() != b->year_label() && a->year() != b->year()) {
            if (digit_year_less(a->year(), b->year())) return true;
            if (digit_year_less(b->year(), a->year())) return false;
        }
        return a->number() < b->number();
    });
    return ordered;
}

// What stays the same in every chart frame of one video; each frame then sets its
// footer and rotation.
ChartFrameInput video_frame_base(const std::string& title, const VideoCounts& counts, const FrameItems& items,
                                 int label_length, VideoColorCache& colors, const std::string& stamp,
                                 const VideoLabelDetails& details) {
    ChartFrameInput in;
    in.title = title;
    in.counts = &counts;
    in.items = &items;
    in.label_length = label_length;
    in.colors = &colors;
    in.generated_at = stamp;
    in.details = &details;
    return in;
}

// Runs the frames of one video and closes its writer in every case: finished, the file
// takes its name; failed, the encoder is closed and the error goes on.
template <typename Body>
fs::path encode_video(const fs::path& path, int fps, Body&& body) {
    FFMpegVideoWriter writer(path, fps);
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

int write_intro(FFMpegVideoWriter& writer, int fps, const std::string& title, const std::string& description,
                const std::string& generated_at) {
    const int f = std::max(1, fps);
    for (int i = 0; i < f; ++i)
        writer.write(render_intro_frame(title, description, static_cast<double>(i + 1) / f, generated_at));
    writer.write(render_intro_frame(title, description, 1.0, generated_at));
    for (int i = 1; i < 3 * f; ++i) writer.write_again();
    for (int i = 0; i < f; ++i)
        writer.write(render_intro_frame(title, description, 1.0 - static_cast<double>(i + 1) / f, generated_at));
    return 5 * f;
}

fs::path create_numbering_video(const std::vector<VideoRecord>& records, const std::string& label_key,
                                const std::string& title, const std::string& description,
                                const std::string& output_name, const ProgressCallback& progress,
                                const VideoLogCallback& log, const NumberingVideoOptions& options) {
    ensure_video_gui();
    const int fps = NUMBERING_VIDEO_FPS;
    const long long P = static_cast<long long>(fps) * std::max(1, options.seconds);
    const long long H = static_cast<long long>(fps) * std::max(0, options.end_hold_seconds);
    const long long T = P + H;
    const std::string stamp = generated_at_text();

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
    VideoColorCache colors;

    const long long highest = kept.back()->number();
    long long target = options.number_bound ? *options.number_bound : highest;
    target = std::max(1LL, std::min(target, highest));
    const long long advance = std::max(1LL, P - std::max(1, options.smooth_frames));
    const long long first = kept.front()->number();

    const fs::path path = video_dir() / output_name;
    return encode_video(path, fps, [&](FFMpegVideoWriter& writer) {
        if (options.include_intro) write_intro(writer, fps, title, description, stamp);
        VideoCounts counts, previous;
        VideoRankMotion motion;
        size_t cursor = 0;
        long long last_number = 0;
        FrameItems items;
        ChartFrameInput frame = video_frame_base(title, counts, items, label_length, colors, stamp, details);
        for (long long f = 1; f <= P; ++f) {
            throw_if_stopped();
            const long long limit =
                f >= advance ? target : numbering_frame_limit_from(first, target, f, advance, options.number_scale);
            while (cursor < kept.size() && kept[cursor]->number() <= limit) {
                count_record(counts, *kept[cursor], label_key);
                last_number = kept[cursor]->number();
                ++cursor;
            }
            if (f == P) {
                items = exact_video_histogram_items(counts);
                motion.set_exact_order(counts);
            } else {
                items = animated_video_histogram_items(counts, motion, options.smooth_frames);
            }
            const std::string footer = "Last number: " + std::to_string(last_number);
            frame.footer = footer;
            frame.rotation = static_cast<double>(f) / static_cast<double>(P);
            writer.write(render_video_frame(frame));
            if (options.audit) {
                options.audit->check(output_name, f, footer, counts, previous, 1.0, &items);
                previous = counts;
            }
            report(progress, ProgressStep::video_render, f, T, output_name);
            log_line(log, output_name + ": frame " + std::to_string(f) + ", last number " + std::to_string(last_number));
        }
        if (H > 0) {
            items = exact_video_histogram_items(counts);
            frame.footer = "Last number: " + std::to_string(last_number);
            frame.rotation = 1.0;
            writer.write(render_video_frame(frame));
            for (long long h = 1; h <= H; ++h) {
                throw_if_stopped();
                if (h > 1) writer.write_again();
                report(progress, ProgressStep::video_render, P + h, T, output_name);
                log_line(log, output_name + ": hold frame " + std::to_string(h) + "/" + std::to_string(H));
            }
        }
    });
}

fs::path create_year_video(const std::vector<VideoRecord>& records, const std::string& label_key,
                           const std::string& title, const std::string& description, const std::string& output_name,
                           const ProgressCallback& progress, const VideoLogCallback& log,
                           const YearVideoOptions& options) {
    ensure_video_gui();
    const std::vector<std::string> years = video_years(records);
    if (years.empty()) throw Error("Keine Entdeckungsjahre im Cache gefunden.");
    const int fps = YEAR_VIDEO_FPS;
    const long long data_frames = static_cast<long long>(YEAR_FRAMES_PER_STEP) * static_cast<long long>(years.size());
    const long long H = static_cast<long long>(fps) * std::max(0, options.end_hold_seconds);
    const long long T = data_frames + H;
    const std::string stamp = generated_at_text();
    const int label_length = max_label_length(records, label_key);
    const VideoLabelDetails details = video_label_details(label_key);
    VideoColorCache colors;
    const std::vector<const VideoRecord*> ordered = year_ordered(records);

    const fs::path path = video_dir() / output_name;
    return encode_video(path, fps, [&](FFMpegVideoWriter& writer) {
        if (options.include_intro) write_intro(writer, fps, title, description, stamp);
        VideoCounts counts, previous_year;
        VideoRankMotion motion;
        size_t cursor = 0;
        long long running = 0;
        FrameItems items;
        ChartFrameInput frame = video_frame_base(title, counts, items, label_length, colors, stamp, details);
        frame.previous = &previous_year;
        for (const std::string& year : years) {
            while (cursor < ordered.size() && !digit_year_less(year, ordered[cursor]->year())) {
                count_record(counts, *ordered[cursor], label_key);
                ++cursor;
            }
            const std::string footer = "Year: " + year;
            for (int sub = 1; sub <= YEAR_FRAMES_PER_STEP; ++sub) {
                throw_if_stopped();
                ++running;
                if (sub == YEAR_FRAMES_PER_STEP) {
                    items = exact_video_histogram_items(counts);
                    motion.set_exact_order(counts);
                } else {
                    items = animated_video_histogram_items(counts, motion, YEAR_FRAMES_PER_STEP);
                }
                frame.footer = footer;
                frame.rotation = static_cast<double>(running) / static_cast<double>(data_frames);
                writer.write(render_video_frame(frame));
                // Within a year the counts stand still while the rows glide, so only the
                // year's first frame is compared with the previous year's counts.
                if (options.audit)
                    options.audit->check(output_name, running, footer, counts, sub == 1 ? previous_year : counts, 1.0,
                                         &items);
                report(progress, ProgressStep::video_render, running, T, output_name);
                log_line(log, output_name + ": year " + year + ", frame " + std::to_string(sub) + "/" +
                                  std::to_string(YEAR_FRAMES_PER_STEP));
            }
            previous_year = counts;
        }
        for (long long h = 1; h <= H; ++h) {
            throw_if_stopped();
            writer.write_again();
            report(progress, ProgressStep::video_render, data_frames + h, T, output_name);
            log_line(log, output_name + ": hold frame " + std::to_string(h) + "/" + std::to_string(H));
        }
    });
}

std::pair<VideoCounts, std::string> final_counts_for_video(const std::vector<VideoRecord>& records,
                                                           const VideoSpec& spec) {
    VideoCounts counts;
    if (!spec.numbering()) {
        std::string latest;
        for (const VideoRecord* r : year_ordered(records)) {
            count_record(counts, *r, spec.label_key);
            latest = r->year();
        }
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

std::vector<fs::path> create_selected_videos_for(const std::vector<VideoRecord>& records,
                                                 const std::string& selection, const ProgressCallback& progress,
                                                 const VideoLogCallback& log, const VideoRunTiming& timing,
                                                 VideoFrameAudit* run_audit) {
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
            paths.push_back(create_numbering_video(records, spec.label_key, spec.title, spec.description, spec.output,
                                                   inner, log, o));
            finished += numbering_units_for_spec(spec);
        } else {
            YearVideoOptions o;
            o.end_hold_seconds = year_hold;
            if (timing.include_intro) o.include_intro = *timing.include_intro;
            o.audit = &audit;
            paths.push_back(create_year_video(records, spec.label_key, spec.title, spec.description, spec.output,
                                              inner, log, o));
            finished += year_units;
        }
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
    const std::vector<VideoRecord> records = video_records_for_selection(selection, progress);
    return create_selected_videos_for(records, selection, progress, log, {}, run_audit);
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
