// Which station code a catalogue record belongs to: overrides, a fuzzy match of the
// discoverer text when it names a survey or site, the station list's own name lookup,
// a fuzzy match of the station name. The assignment report is station_code_report.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_gui/curation/traffic_light.h"
#include "corvane_core/record.h"
#include "corvane_core/stations.h"

namespace corvane {

using StationEntries = std::vector<StationEntry>;

// Copies of the station list's entries by code with a non-empty code and name.
StationEntries station_code_entries();

// Word (>= 3 characters) of an entry name's variant key -> entries listing it, plus the
// entries' keys and words, worked out once. Indices refer to the entries it was built
// from; pass those same entries beside it.
struct StationTokenIndex {
    std::unordered_map<std::string, std::vector<std::uint32_t>> by_word;
    std::vector<std::string> keys;  // variant key per entry
    // Per entry the variant keys of its name's parts (split at commas, dashes, slashes and
    // parentheses), the whole name first: what a site text may stand for.
    std::vector<std::vector<std::string>> part_keys;
    // Every word of every entry numbered once; per entry its sorted distinct word
    // numbers, per word number the entries listing it (words of >= 3 characters only).
    std::unordered_map<std::string, std::uint32_t> word_ids;
    std::vector<std::vector<std::uint32_t>> entry_words;
    std::vector<std::vector<std::uint32_t>> postings;
    bool unique_codes = true;
};
StationTokenIndex station_code_token_index(const StationEntries& entries);

struct CodeCandidate {
    std::string code;
    std::string name;
    int score = 0;  // 45..100
    std::string url;
};
using CodeCandidates = std::vector<CodeCandidate>;

inline constexpr int STATION_CODE_THRESHOLD = 80;

// Best first, at most `limit`. Without an index every entry is scored.
CodeCandidates station_code_candidates_for_text(std::string_view text, const StationEntries& entries,
                                                const StationTokenIndex* index = nullptr, size_t limit = 3);
// "G96 (100%), 703 (92%)"; "" for none.
std::string format_code_candidates(const CodeCandidates& candidates);
// The first candidate's code when its score reaches the threshold, else "".
std::string best_station_code_from_candidates(const CodeCandidates& candidates, int threshold = STATION_CODE_THRESHOLD);
// The last rule before "Unknown": the entry whose name, or one of its parts between
// commas, dashes, slashes and parentheses, blanks removed, is spelled like the whole
// station text (its variant key without digit words, blanks removed) but for at most a
// letter or two: none for texts under 4
// characters, one from 4, two from 8, counting only letters outside the words both have;
// the first two letters agree. Fewest edits win, then the lower code. Its score
// is 89, 85 or 81 for 0, 1 or 2 edits: yellow, for review. At most one candidate.
inline constexpr size_t SIMILAR_NAME_MIN_CHARS = 4;
CodeCandidates similar_station_name_candidates(std::string_view text, const StationEntries& entries,
                                               const StationTokenIndex* index = nullptr);
// Through the process-wide candidate cache (by variant key of the text, limit 3).
std::shared_ptr<const CodeCandidates> cached_station_code_candidates_for_text(std::string_view text,
                                                                              const StationEntries& entries,
                                                                              const StationTokenIndex* index);

inline constexpr std::array<std::string_view, 21> STATION_HINT_WORDS{
    "mt",     "css",    "pan",    "kitt",   "neat",    "peak",    "wise",
    "atlas",  "mount",  "lemmon", "linear", "loneos",  "siding",  "spring",
    "starrs", "survey", "palomar", "program", "surveys", "catalina", "spacewatch"};
// True when a word of the text's variant key is one of the hint words.
bool discoverer_text_suggests_station(std::string_view text);

// Sources, stored and shown as they are.
inline constexpr std::string_view SOURCE_OVERRIDE_DISCOVERER = "Override: Entdecker";
inline constexpr std::string_view SOURCE_OVERRIDE_STATION = "Override: Station";
inline constexpr std::string_view SOURCE_DISCOVERER_CANDIDATE = "Entdecker-Kandidat";
inline constexpr std::string_view SOURCE_STATION_EXACT = "Stationsname exakt";
inline constexpr std::string_view SOURCE_STATION_CANDIDATE = "Stationsname-Kandidat";
inline constexpr std::string_view SOURCE_STATION_SIMILAR = "Stationsname aehnlich";
inline constexpr std::string_view SOURCE_UNKNOWN = "Unbekannt";

// The same sources as facts; the window words them in its language.
enum class AssignmentSource {
    override_discoverer,
    override_station,
    discoverer_candidate,
    station_exact,
    station_candidate,
    station_similar,
    unknown,
};
// The stored word of a source (SOURCE_*).
std::string_view assignment_source_text(AssignmentSource source);

struct StationCodeAssignment {
    std::string code;    // station code or "Unknown"
    std::string source;  // one of the SOURCE_* texts
    AssignmentSource source_kind = AssignmentSource::unknown;  // what `source` says
    int score = 0;
    std::string text;    // the text the code was found from
    std::optional<std::string> discoverer_candidates;  // discoverer match and "Unknown"
    std::optional<std::string> station_candidates;     // station match and "Unknown"
};

// Reads only the discoverer and station-name fields. Assignments are remembered per
// (discoverer, station name) pair until clear_derived_caches() or a new station list.
StationCodeAssignment station_code_assignment_for_record(const CatalogueRecord& record, const StationEntries& entries,
                                                         const StationTokenIndex& index);
StationCodeAssignment station_code_assignment_for_texts(std::string_view discoverer, std::string_view station_name,
                                                        const StationEntries& entries, const StationTokenIndex& index);
// The code of the assignment above (always the same code). Without entries or index it
// loads / builds them, which is slow: loops over many records pass both, built once.
std::string station_code_for_record(const CatalogueRecord& record, const StationEntries* entries = nullptr,
                                    const StationTokenIndex* index = nullptr);
std::string station_code_for_texts(std::string_view discoverer, std::string_view station_name,
                                   const StationEntries& entries, const StationTokenIndex& index);

// Traffic light of an assignment: ("Gruen", "ok"), ("Gelb", "warn") or ("Rot", "bad").
struct TrafficLight {
    std::string_view status;
    std::string_view css_class;
    Light light;
};
TrafficLight station_code_traffic_light(std::string_view code, std::string_view source, int score);

}  // namespace corvane
