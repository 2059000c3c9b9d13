/*
 * Turns catalogue rows into compact records whose texts are pointers into process-wide pools,
 * counts those labels, and defines the videos drawn from them. minimal_video_records splits the
 * number span into ranges, scan_range resolves names, codes and credits for each range through its
 * own caches, and the joined list comes back sorted by number. Callers then feed records to
 * count_record, which adds up weights in a VideoCounts keyed by label pointer. The two pools are
 * the shared state, each behind its own mutex. Pointer comparison works because each label goes
 * through intern_video_label first.
 */
#include "corvane_gui/video/video_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "corvane_core/executor.h"
#include "corvane_core/paths.h"
#include "corvane_core/records_table.h"
#include "corvane_core/search_db.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"
#include "corvane_gui/curation/curation.h"

namespace corvane {

namespace {

// Transparent hash: together with std::equal_to<> it lets a pool keyed by std::string be searched
// with a string_view, so a lookup that hits builds no temporary string.
struct ViewHash {
    using is_transparent = void;
    // The standard guarantees that a std::string and a string_view of equal text hash alike, so
    // stored keys and looked-up views meet in the same bucket.
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Node-based: element addresses stay valid for the life of the process.
std::mutex label_mutex;
// Callers hold label_mutex while they use the returned pool. Nothing is erased from it, which is
// what keeps handed-out labels valid.
std::unordered_set<std::string, ViewHash, std::equal_to<>>& label_pool() {
    // Allocated once and not deleted, so labels held by other static objects still point at live
    // text while the process shuts down.
    static auto* pool = new std::unordered_set<std::string, ViewHash, std::equal_to<>>();
    return *pool;
}

// Hashes the label addresses, not their characters; that suffices because labels are interned. The
// result depends on order, as does vector equality: (A, 0.5), (B, 0.5) and (B, 0.5), (A, 0.5) are
// two separate pool entries.
struct CreditsHash {
    size_t operator()(const VideoCredits& c) const noexcept {
        // Starting from the size gives the empty list the hash 0 and mixes the length into the
        // others.
        size_t h = c.size();
        for (const auto& [label, share] : c) {
            h ^= std::hash<const void*>{}(label) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
            h ^= std::hash<double>{}(share) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        }
        return h;
    }
};
std::mutex credits_mutex;
// Same scheme as label_pool, under credits_mutex: a set that only grows and is not destroyed at
// exit, so a VideoRecord can keep a bare pointer to its credits.
std::unordered_set<VideoCredits, CreditsHash>& credits_pool() {
    static auto* pool = new std::unordered_set<VideoCredits, CreditsHash>();
    return *pool;
}

VideoLabel label_or_unknown(std::string_view text) {
    return text.empty() ? unknown_video_label() : intern_video_label(text);
}

// The shared empty list, looked up once and then returned without taking credits_mutex. The record
// constructor uses it for null credits, so discoverers() can be dereferenced without a check.
const VideoCredits* empty_credits() {
    static const VideoCredits* empty = intern_video_credits({});
    return empty;
}

// Accepts a text only if the whole of it is a number: "433" gives 433, while "433a", " 433", an
// empty text and a value too large for long long give 0. Such rows therefore stay in the records
// with number 0 and sort ahead of the positive numbers.
long long parse_plain_integer(std::string_view text) {
    long long v = 0;
    if (text.empty()) return 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it can't use and still reports success, so the end
    // pointer has to be checked as well as the error code.
    if (ec != std::errc() || p != text.data() + text.size()) return 0;
    return v;
}

// The text key is turned into an enum so that the functions below can switch on it;
// max_label_length does this once before its loop instead of comparing strings per record. An
// unrecognised key becomes other, which counts as "Unknown" rather than failing.
enum class Key { station, station_code, discoverer, other };
Key key_of(std::string_view k) {
    if (k == LABEL_KEY_STATION) return Key::station;
    if (k == LABEL_KEY_STATION_CODE) return Key::station_code;
    if (k == LABEL_KEY_DISCOVERER) return Key::discoverer;
    return Key::other;
}

}  // namespace

// The lock covers only the search and the insertion. The returned string can be read without it,
// since pooled strings are neither changed nor removed.
VideoLabel intern_video_label(std::string_view text) {
    std::lock_guard lock(label_mutex);
    auto& pool = label_pool();
    auto it = pool.find(text);
    // Searching first means a new string is allocated only when the text is not yet pooled.
    if (it == pool.end()) it = pool.emplace(text).first;
    return &*it;
}

// The static keeps the pointer after the first call, so later calls neither hash the text nor take
// label_mutex.
VideoLabel unknown_video_label() {
    static VideoLabel unknown = intern_video_label(UNKNOWN_LABEL);
    return unknown;
}

// Two lists share one copy only if they hold the same label pointers and exactly equal shares in
// the same order. The names must already be interned, because equal text at another address would
// count as different.
const VideoCredits* intern_video_credits(const VideoCredits& credits) {
    std::lock_guard lock(credits_mutex);
    auto& pool = credits_pool();
    auto it = pool.find(credits);
    if (it == pool.end()) it = pool.insert(credits).first;
    return &*it;
}

// ---- record ----------------------------------------------------------------------------

VideoRecord::VideoRecord(long long number, VideoLabel year, VideoLabel station, VideoLabel station_code,
                         VideoLabel discoverer, const VideoCredits* discoverers)
    : number_(number),
      year_(year ? year : intern_video_label("")),
      station_(station ? station : unknown_video_label()),
      station_code_(station_code ? station_code : unknown_video_label()),
      discoverer_(discoverer ? discoverer : unknown_video_label()),
      discoverers_(discoverers ? discoverers : empty_credits()) {}

// Delegates with null credits first, so the record briefly points at the shared empty list, then
// replaces that pointer. The year is interned as it stands: an empty year stays empty and does not
// become "Unknown".
VideoRecord::VideoRecord(long long number, std::string_view year, std::string_view station,
                         std::string_view station_code, std::string_view discoverer,
                         const std::vector<std::pair<std::string, double>>& discoverers)
    : VideoRecord(number, intern_video_label(year), label_or_unknown(station), label_or_unknown(station_code),
                  label_or_unknown(discoverer), nullptr) {
    VideoCredits credits;
    for (const auto& [name, share] : discoverers) credits.emplace_back(label_or_unknown(name), share);
    // An empty input list ends at the same pooled object as empty_credits, because both have equal
    // content.
    discoverers_ = intern_video_credits(credits);
}

bool VideoRecord::has_digit_year() const {
    // Needed because all_of is true for an empty range, which would let a record without a year
    // pass as having one.
    if (year_->empty()) return false;
    return std::all_of(year_->begin(), year_->end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- labels and counts -----------------------------------------------------------------

std::vector<std::pair<VideoLabel, double>> labels_for_record(const VideoRecord& record, std::string_view label_key) {
    // The empty checks matter for records built from pointers: that constructor replaces null
    // labels only, so an interned empty text can still arrive here.
    switch (key_of(label_key)) {
    case Key::station:
        return {{record.station().empty() ? unknown_video_label() : record.station_label(), 1.0}};
    case Key::station_code:
        return {{record.station_code().empty() ? unknown_video_label() : record.station_code_label(), 1.0}};
    case Key::discoverer:
        // Without credits the whole object goes to "Unknown" with weight 1, so it still counts as
        // one discovery.
        if (record.discoverers().empty()) return {{unknown_video_label(), 1.0}};
        return record.discoverers();
    case Key::other:
        break;
    }
    return {{unknown_video_label(), 1.0}};
}

// Keeps one entry per label, in first-counted order, with slot_ giving its position. Adding A 1, B
// 0.5, A 0.5 leaves A 1.5 ahead of B 0.5. The label must be interned, or the same text at another
// address would get a second entry.
void VideoCounts::add(VideoLabel label, double weight) {
    if (!label || label->empty()) label = unknown_video_label();
    // The index is taken before the append, so it is the position the new entry is about to get.
    // An index stays right when entries_ reallocates, where a pointer would not.
    auto [it, inserted] = slot_.try_emplace(label, static_cast<uint32_t>(entries_.size()));
    if (inserted) entries_.emplace_back(label, weight);
    else entries_[it->second].second += weight;
}

void VideoCounts::add(std::string_view label, double weight) { add(label_or_unknown(label), weight); }

// Looking up a missing label gives 0 and adds no entry, so reading can't disturb the first-counted
// order.
double VideoCounts::value(VideoLabel label) const {
    auto it = slot_.find(label);
    return it == slot_.end() ? 0.0 : entries_[it->second].second;
}

// The text has to be interned because slot_ is keyed by address. A text not seen before gives 0
// but remains in the label pool.
double VideoCounts::value(std::string_view label) const { return value(intern_video_label(label)); }

double VideoCounts::total() const {
    double sum = 0;
    for (const auto& e : entries_) sum += e.second;
    return sum;
}

// Both containers must be emptied together: a slot left behind would index past the end of the new
// entries_.
void VideoCounts::clear() {
    entries_.clear();
    slot_.clear();
}

// Gives the same weights as labels_for_record but adds them directly, without building a vector
// per record. Empty labels are turned into "Unknown" inside VideoCounts::add.
void count_record(VideoCounts& counts, const VideoRecord& record, std::string_view label_key) {
    switch (key_of(label_key)) {
    case Key::station:
        counts.add(record.station_label(), 1.0);
        return;
    case Key::station_code:
        counts.add(record.station_code_label(), 1.0);
        return;
    case Key::discoverer:
        if (record.discoverers().empty()) counts.add(unknown_video_label(), 1.0);
        // Runs zero times when the credits are empty, so the "Unknown" added just before is the
        // only weight in that case.
        for (const auto& [label, share] : record.discoverers()) counts.add(label, share);
        return;
    case Key::other:
        counts.add(unknown_video_label(), 1.0);
        return;
    }
}

// The tolerance hides rounding noise from summed shares such as thirds. With a = X 1, Y 2 and b =
// X 1, Y 3, Z 1 the result is 2: Y differs and Z is new.
size_t changed_label_count(const VideoCounts& a, const VideoCounts& b) {
    size_t changed = 0;
    for (const auto& [label, value] : a.entries())
        if (std::fabs(value - b.value(label)) > 1e-07) ++changed;
    // Labels found in both maps were compared in the first loop; this one takes only those missing
    // from a, so no label is counted twice.
    for (const auto& [label, value] : b.entries())
        if (!a.contains(label) && std::fabs(value) > 1e-07) ++changed;
    return changed;
}

// ---- reading ---------------------------------------------------------------------------

namespace {

// What one range of the source rows needs: the station-code entries (when codes are
// wanted) and the rules chosen for the call.
struct ScanSetup {
    bool need_codes = false, need_credits = false;
    bool bounded = false;  // a number bound: only explicit station mappings
    // Both pointers refer to locals of minimal_video_records and stay null unless need_codes is
    // set. The ranges only read through them.
    const StationEntries* entries = nullptr;
    const StationTokenIndex* index = nullptr;
};

// The records of one number range, with this range's caches: per raw station text, per
// (discoverer, station) pair and per discoverer text. Keys are interned raw texts, so a
// lookup hashes a pointer.
std::vector<VideoRecord> scan_range(const ScanSetup& setup, long long first, long long last) {
    std::vector<VideoRecord> records;
    std::unordered_map<VideoLabel, VideoLabel> station_cache;
    std::unordered_map<VideoLabel, std::unordered_map<VideoLabel, VideoLabel>> code_cache;
    std::unordered_map<VideoLabel, const VideoCredits*> credits_cache;
    // Raw text -> interned raw text, without taking the interner's lock per row.
    std::unordered_map<std::string, VideoLabel, ViewHash, std::equal_to<>> raw_texts;
    // Gives each distinct text one label that then serves as key in the caches below. Only the
    // first sight of a text in this range goes through intern_video_label and its mutex.
    auto raw = [&](std::string_view text) {
        auto it = raw_texts.find(text);
        if (it == raw_texts.end()) it = raw_texts.emplace(std::string(text), intern_video_label(text)).first;
        return it->second;
    };
    const VideoLabel unknown = unknown_video_label();

    iter_video_source_records_between(first, last, [&](const CatalogueRecord& r) {
        const long long number = parse_plain_integer(r.minor_planet_number);
        const VideoLabel year = raw(r.discovery_year);

        const VideoLabel station_raw = raw(r.station_name);
        auto sit = station_cache.find(station_raw);
        if (sit == station_cache.end()) {
            // A bounded read asks only for an explicit mapping and otherwise keeps the source name
            // with its spaces normalised; an unbounded read uses the canonical name. In both cases
            // a name that ends up empty becomes "Unknown".
            std::string name = setup.bounded ? override_target_for_value(FIELD_STATION_NAME, r.station_name)
                                             : canonical_value(FIELD_STATION_NAME, r.station_name);
            if (setup.bounded && name.empty()) name = normalize_spaces(r.station_name);
            sit = station_cache.emplace(station_raw, name.empty() ? unknown : intern_video_label(name)).first;
        }

        const VideoLabel discoverer_raw = raw(r.discoverer);
        // This field keeps the source text of the discoverer; the separate names and their shares
        // are held in the credits.
        const VideoLabel discoverer = r.discoverer.empty() ? unknown : discoverer_raw;

        // Stays "Unknown" when codes were not requested, so a caller that counts by station code
        // has to include that key in label_keys.
        VideoLabel code = unknown;
        if (setup.need_codes) {
            // Two levels, because the code depends on the discoverer text and the station text
            // together: the same station name can lead to another code under another discoverer.
            auto& by_station = code_cache[discoverer_raw];
            auto cit = by_station.find(station_raw);
            if (cit == by_station.end()) {
                // Works from the source texts, not from the resolved station name, so the cache
                // must be keyed by the raw labels too.
                std::string c = station_code_for_texts(r.discoverer, r.station_name, *setup.entries, *setup.index);
                cit = by_station.emplace(station_raw, c.empty() ? unknown : intern_video_label(c)).first;
            }
            code = cit->second;
        }

        // Left null when credits were not requested; the record then gets the empty list and
        // counts as "Unknown" under the discoverer key.
        const VideoCredits* credits = nullptr;
        if (setup.need_credits) {
            auto dit = credits_cache.find(discoverer_raw);
            if (dit == credits_cache.end()) {
                VideoCredits c;
                // The discoverer text is split once per distinct value in this range. Interning
                // the finished list then lets records from different ranges point at the same
                // copy.
                for (const auto& [name, share] : discoverer_credits(r.discoverer))
                    c.emplace_back(name.empty() ? unknown : intern_video_label(name), share);
                dit = credits_cache.emplace(discoverer_raw, intern_video_credits(c)).first;
            }
            credits = dit->second;
        }
        records.emplace_back(number, year, sit->second, code, discoverer, credits);
    });
    return records;
}

// Rows per range: enough that a range's caches pay off, few enough to share the work.
constexpr long long ROWS_PER_RANGE = 40000;

}  // namespace

std::vector<VideoRecord> minimal_video_records(const ProgressCallback& progress, std::optional<long long> max_number,
                                               const std::set<std::string>& label_keys) {
    ScanSetup setup;
    // An empty key set means everything is wanted. Otherwise codes and credits are worked out only
    // if their key is present; station names are resolved in either case.
    const bool all = label_keys.empty();
    setup.need_codes = all || label_keys.count(std::string(LABEL_KEY_STATION_CODE));
    setup.need_credits = all || label_keys.count(std::string(LABEL_KEY_DISCOVERER));
    setup.bounded = max_number.has_value();

    // Declared at function level, outside the if, because setup keeps their addresses while the
    // ranges are read.
    StationEntries entries;
    StationTokenIndex index;
    if (setup.need_codes) {
        entries = station_code_entries();
        index = station_code_token_index(entries);
        setup.entries = &entries;
        setup.index = &index;
    }
    // Built once before the ranges share them.
    if (!setup.bounded) canonical_name_maps();

    // Sizes the result, decides the number of ranges and serves as the total in the progress
    // reports.
    const long long total = video_source_record_count(max_number);
    std::vector<VideoRecord> records;
    records.reserve(static_cast<size_t>(std::max(0LL, total)));
    const auto bounds = video_source_number_range(max_number);
    // Without bounds there is nothing to read: the function still reports video_loaded and returns
    // an empty list.
    if (bounds) {
        // Ranges of numbers of about equal row counts (the numbers are nearly dense); the
        // ranges are read on the executor's threads, each on its own connection, and
        // joined here in number order.
        const long long low = bounds->first, high = bounds->second;
        // At least one range and at most 256: 30000 rows give 1, 100000 rows give 2, because the
        // division rounds down.
        const long long ranges = std::clamp<long long>(total / ROWS_PER_RANGE, 1, 256);
        const long long span = high - low + 1;
        // First number of range k. With low 1, high 100 and 3 ranges the starts are 1, 34 and 67,
        // and k = 3 gives 101, one past the end. Each range ends just before the next start, so
        // rounding leaves neither gaps nor overlaps.
        auto range_first = [&](long long k) { return low + span * k / ranges; };
        // Counts across all ranges, so the reported progress keeps rising instead of starting
        // again with each part.
        long long rows = 0;
        ordered_parallel<std::vector<VideoRecord>>(
            static_cast<size_t>(ranges),
            [&](size_t k) {
                const long long first = range_first(static_cast<long long>(k));
                const long long last = range_first(static_cast<long long>(k) + 1) - 1;
                return scan_range(setup, first, last);
            },
            [&](size_t, std::vector<VideoRecord>&& part) {
                for (auto& r : part) {
                    records.push_back(r);
                    ++rows;
                    if (rows % 2500 == 0)
                        report(progress, ProgressStep::video_scan, rows, total);
                }
            });
    }

    // The order matters because numbering videos expect records sorted by number. A stable sort
    // keeps equal numbers in the order they were read, which decides which label was counted first
    // and so who wins a tie. The check skips the sort in the usual case of ordered input.
    auto by_number = [](const VideoRecord& a, const VideoRecord& b) { return a.number() < b.number(); };
    if (!std::is_sorted(records.begin(), records.end(), by_number))
        std::stable_sort(records.begin(), records.end(), by_number);
    // Sent once at the end with the real record count, since the scan reports come only at
    // multiples of 2500.
    report(progress, ProgressStep::video_loaded, static_cast<long long>(records.size()), total);
    return records;
}

// Measures each distinct label once, recognised by its pointer, so the cost of counting code
// points does not grow with the number of records.
int max_label_length(const std::vector<VideoRecord>& records, std::string_view label_key) {
    std::unordered_set<VideoLabel> seen;
    size_t longest = 0;
    auto consider = [&](VideoLabel label) {
        if (!seen.insert(label).second) return;
        longest = std::max(longest, std::min<size_t>(38, count_code_points(*label)));
    };
    const Key key = key_of(label_key);
    for (const auto& r : records) {
        switch (key) {
        case Key::station:
            consider(r.station_label());
            break;
        case Key::station_code:
            consider(r.station_code_label());
            break;
        case Key::discoverer:
            if (r.discoverers().empty()) consider(unknown_video_label());
            for (const auto& c : r.discoverers()) consider(c.first);
            break;
        case Key::other:
            consider(unknown_video_label());
            break;
        }
    }
    // Records with short labels, or no records, give 10. A label of 52 code points was already cut
    // to 38 in consider.
    return static_cast<int>(std::clamp<size_t>(longest, 10, 38));
}

// Without a cached station list the map is empty, just as for the other label keys, so callers
// have to cope with codes that have no name.
std::map<std::string, std::string> video_label_details(std::string_view label_key) {
    std::map<std::string, std::string> out;
    if (label_key != LABEL_KEY_STATION_CODE) return out;
    auto stations = load_station_cache();
    if (!stations) return out;
    for (const auto& [code, entry] : stations->by_code) out[code] = entry.name;
    return out;
}

// ---- video definitions -----------------------------------------------------------------

std::vector<VideoSpec> video_specs() {
    // Sets only what every definition states; smooth_frames, number_scale, the durations and the
    // flags keep their VideoSpec defaults unless changed afterwards.
    auto spec = [](const char* kind, std::string key, std::string label_key, std::string title,
                   std::string description, std::string output, std::string summary) {
        VideoSpec s;
        s.key = std::move(key);
        s.kind = kind;
        s.label_key = std::move(label_key);
        s.title = std::move(title);
        s.description = std::move(description);
        s.output = std::move(output);
        s.summary = std::move(summary);
        return s;
    };
    // Numbering videos use 6 smoothing frames where the year and map videos keep the default of
    // 10. The scale stays "linear" unless log is set.
    auto numbering = [&spec](std::string key, std::string label_key, std::string title, std::string description,
                             std::string output, std::string summary, bool log) {
        VideoSpec s = spec("numbering", std::move(key), std::move(label_key), std::move(title), std::move(description),
                           std::move(output), std::move(summary));
        s.smooth_frames = 6;
        if (log) s.number_scale = "log";
        return s;
    };
    auto year = [&spec](std::string key, std::string label_key, std::string title, std::string description,
                        std::string output, std::string summary) {
        return spec("year", std::move(key), std::move(label_key), std::move(title), std::move(description),
                    std::move(output), std::move(summary));
    };
    // This text and by_year end in a newline because each video adds its own third line.
    // log_advances already holds lines two and three, so nothing may follow it if the description
    // is to stay at three lines.
    const std::string advances = "The catalog advances through numbered minor planets;\n";
    const std::string log_advances =
        "The catalog advances logarithmically through minor-planet numbers;\n"
        "early numbering ranges remain visible longer.";
    const std::string by_year = "Each discovery year uses exact cumulative counts;\n";
    // Begins with a space because it is appended directly to the subject, as in "Station codes" +
    // tail.
    const std::string year_summary_tail =
        " are accumulated year by year; missing years are skipped and rank changes move smoothly without changing "
        "the yearly count inside the frame.";

    // The order here is also the order of the keys in cli_video_choices and selected_video_keys.
    std::vector<VideoSpec> specs;
    specs.push_back(numbering(
        "station_numbering", "station", "Discovery station names (numbering)",
        "Cumulative histogram of MPC discovery station names.\n" + advances +
            "each color remains attached to the same station.",
        "discovery_station_names_numbering_full.mp4",
        "Discovery station names are counted in the order in which numbered minor planets appear in the MPC catalog.",
        false));
    specs.push_back(numbering("station_numbering_log", "station", "Discovery station names (numbering, logarithmic)",
                              "Cumulative histogram of MPC discovery station names.\n" + log_advances,
                              "discovery_station_names_numbering_log_full.mp4",
                              "Discovery station names are counted in numbering order with a logarithmic time scale "
                              "that gives the early numbered objects more screen time.",
                              true));
    specs.push_back(year("station_year", "station", "Discovery station names (year)",
                         "Cumulative histogram of discovery station names by discovery year.\n" + by_year +
                             "years without discoveries are skipped.",
                         "discovery_station_names_by_year.mp4", "Discovery station names" + year_summary_tail));
    specs.push_back(numbering(
        "station_code_numbering", "station_code", "Discovery station codes (numbering)",
        "Cumulative histogram of MPC discovery station codes.\n" + advances +
            "station-code spellings are merged before counting.",
        "discovery_station_codes_numbering_full.mp4",
        "Station codes are counted in the order in which numbered minor planets appear in the MPC catalog.", false));
    specs.push_back(numbering("station_code_numbering_log", "station_code",
                              "Discovery station codes (numbering, logarithmic)",
                              "Cumulative histogram of MPC discovery station codes.\n" + log_advances,
                              "discovery_station_codes_numbering_log_full.mp4",
                              "Station codes are counted in numbering order with a logarithmic time scale and "
                              "official station names below each code where known.",
                              true));
    specs.push_back(year("station_code_year", "station_code", "Discovery station codes (year)",
                         "Cumulative histogram of discovery station codes by discovery year.\n" + by_year +
                             "years without discoveries are skipped.",
                         "discovery_station_codes_by_year.mp4", "Station codes" + year_summary_tail));
    specs.push_back(numbering("discoverer_numbering", "discoverer", "Discoverers (numbering)",
                              "Cumulative histogram of MPC discoverers.\n" + advances +
                                  "multiple discoverers share one discovery equally.",
                              "discoverers_numbering_full.mp4",
                              "Discoverers are counted in MPC numbering order; multiple discoverers share one "
                              "discovery equally.",
                              false));
    specs.push_back(numbering("discoverer_numbering_log", "discoverer", "Discoverers (numbering, logarithmic)",
                              "Cumulative histogram of MPC discoverers.\n" + log_advances,
                              "discoverers_numbering_log_full.mp4",
                              "Discoverers are counted in numbering order with a logarithmic time scale; multiple "
                              "discoverers share one discovery equally.",
                              true));
    specs.push_back(year("discoverer_year", "discoverer", "Discoverers (year)",
                         "Cumulative histogram of discoverers by discovery year.\n" + by_year +
                             "multiple discoverers share one discovery equally.",
                         "discoverers_by_year.mp4", "Discoverers" + year_summary_tail));
    // Built with spec directly since its kind is neither numbering nor year. It counts station
    // codes, so it needs records read with that label key.
    specs.push_back(spec("map", "station_map_year", "station_code", "Discovery sites on the world map (year)",
                         "Discovery sites on the world map by discovery year.\n"
                         "Each circle's area is the site's cumulative count;\n"
                         "the five busiest sites of each year are listed.",
                         "discovery_sites_map_by_year.mp4",
                         "Discovery sites are accumulated year by year on the world map; each circle grows with "
                         "its site's discoveries and the year's five busiest sites are listed beside the map."));
    VideoSpec test = numbering(
        "test_station_100k", "station", "Discovery station names (numbering test to 100000)",
        "Test render for the cumulative station histogram.\n"
        "Each frame advances to its own minor-planet number limit;\n"
        "incoming ranks are handed upward with smooth local neighbor swaps.",
        "test_discovery_station_names_100000_30s.mp4",
        "Test video: discovery station names counted by exact frame-wise minor-planet number limits up to 100000.",
        false);
    // Limits the run to numbers up to 100000 and 30 seconds without an end hold, which makes 30 x
    // 24 = 720 frames in numbering_units_for_spec. The test flag keeps it out of the production
    // selection.
    test.max_number = 100000;
    test.seconds = 30;
    test.end_hold_seconds = 0;
    test.include_intro = false;
    test.test = true;
    specs.push_back(std::move(test));
    return specs;
}

// Returns a copy, because the list it searches is a temporary that is gone once the loop ends.
VideoSpec video_spec(std::string_view key) {
    for (auto& s : video_specs())
        if (s.key == key) return s;
    throw Error("Unbekannte Videospezifikation: " + std::string(key));
}

// Built on the first call and kept, so the reference stays valid. The keys come from video_specs,
// so a new definition appears here without a further edit; the test video is included.
const std::vector<std::string>& cli_video_choices() {
    static const std::vector<std::string> choices = [] {
        std::vector<std::string> c{"keyframes", "data-check", "all", "gallery"};
        for (const auto& spec : video_specs()) c.push_back(spec.key);
        return c;
    }();
    return choices;
}

// The exact match has to come first: it is the only way to select the test video, which the second
// loop leaves out.
std::vector<std::string> selected_video_keys(std::string_view selection) {
    std::vector<VideoSpec> specs = video_specs();
    for (const auto& s : specs)
        if (s.key == selection) return {s.key};
    std::vector<std::string> keys;
    for (const auto& s : specs)
        if (!s.test) keys.push_back(s.key);
    return keys;
}

// Zero or negative seconds fall back to 60, and a negative hold counts as none. The defaults give
// 60 x 24 + 10 x 24 = 1680 frames.
long long numbering_units_for_spec(const VideoSpec& spec) {
    const long long seconds = spec.seconds <= 0 ? 60 : std::max(1, spec.seconds);
    const long long hold = std::max(0, spec.end_hold_seconds);
    return seconds * NUMBERING_VIDEO_FPS + hold * NUMBERING_VIDEO_FPS;
}

// Only puts the path together; it does not create the directory.
std::filesystem::path video_dir() { return paths().data_dir / "videos"; }

}  // namespace corvane
