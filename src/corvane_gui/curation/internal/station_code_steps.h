// Internal to the curation library: the steps of a station-code assignment that the
// assignment report runs itself (drafts on worker threads, the name lookups in order).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane_gui/curation/station_codes.h"
#include "internal/derived_caches.h"

namespace corvane::curation_detail {

// Through the candidate cache, for a text whose variant key is known.
std::shared_ptr<const CodeCandidates> cached_candidates_for_key(DerivedCaches& caches, const std::string& key,
                                                                const StationEntries& entries,
                                                                const StationTokenIndex* index);
std::shared_ptr<const CodeCandidates> cached_similar_for_key(DerivedCaches& caches, const std::string& key,
                                                             const StationEntries& entries,
                                                             const StationTokenIndex* index);

// The steps of an assignment before the station list's name lookup: pure work that may
// run on any thread. `done` is set when an override or the discoverer text decided.
struct AssignmentDraft {
    std::optional<StationCodeAssignment> done;
    std::string station_key;
    std::shared_ptr<const CodeCandidates> discoverer_candidates;
};

AssignmentDraft draft_assignment(DerivedCaches& caches, std::string_view discoverer, std::string_view station_name,
                                 const StationEntries& entries, const StationTokenIndex* index);
// The rest: the exact name lookup, then the station name's candidates.
StationCodeAssignment finish_assignment(DerivedCaches& caches, AssignmentDraft&& d, std::string_view discoverer,
                                        std::string_view station_name, const StationEntries& entries,
                                        const StationTokenIndex* index);
// The assignment table of the current station list (a fresh one for a new list).
std::shared_ptr<AssignmentCache> assignment_cache(DerivedCaches& caches,
                                                  const std::shared_ptr<const StationMaps>& stations);

}  // namespace corvane::curation_detail
