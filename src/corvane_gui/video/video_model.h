// The bar-race animation model: frame items, exact and gliding ranks, the
// numbering progression, frame signatures and the frame audit with its report page.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "corvane_gui/video/video_records.h"

namespace corvane {

inline constexpr size_t VIDEO_TOP_N = 15;

// One bar of a frame: label, row position (0 = top, fractional while gliding), value.
struct FrameItem {
    VideoLabel label;
    double row;
    double value;
    const std::string& text() const { return *label; }
};
using FrameItems = std::vector<FrameItem>;

// Quintic ease p^3 (p (6p - 15) + 10) of the progress clamped to [0, 1].
double smoothstep(double progress);

// The 15 largest values, descending; equal values keep their first-counted order.
std::vector<VideoCounts::Entry> top_video_entries(const VideoCounts& counts, size_t limit = VIDEO_TOP_N);

// Rank animation of one video.
struct VideoRankMotion {
    std::vector<VideoLabel> order;
    std::vector<int> swap_indices;
    int swap_step = 0;
    std::unordered_map<VideoLabel, double> row_positions;
    std::unordered_map<VideoLabel, double> row_starts;
    std::unordered_map<VideoLabel, double> row_targets;
    std::unordered_map<VideoLabel, int> row_steps;

    // What the producers do on a frame that shows exact items: order = exact top 15,
    // swap indices cleared, the row maps untouched.
    void set_exact_order(const VideoCounts& counts);
};

FrameItems exact_video_histogram_items(const VideoCounts& counts);
FrameItems animated_video_histogram_items(const VideoCounts& counts, VideoRankMotion& motion, int smooth_frames = 6);

// Highest minor-planet number counted in a frame of a numbering video. `records` sorted
// by number; scale "linear" or "log".
long long numbering_frame_limit(const std::vector<VideoRecord>& records, long long target, long long frame,
                                long long advance_frames, std::string_view scale = "linear");
// The same with the smallest record number given (none: no records).
long long numbering_frame_limit_from(std::optional<long long> first_number, long long target, long long frame,
                                     long long advance_frames, std::string_view scale);

// (label, row x 1000, value x 1000), both rounded half to even.
using FrameSignature = std::vector<std::tuple<std::string, long long, long long>>;
// Signature of the items; without items, of the exact items of the counts.
FrameSignature video_frame_signature(const VideoCounts& counts, const VideoCounts& previous, double progress,
                                     const FrameItems* items = nullptr);
std::string video_top_text(const FrameSignature& signature, size_t limit = 8);

struct VideoAuditIssue {
    std::string video;
    long long start_frame = 0, end_frame = 0, frame_count = 0;
    std::string first_label, last_label, previous_label;
    double total_before = 0, total_after = 0;
    long long max_changed_labels = 0;
    FrameSignature signature;
    std::string top_text;
};

class VideoFrameAudit {
public:
    struct LastFrame {
        FrameSignature signature;
        std::string footer;
        long long frame = 0;
    };
    std::map<std::string, LastFrame> last_by_video;
    std::map<std::string, size_t> active_by_video;  // index into issues
    std::vector<VideoAuditIssue> issues;

    // True when this frame is a stall: same signature as the video's last checked frame
    // although the counts changed.
    bool check(const std::string& video, long long frame, const std::string& footer, const VideoCounts& counts,
               const VideoCounts& previous, double progress, const FrameItems* items);
};

// Float in shortest round-trip form with ".0" for whole numbers (1234.0).
std::string python_float_text(double value);

// The data check and the production runs keep their reports apart, so neither kind of
// run hides or replaces what the other found.
enum class VideoAuditRun { data_check, production };

// "video_frame_audit.html" (data check) or "video_frame_audit_production.html" in the
// video directory.
std::filesystem::path video_audit_report_path(VideoAuditRun run);
// The run's report, or none when the audit found no issue; then an older report of the
// same kind of run is removed, since it would show stalls this run did not find.
std::optional<std::filesystem::path> write_video_audit_report(const VideoFrameAudit& audit,
                                                              VideoAuditRun run = VideoAuditRun::data_check);
std::string video_audit_report_html(const VideoFrameAudit& audit, VideoAuditRun run = VideoAuditRun::data_check);

}  // namespace corvane
