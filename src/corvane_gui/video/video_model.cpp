/*
 * Computes what a video frame shows and checks that the picture keeps up with the data. Counts are
 * ranked into a top list, which becomes bars either at exact rows or gliding towards them through
 * motion state kept between frames. A separate curve decides how far the numbering has advanced at
 * a frame. The audit reduces a frame to a signature, compares it with the last one of the same
 * video and gathers unchanged pictures over changed counts into issues, which end up in an HTML
 * report.
 */
#include "corvane_gui/video/video_model.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "corvane_core/json_io.h"
#include "corvane_core/page_assets.h"
#include "corvane_core/html_page.h"
#include "corvane_core/settings.h"
#include "corvane_core/statistics.h"

namespace corvane {

// The curve 6p^5 - 15p^4 + 10p^3 has zero speed and acceleration at both ends, so a glide starts
// and stops without a jerk. An input of 0.25 gives about 0.104, and 0.5 gives 0.5.
double smoothstep(double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    return p * p * p * (p * (6 * p - 15) + 10);
}

// Equal values keep the order of entries(), so the ranking is unambiguous even though nth_element
// and sort are not stable: values 5, 9, 5 with a limit of 2 give the 9 and then the first 5.
std::vector<VideoCounts::Entry> top_video_entries(const VideoCounts& counts, size_t limit) {
    const auto& entries = counts.entries();
    std::vector<uint32_t> idx(entries.size());
    std::iota(idx.begin(), idx.end(), 0u);
    auto before = [&](uint32_t a, uint32_t b) {
        if (entries[a].second != entries[b].second) return entries[a].second > entries[b].second;
        return a < b;
    };
    const size_t n = std::min(limit, idx.size());
    if (n < idx.size()) {
        std::nth_element(idx.begin(), idx.begin() + static_cast<long>(n), idx.end(), before);
        idx.resize(n);
    }
    std::sort(idx.begin(), idx.end(), before);
    std::vector<VideoCounts::Entry> out;
    out.reserve(n);
    for (uint32_t i : idx) out.push_back(entries[i]);
    return out;
}

// Leaves the row maps alone, so a later animated frame still starts from the rows displayed last.
void VideoRankMotion::set_exact_order(const VideoCounts& counts) {
    order.clear();
    for (const auto& e : top_video_entries(counts)) order.push_back(e.first);
    swap_indices.clear();
    swap_step = 0;
}

FrameItems exact_video_histogram_items(const VideoCounts& counts) {
    FrameItems items;
    double row = 0;
    for (const auto& [label, value] : top_video_entries(counts)) items.push_back({label, row++, value});
    return items;
}

// Each call advances the animation by one step, so call it once per frame with the same motion
// object. With smooth_frames 4, a label going from row 3 to row 1 is shown at about 2.79, 2.0,
// 1.21 and 1. Items come in rank order, not in order of displayed row.
FrameItems animated_video_histogram_items(const VideoCounts& counts, VideoRankMotion& motion, int smooth_frames) {
    const std::vector<VideoCounts::Entry> target = top_video_entries(counts);
    if (target.empty()) {
        motion.order.clear();
        motion.swap_indices.clear();
        motion.swap_step = 0;
        motion.row_positions.clear();
        motion.row_starts.clear();
        motion.row_targets.clear();
        motion.row_steps.clear();
        return {};
    }
    auto in_target = [&](VideoLabel label) {
        return std::any_of(target.begin(), target.end(), [&](const auto& e) { return e.first == label; });
    };
    // A label that left the top list is forgotten; if it returns, it appears directly at its row
    // without gliding.
    auto prune = [&](auto& map) {
        for (auto it = map.begin(); it != map.end();) it = in_target(it->first) ? std::next(it) : map.erase(it);
    };
    prune(motion.row_positions);
    prune(motion.row_starts);
    prune(motion.row_targets);
    prune(motion.row_steps);

    motion.order.clear();
    for (const auto& e : target) motion.order.push_back(e.first);
    motion.swap_indices.clear();
    motion.swap_step = 0;
    const int frames = std::max(1, smooth_frames);

    FrameItems items;
    items.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        const VideoLabel label = target[i].first;
        const double goal = static_cast<double>(i);
        auto pos = motion.row_positions.find(label);
        const double current = pos == motion.row_positions.end() ? goal : pos->second;
        auto tgt = motion.row_targets.find(label);
        // A new goal restarts the glide from the row shown last, even in the middle of an earlier
        // glide, so the bar does not jump.
        if (tgt == motion.row_targets.end() || std::fabs(tgt->second - goal) > 0.001) {
            motion.row_starts[label] = current;
            motion.row_targets[label] = goal;
            motion.row_steps[label] = 0;
        }
        const int step = std::min(frames, motion.row_steps[label] + 1);
        const double progress = smoothstep(static_cast<double>(step) / frames);
        auto st = motion.row_starts.find(label);
        const double start = st == motion.row_starts.end() ? current : st->second;
        double displayed = start + (goal - start) * progress;
        // Snapping makes a glide end on an exact whole row, and the test below then lists only
        // labels still on their way.
        if (step >= frames || std::fabs(displayed - goal) <= 0.02) displayed = goal;
        motion.row_positions[label] = displayed;
        motion.row_steps[label] = step;
        if (std::fabs(displayed - goal) > 0.02) motion.swap_indices.push_back(static_cast<int>(i));
        items.push_back({label, displayed, target[i].second});
    }
    return items;
}

