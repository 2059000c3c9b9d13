// The compact per-object video records, label counting and the eleven video
// definitions. No Qt here: records and counts are plain values.
//
// Labels are interned: a VideoLabel points at one process-wide copy of the text, so a
// record holds five pointers and its number (48 bytes) instead of a heap string per
// field, counts are keyed by pointer, and copying counts or frame items copies no text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvane_core/common.h"

namespace corvane {

// ---- interned labels -------------------------------------------------------------------

// Points at the interned text; equal texts give the same pointer for the life of the process.
using VideoLabel = const std::string*;
VideoLabel intern_video_label(std::string_view text);
// The interned "Unknown".
VideoLabel unknown_video_label();

// Canonical discoverer names with their shares (summing to 1), interned as a whole.
using VideoCredits = std::vector<std::pair<VideoLabel, double>>;
const VideoCredits* intern_video_credits(const VideoCredits& credits);

// ---- the record ------------------------------------------------------------------------

class VideoRecord {
public:
    VideoRecord(long long number, VideoLabel year, VideoLabel station, VideoLabel station_code, VideoLabel discoverer,
                const VideoCredits* discoverers);
    // Interns the texts (for tests and small callers). Empty station, code or
    // discoverer become "Unknown".
    VideoRecord(long long number, std::string_view year, std::string_view station, std::string_view station_code,
                std::string_view discoverer, const std::vector<std::pair<std::string, double>>& discoverers = {});

    long long number() const { return number_; }
    const std::string& year() const { return *year_; }
    const std::string& station() const { return *station_; }
    const std::string& station_code() const { return *station_code_; }
    const std::string& discoverer() const { return *discoverer_; }
    const VideoCredits& discoverers() const { return *discoverers_; }

    VideoLabel year_label() const { return year_; }
    VideoLabel station_label() const { return station_; }
    VideoLabel station_code_label() const { return station_code_; }
    VideoLabel discoverer_label() const { return discoverer_; }
    // True when the year is all digits (only such years take part in year videos).
    bool has_digit_year() const;

private:
    long long number_;
    VideoLabel year_, station_, station_code_, discoverer_;
    const VideoCredits* discoverers_;
};

// ---- label keys and counts -------------------------------------------------------------

inline constexpr std::string_view LABEL_KEY_STATION = "station";
inline constexpr std::string_view LABEL_KEY_STATION_CODE = "station_code";
inline constexpr std::string_view LABEL_KEY_DISCOVERER = "discoverer";

// (label, weight) pairs a record contributes under a label key.
std::vector<std::pair<VideoLabel, double>> labels_for_record(const VideoRecord& record, std::string_view label_key);

// Label -> count in the order labels were first counted (the tie-break of every ranking).
class VideoCounts {
public:
    using Entry = std::pair<VideoLabel, double>;

    void add(VideoLabel label, double weight);
    // An empty label is counted as "Unknown".
    void add(std::string_view label, double weight);
    double value(VideoLabel label) const;
    double value(std::string_view label) const;
    bool contains(VideoLabel label) const { return slot_.count(label) != 0; }

    const std::vector<Entry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    double total() const;
    void clear();

private:
    std::vector<Entry> entries_;
    std::unordered_map<VideoLabel, uint32_t> slot_;
};

// Adds the record's weights under the label key.
void count_record(VideoCounts& counts, const VideoRecord& record, std::string_view label_key);

// Labels (in either map) whose values differ by more than 1e-07; a missing label is 0.
size_t changed_label_count(const VideoCounts& a, const VideoCounts& b);

// ---- reading the records ---------------------------------------------------------------

// Sorted by number. Label keys: any of station, station_code, discoverer; empty = all.
// Progress steps video_scan, then video_loaded. Throws on database errors.
std::vector<VideoRecord> minimal_video_records(const ProgressCallback& progress = {},
                                               std::optional<long long> max_number = std::nullopt,
                                               const std::set<std::string>& label_keys = {});

// Longest label length (code points, each capped at 38) over all records, at least 10.
int max_label_length(const std::vector<VideoRecord>& records, std::string_view label_key);

// station_code: code -> official station name of every station-list entry; else empty.
std::map<std::string, std::string> video_label_details(std::string_view label_key);

// ---- video definitions -----------------------------------------------------------------

inline constexpr int END_HOLD_SECONDS = 10;
inline constexpr int YEAR_VIDEO_FPS = 24;
inline constexpr int YEAR_FRAMES_PER_STEP = 24;
inline constexpr int NUMBERING_VIDEO_FPS = 24;

struct VideoSpec {
    std::string key;
    std::string kind;       // "numbering", "year" or "map" (the year walk over station codes)
    std::string label_key;  // station, station_code, discoverer
    std::string title;
    std::string description;  // three lines joined by '\n'
    std::string output;
    std::string summary;
    int smooth_frames = 10;
    std::string number_scale = "linear";
    std::optional<long long> max_number;
    int seconds = 60;
    int end_hold_seconds = END_HOLD_SECONDS;
    bool include_intro = true;
    bool test = false;

    bool numbering() const { return kind == "numbering"; }
    bool map() const { return kind == "map"; }
};

// The eleven video definitions in their fixed order (a fresh copy on every call).
std::vector<VideoSpec> video_specs();
// The video definition of a key; throws corvane::Error for an unknown key.
VideoSpec video_spec(std::string_view key);
// The values of --video: the check words, "all", "gallery" and every video key.
const std::vector<std::string>& cli_video_choices();
// "all", "gallery" and unknown words: the ten production keys; a key: that key alone.
std::vector<std::string> selected_video_keys(std::string_view selection);
// Progression plus end-hold frames of a numbering video at 24 frames per second.
long long numbering_units_for_spec(const VideoSpec& spec);

// "videos" in the data directory.
std::filesystem::path video_dir();

}  // namespace corvane
