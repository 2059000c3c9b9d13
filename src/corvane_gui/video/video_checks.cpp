/*
 * Takes the records of each production video through its check points with running counts, and
 * uses that walk for two outputs: PNG check frames and the data check's audit. For the frames, the
 * walk first collects self-contained jobs, which workers then draw and write in parallel; map
 * videos skip the walk and take their frames from MapVideoModel. The command-line entry runs the
 * requested words one after another and shares one audit among the production videos.
 */
#include "corvane_gui/video/video_checks.h"

#include "corvane_core/executor.h"
#include "corvane_core/json_io.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>

#include <QBuffer>
#include <QString>

#include <fmt/format.h>

#include "corvane_core/statistics.h"
#include "corvane_gui/video/frames.h"
#include "corvane_gui/video/map_video.h"
#include "corvane_gui/video/video_model.h"
#include "corvane_gui/video/production.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// A strict order even for texts of equal value: "987" sorts before "1024" because it is shorter,
// and "007" before "7" through the final plain comparison.
bool year_less(const std::string& a, const std::string& b) {
    // All-digit texts: by numeric value (length after leading zeros, then digits).
    auto strip = [](const std::string& s) {
        // Stops before the last character, so "000" becomes "0" and not an empty text.
        size_t i = 0;
        while (i + 1 < s.size() && s[i] == '0') ++i;
        // A view into the argument, which is why strip takes its text by reference: a copy would
        // be gone before the comparison.
        return std::string_view(s).substr(i);
    };
    std::string_view x = strip(a), y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size();
    if (x != y) return x < y;
    return a < b;
}

std::vector<VideoSpec> production_specs() {
    std::vector<VideoSpec> out;
    for (auto& s : video_specs())
        if (!s.test) out.push_back(std::move(s));
    return out;
}

// The progress total over all videos. Three numbering videos and two year videos with 100 years
// give 3 * 60 + 2 * 100 = 380.
long long all_units(const std::vector<VideoSpec>& specs, size_t years) {
    long long units = 0;
    for (const auto& s : specs) units += s.numbering() ? KEYFRAME_POINTS : static_cast<long long>(years);
    return units;
}

}  // namespace

fs::path keyframe_dir() { return video_dir() / "keyframes"; }

std::vector<std::string> video_years(const std::vector<VideoRecord>& records) {
    std::vector<VideoLabel> labels;
    {
        // Duplicates are removed on the labels first, so that a text is made once per distinct
        // label and not once per record.
        std::vector<VideoLabel> seen;
        for (const auto& r : records)
            if (r.has_digit_year()) seen.push_back(r.year_label());
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        labels = std::move(seen);
    }
    std::vector<std::string> years;
    for (VideoLabel l : labels) years.push_back(*l);
    // The sort above only brings equal labels together; the order by numeric value is made here.
    // Texts such as "7" and "007" both stay, since unique compares the exact text.
    std::sort(years.begin(), years.end(), year_less);
    years.erase(std::unique(years.begin(), years.end()), years.end());
    return years;
}

void for_each_check_point(const std::vector<VideoRecord>& records, const VideoSpec& spec,
                          const std::function<void(const VideoCheckPoint&)>& visit) {
    // One object that keeps growing during the walk. Each point carries a pointer to it, so a
    // visitor that needs the counts later must copy them or derive its values during the visit.
    VideoCounts counts;
    if (spec.numbering()) {
        if (records.empty()) return;
        // The last record has the highest number because the records are sorted; the target is at
        // least 1.
        const long long target = std::max(1LL, records.back().number());
        std::vector<long long> thresholds;
        for (int s = 1; s <= KEYFRAME_POINTS; ++s)
            thresholds.push_back(numbering_frame_limit(records, target, s, KEYFRAME_POINTS, spec.number_scale));
        size_t next = 0;
        for (const auto& r : records) {
            // Once all points are visited, the remaining records are not counted.
            if (next >= thresholds.size()) break;
            count_record(counts, r, spec.label_key);
            // A record that jumps over several limits yields a point for each, with the same
            // counts. With limits 10 and 20 and records 8 and 25, points 1 and 2 are both visited
            // at 25, and record 25 is already counted. The point number keeps their file names
            // apart.
            while (next < thresholds.size() && thresholds[next] <= r.number()) {
                VideoCheckPoint point;
                point.number = static_cast<int>(next + 1);
                point.footer = "Last number: " + std::to_string(r.number());
                point.file_name = fmt::format("frame_{:03d}_number_{}.png", point.number, r.number());
                point.counts = &counts;
                visit(point);
                ++next;
            }
        }
        return;
    }
    // Pointers into the caller's records avoid copying them for the sort.
    std::vector<const VideoRecord*> ordered;
    for (const auto& r : records)
        if (r.has_digit_year()) ordered.push_back(&r);
    // Equal labels skip the comparison of the year texts and go by number; records that tie in
    // both keep their input order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const VideoRecord* a, const VideoRecord* b) {
        if (a->year_label() != b->year_label()) return year_less(a->year(), b->year());
        return a->number() < b->number();
    });
    const std::vector<std::string> years = video_years(records);
    size_t cursor = 0;
    for (size_t i = 0; i < years.size(); ++i) {
        // The cursor only moves forward, so the counts are cumulative: with years 2001 and 2003,
        // the second point adds the 2003 records to those of 2001. This needs ordered and years to
        // be sorted by the same year_less.
        while (cursor < ordered.size() && !year_less(years[i], ordered[cursor]->year())) {
            count_record(counts, *ordered[cursor], spec.label_key);
            ++cursor;
        }
        VideoCheckPoint point;
        point.number = static_cast<int>(i + 1);
        point.footer = "Year: " + years[i];
        point.file_name = "year_" + years[i] + ".png";
        point.counts = &counts;
        visit(point);
    }
}