// Gives the highest number to show at a frame. From advance_frames on it is exactly target; before
// that it does not fall below the first number.
long long numbering_frame_limit_from(std::optional<long long> first_number, long long target, long long frame,
                                     long long advance_frames, std::string_view scale) {
    if (!first_number) return std::max(1LL, target);
    if (frame >= advance_frames) return target;
    // An advance_frames of zero or less gets here only with a negative frame; the floor of 1 keeps
    // the divisions defined.
    const long long advance = std::max(1LL, advance_frames);
    const double p = std::clamp(static_cast<double>(frame) / static_cast<double>(advance), 0.0, 1.0);
    const long long first = *first_number;
    if (scale == "log") {
        // Slow start, fast end, spread over the span from first to target. With first 1, target
        // 1000 and half the frames gone, the factor is about 0.076 and the limit 1 + 76 = 77; the
        // linear scale gives 500.
        const double factor = (std::exp(5 * p) - 1) / (std::exp(5.0) - 1);
        const long long limit =
            first + static_cast<long long>(std::ceil(static_cast<double>(target - first) * factor));
        return std::max(first, limit);
    }
    // frame x target / advance, rounded up, in integers.
    const long long num = frame * target;
    // Division truncates toward zero, so only a positive remainder needs the extra 1: target 1000
    // over 300 frames gives 4 at frame 1. This scale counts from 0, so a first number of 500 holds
    // the limit at 500 until half the frames have passed.
    long long limit = num / advance;
    if (num % advance != 0 && num > 0) ++limit;
    return std::max(first, limit);
}

long long numbering_frame_limit(const std::vector<VideoRecord>& records, long long target, long long frame,
                                long long advance_frames, std::string_view scale) {
    std::optional<long long> first;
    if (!records.empty()) first = records.front().number();
    return numbering_frame_limit_from(first, target, frame, advance_frames, scale);
}

namespace {

long long round_half_even(double v) {
    // The default floating-point environment rounds to nearest, halves to even.
    return static_cast<long long>(std::nearbyint(v));
}

// The cells must keep the order of the columns array in video_audit_report_html.
std::string issue_table_row(const VideoAuditIssue& issue) {
    std::string row = "<tr>";
    auto cell = [&](const std::string& text) { row += "<td>" + html_escape(text) + "</td>"; };
    cell(issue.video);
    cell(std::to_string(issue.start_frame) + "-" + std::to_string(issue.end_frame));
    cell(std::to_string(issue.frame_count));
    cell(issue.previous_label);
    cell(issue.first_label + " bis " + issue.last_label);
    cell(python_float_text(issue.total_before) + " -> " + python_float_text(issue.total_after));
    cell(std::to_string(issue.max_changed_labels));
    cell(issue.top_text);
    row += "</tr>\n";
    return row;
}

constexpr const char* AUDIT_STYLE = R"(body{margin:24px;color:#111827}
header{display:flex;justify-content:space-between;align-items:flex-start;gap:20px}
h1{font-size:26px;margin:0 0 8px 0}
.meta{text-align:right;font-size:13px;line-height:1.4}
table{border-collapse:collapse;width:100%;font-size:13px}
th,td{border:1px solid #b9c0cc;padding:6px 8px}
th{position:sticky;top:0;background:#e8eef7}
tbody tr:nth-child(even){background:#f7f9fc}
)";

}  // namespace

FrameSignature video_frame_signature(const VideoCounts& counts, const VideoCounts& /*previous*/, double /*progress*/,
                                     const FrameItems* items) {
    FrameItems exact;
    if (!items) {
        exact = exact_video_histogram_items(counts);
        items = &exact;
    }
    FrameSignature sig;
    sig.reserve(items->size());
    for (const auto& item : *items)
        sig.emplace_back(*item.label, round_half_even(item.row * 1000), round_half_even(item.value * 1000));
    return sig;
}

std::string video_top_text(const FrameSignature& signature, size_t limit) {
    std::string out;
    for (size_t i = 0; i < signature.size() && i < limit; ++i) {
        if (i) out += "; ";
        out += std::get<0>(signature[i]) + ": " +
               format_count_value(static_cast<double>(std::get<2>(signature[i])) / 1000.0);
    }
    return out;
}

// A frame stalls when its signature equals the last one of the same video although the counts
// differ from previous. The first frame of a video cannot stall. If frames 10 to 12 look like
// frame 9 while the counts move on, one issue covers 10-12 with frame_count 3 and the footer of
// frame 9 as previous_label.
bool VideoFrameAudit::check(const std::string& video, long long frame, const std::string& footer,
                            const VideoCounts& counts, const VideoCounts& previous, double progress,
                            const FrameItems* items) {
    FrameSignature sig = video_frame_signature(counts, previous, progress, items);
    const double total_before = previous.total();
    const double total_after = counts.total();
    const size_t changed = changed_label_count(previous, counts);
    // Any difference at all (a missing label equals zero).
    bool differ = false;
    for (const auto& [label, value] : counts.entries())
        if (value != previous.value(label)) { differ = true; break; }
    // Labels still in counts were compared above, so only vanished ones are left; one that was
    // zero makes no difference.
    if (!differ)
        for (const auto& [label, value] : previous.entries())
            if (!counts.contains(label) && value != 0.0) { differ = true; break; }

    bool stall = false;
    auto last = last_by_video.find(video);
    if (last != last_by_video.end() && last->second.signature == sig && differ) {
        stall = true;
        // Only the directly following frame number extends an issue; after a gap a new one starts.
        // total_before stays that of the first stalled frame while total_after moves along.
        auto active = active_by_video.find(video);
        if (active != active_by_video.end() && issues[active->second].signature == sig &&
            issues[active->second].end_frame == frame - 1) {
            VideoAuditIssue& issue = issues[active->second];
            issue.end_frame = frame;
            issue.last_label = footer;
            issue.frame_count += 1;
            issue.max_changed_labels = std::max<long long>(issue.max_changed_labels, static_cast<long long>(changed));
            issue.total_after = total_after;
        } else {
            VideoAuditIssue issue;
            issue.video = video;
            issue.start_frame = issue.end_frame = frame;
            issue.frame_count = 1;
            issue.first_label = issue.last_label = footer;
            issue.previous_label = last->second.footer;
            issue.total_before = total_before;
            issue.total_after = total_after;
            issue.max_changed_labels = static_cast<long long>(changed);
            issue.signature = sig;
            issue.top_text = video_top_text(sig, 8);
            issues.push_back(std::move(issue));
            // An index stays valid when push_back moves the issues; a pointer would not.
            active_by_video[video] = issues.size() - 1;
        }
    } else if (last != last_by_video.end() && last->second.signature != sig) {
        active_by_video.erase(video);
    }
    // Stored for stalled frames too, so the next call compares with its direct predecessor. sig is
    // moved from here and must not be read afterwards.
    last_by_video[video] = LastFrame{std::move(sig), footer, frame};
    return stall;
}

// Follows Python's way of showing that a number is a float: 3 becomes 3.0, while 0.5 and 1e+20
// already hold a point or an exponent and stay.
std::string python_float_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::string video_audit_report_html(const VideoFrameAudit& audit, VideoAuditRun run) {
    std::string h;
    // The page lives in the videos folder, beside the data directory's icon folder.
    append_page_head(h, PageHead{.title = "Corvane Suche - Video-Frame-Pruefbericht", .assets = "../assets/",
                                 .style = AUDIT_STYLE});
    h += "<header>\n<div>\n<h1>Video-Frame-Pruefbericht</h1>\n";
    h += "<p>Dieser Bericht markiert Datenframes, deren sichtbare Histogramm-Signatur gegenueber dem vorherigen "
         "Datenframe unveraendert blieb, obwohl sich die zugrunde liegenden Zaehler geaendert haben. Nicht "
         "verglichen werden Intro, Schluss-Hold, Jahr/Last-number-Text und der bewegte Hintergrund.</p>\n";
    h += "</div>\n";
    append_page_meta(h);
    h += "</header>\n";
    // The page covers every video the run checked: those with findings first.
    std::vector<std::string> videos;
    auto note_video = [&](const std::string& name) {
        if (std::find(videos.begin(), videos.end(), name) == videos.end()) videos.push_back(name);
    };
    for (const auto& issue : audit.issues) note_video(issue.video);
    for (const auto& [name, frame] : audit.last_by_video) note_video(name);
    h += std::string("<p class=\"run\">Lauf: ") + (run == VideoAuditRun::production ? "Videoproduktion" : "Datencheck");
    if (!videos.empty()) {
        std::string list;
        for (const auto& name : videos) list += (list.empty() ? "" : ", ") + name;
        h += "; gepruefte Videos: " + html_escape(list);
    }
    h += "</p>\n";
    h += "<table id=\"audit\">";
    // Frame ranges and totals sort by their leading number.
    constexpr SortColumn columns[] = {{"Video"},
                                      {"Frames", SortRule::number},
                                      {"Anzahl", SortRule::number},
                                      {"Vorher"},
                                      {"Unveraendert bei"},
                                      {"Gesamtzaehler", SortRule::number},
                                      {"geaenderte Labels", SortRule::number},
                                      {"sichtbare Top-Werte"}};
    append_sortable_head(h, columns);
    h += "<tbody>\n";
    for (const auto& issue : audit.issues) h += issue_table_row(issue);
    h += "</tbody>\n</table>\n";
    append_page_end(h);
    return h;
}

// Each kind of run has its own file, so a data check neither overwrites nor deletes a production
// report.
std::filesystem::path video_audit_report_path(VideoAuditRun run) {
    return video_dir() /
           (run == VideoAuditRun::production ? "video_frame_audit_production.html" : "video_frame_audit.html");
}

std::optional<std::filesystem::path> write_video_audit_report(const VideoFrameAudit& audit, VideoAuditRun run) {
    const std::filesystem::path path = video_audit_report_path(run);
    // Without issues, a report left by an earlier run is removed so it cannot pass for a current
    // one. A file that does not exist is no error for remove; a real failure throws.
    if (audit.issues.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) throw Error("Veralteter Pruefbericht kann nicht entfernt werden: " + path.string() + ": " + ec.message());
        return std::nullopt;
    }
    std::filesystem::create_directories(path.parent_path());
    ensure_page_assets(path.parent_path().parent_path());  // the page refers to "../assets"
    write_file_atomic(path, video_audit_report_html(audit, run));
    return path;
}

}  // namespace corvane