void save_png_atomic(const QImage& image, const fs::path& path) {
    // Encoded in memory, then written by the core's atomic writer: a full disk is named
    // with the system's reason (QSaveFile reports it as "Unknown error").
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Quality 50 (zlib's level 4 or so): half the time of the default level for about
    // 3 % larger files of these frames.
    if (!image.save(&buffer, "PNG", 50))
        throw Error("Pruefbild kann nicht geschrieben werden: " + path.string() + ": PNG-Kodierung fehlgeschlagen");
    // No fsync: check frames are made again by the next run, and there are thousands.
    write_file_atomic(path, std::string_view(png.constData(), static_cast<size_t>(png.size())), false);
}

fs::path create_video_keyframes_for(const std::vector<VideoRecord>& records, const ProgressCallback& progress) {
    // Comes before the workers start, so that the Qt application object is created on the calling
    // thread and not on one of them.
    ensure_video_gui();
    const fs::path root = keyframe_dir();
    fs::create_directories(root);
    // Taken once, so every frame of the run carries the same time.
    const std::string stamp = generated_at_text();
    const std::vector<VideoSpec> specs = production_specs();
    const size_t years = video_years(records).size();
    const long long total = all_units(specs, years);
    long long done = 0;
    // A check point as the walk over the records leaves it; drawn and written as PNG on
    // the workers, each with a drawer of its own, while the progress goes in order.
    struct Job {
        FrameItems items;
        std::string footer;
        double rotation = 0.0, scale = 1.0;
        fs::path file;
    };
    for (const auto& spec : specs) {
        const fs::path folder = root / spec.key;
        fs::create_directories(folder);
        if (spec.map()) {
            // One map frame per year, at the year's exact counts.
            const MapVideoModel model(records);
            // The written file is the real result; the char only gives ordered_parallel a value to
            // pass on. The workers share the model, which is const here.
            const std::function<char(size_t)> draw = [&](size_t i) {
                save_png_atomic(render_map_video_frame(model.frame(i), spec.title, stamp),
                                folder / ("year_" + model.year(i) + ".png"));
                return char{};
            };
            ordered_parallel<char>(model.year_count(), draw, [&](size_t, char&&) {
                ++done;
                report(progress, ProgressStep::keyframes, done, total, spec.key);
            });
            continue;
        }
        // Measured once over all records and not per point, so every frame of this video gets the
        // same label length.
        const int label_length = max_label_length(records, spec.label_key);
        const VideoLabelDetails details = video_label_details(spec.label_key);
        std::vector<Job> jobs;
        for_each_check_point(records, spec, [&](const VideoCheckPoint& point) {
            Job job;
            // Items and scale are worked out during the visit because the walk changes the counts
            // behind the pointer afterwards. The job keeps no pointer to them.
            job.items = exact_video_histogram_items(*point.counts);
            job.footer = point.footer;
            // Numbering videos run from 0 at point 1 through 0.5 at point 31 to 59/60 at point 60.
            // Year videos use the position in the whole run: done stands still while jobs are
            // collected, so jobs.size() is the index within this video. With done = 120, 5 jobs
            // and total = 300 the rotation is 125/300, about 0.417.
            job.rotation = spec.numbering()
                               ? static_cast<double>(point.number - 1) / KEYFRAME_POINTS
                               : (total > 0 ? static_cast<double>(done + static_cast<long long>(jobs.size())) /
                                                  static_cast<double>(total)
                                            : 0.0);
            job.scale = chart_value_scale(point.counts, job.items, nullptr);
            job.file = folder / point.file_name;
            jobs.push_back(std::move(job));
        });
        // Guards the list of idle drawers only. Drawing and writing happen outside the lock,
        // otherwise the workers would wait for one another.
        std::mutex m;
        std::vector<std::unique_ptr<ChartFrameDrawer>> drawers;  // idle
        const std::function<char(size_t)> draw = [&](size_t i) {
            std::unique_ptr<ChartFrameDrawer> drawer;
            {
                std::lock_guard lock(m);
                if (!drawers.empty()) {
                    drawer = std::move(drawers.back());
                    drawers.pop_back();
                }
            }
            // Made only when none is idle, so there are no more drawers than draws that ran at the
            // same time.
            if (!drawer) drawer = std::make_unique<ChartFrameDrawer>();
            const Job& job = jobs[i];
            ChartFrameInput in;
            in.title = spec.title;
            in.footer = job.footer;
            in.label_length = label_length;
            in.rotation = job.rotation;
            in.generated_at = stamp;
            // Plain pointers to the job's items and the shared details. Both stay unchanged while
            // the workers run, as jobs is complete before the first draw.
            in.items = &job.items;
            in.details = &details;
            in.value_scale = job.scale;
            save_png_atomic(drawer->draw(in), job.file);
            std::lock_guard lock(m);
            // Returned only after success; when drawing or writing throws, the unique_ptr destroys
            // the drawer.
            drawers.push_back(std::move(drawer));
            return char{};
        };
        // The callables refer to jobs, drawers and the mutex of this loop pass, so all work has to
        // be finished when this call returns.
        ordered_parallel<char>(jobs.size(), draw, [&](size_t, char&&) {
            ++done;
            report(progress, ProgressStep::keyframes, done, total, spec.key);
        });
    }
    return root;
}

fs::path create_video_keyframes(const ProgressCallback& progress) {
    const std::vector<VideoRecord> records = minimal_video_records(progress);
    return create_video_keyframes_for(records, progress);
}

std::optional<fs::path> create_video_data_check_report_for(const std::vector<VideoRecord>& records,
                                                           const ProgressCallback& progress) {
    const std::vector<VideoSpec> specs = production_specs();
    const long long total = all_units(specs, video_years(records).size());
    long long done = 0;
    // One audit collects the findings of all videos, so there is a single report at the end.
    VideoFrameAudit audit;
    for (const auto& spec : specs) {
        // Starts empty for each video, so its first point is compared with zero counts and not
        // with the end of the video before.
        VideoCounts previous;
        for_each_check_point(records, spec, [&](const VideoCheckPoint& point) {
            const FrameItems items = exact_video_histogram_items(*point.counts);
            audit.check(spec.output, point.number, point.footer, *point.counts, previous, 1.0, &items);
            // A real copy is needed: the walk updates the counts in place, and a kept pointer
            // would compare them with themselves.
            previous = *point.counts;
            ++done;
            report(progress, ProgressStep::video_data_check, done, total, spec.key);
        });
    }
    return write_video_audit_report(audit, VideoAuditRun::data_check);
}

std::optional<fs::path> create_video_data_check_report(const ProgressCallback& progress) {
    const std::vector<VideoRecord> records = minimal_video_records(progress);
    return create_video_data_check_report_for(records, progress);
}

// Works through the words in the given order. An unknown word throws only when its turn comes,
// after the output of the words before it has been made.
void run_cli_videos(const std::vector<std::string>& what, std::ostream& out, const ProgressCallback& print) {
    if (what.empty()) return;
    ensure_video_gui();
    // All production words of one command line are one run with one audit report.
    VideoFrameAudit production_audit;
    // Keeps the path of the latest report, so that it is printed once after the loop however many
    // selections wrote it.
    std::optional<fs::path> production_report;
    for (const auto& w : what) {
        if (w == "keyframes") {
            const fs::path folder = create_video_keyframes(print);
            out << "Video-Datei: " << folder.string() << "\n";
        } else if (w == "data-check") {
            if (auto report_path = create_video_data_check_report(print))
                out << "Video-Datei: " << report_path->string() << "\n";
            else
                out << "Video-Datencheck: keine Stillstandsbereiche gefunden.\n";
        } else if (std::find(cli_video_choices().begin(), cli_video_choices().end(), w) !=
                   cli_video_choices().end()) {
            run_cli_video_selection(w, out, print, &production_audit);
            // Written after every selection, so a later failure keeps the earlier findings.
            if (w != "gallery") production_report = write_video_audit_report(production_audit, VideoAuditRun::production);
        } else {
            throw Error("Unbekannte Videoausgabe: " + w);
        }
        // Shows the finished lines before the next word starts, which may run long or throw.
        out.flush();
    }
    if (production_report) out << "Video-Frame-Pruefbericht: " << production_report->string() << "\n";
    out.flush();
}

}  // namespace corvane
