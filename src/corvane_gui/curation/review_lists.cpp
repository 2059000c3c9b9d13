#include "corvane_gui/curation/review_lists.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "corvane_core/http.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/parser.h"
#include "corvane_core/text.h"
#include "corvane_gui/curation/names.h"

namespace corvane {

void for_each_cached_page(const std::function<void(const std::string& url, const std::string& text)>& visit,
                          const std::function<void(long long done, long long total)>& after_page) {
    std::vector<std::string> urls = load_cached_urls();
    sort_pages(urls);
    const PageIndex index = load_index();
    std::vector<std::string> readable;
    for (auto& url : urls)
        if (has_cached_page(url, index)) readable.push_back(std::move(url));
    const long long total = static_cast<long long>(readable.size());
    long long done = 0;
    for (const auto& url : readable) {
        std::optional<std::string> text;
        try {
            text = read_cached_page(url, index);
        } catch (const std::exception&) {
            text.reset();  // listed but unreadable: skipped like a missing copy
        }
        if (text) visit(url, *text);
        ++done;
        if (after_page) after_page(done, total);
    }
}

namespace {

// Every parsed line of the readable cached pages, page by page.
void for_each_parsed_line(const std::function<void(const CatalogueRecord&)>& visit,
                          const std::function<void(long long, long long)>& after_page) {
    for_each_cached_page(
        [&](const std::string& url, const std::string& text) {
            std::vector<std::string> lines = html_to_text_lines(text);
            for (size_t i = 0; i < lines.size(); ++i) {
                std::optional<CatalogueRecord> record =
                    parse_mpc_line(lines[i], url, static_cast<long long>(i + 1));
                if (record) visit(*record);
            }
        },
        after_page);
}

// Spellings of one field counted under their variant keys, in the order first met.
class SpellingCounter {
public:
    void add(const std::string& spelling, const std::string& key) {
        auto it = slot_.find(spelling);
        if (it == slot_.end()) {
            auto [git, fresh] = group_of_key_.try_emplace(key, groups_.size());
            if (fresh) groups_.push_back(Group{key, {}});
            Group& g = groups_[git->second];
            it = slot_.emplace(spelling, std::make_pair(git->second, g.names.size())).first;
            g.names.emplace_back(spelling, 0);
        }
        ++groups_[it->second.first].names[it->second.second].second;
    }
    void append_groups(const char* field, std::vector<VariantGroup>& out) const {
        for (const auto& g : groups_) {
            if (g.names.size() < 2) continue;
            VariantGroup vg;
            vg.field = field;
            vg.label = g.key;
            vg.names = g.names;
            std::stable_sort(vg.names.begin(), vg.names.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            for (const auto& n : vg.names) vg.total += n.second;
            out.push_back(std::move(vg));
        }
    }

private:
    struct Group {
        std::string key;
        std::vector<std::pair<std::string, long long>> names;
    };
    std::vector<Group> groups_;
    std::unordered_map<std::string, size_t> group_of_key_;
    std::unordered_map<std::string, std::pair<size_t, size_t>> slot_;
};

}  // namespace

std::vector<VariantGroup> collect_station_variant_groups(const ProgressCallback& progress,
                                                         const PageProgressText& progress_text) {
    SpellingCounter stations, discoverers;
    // The pass sees each spelling many times: remember keys and splits locally.
    std::unordered_map<std::string, std::string> station_keys;
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> discoverer_names;
    for_each_parsed_line(
        [&](const CatalogueRecord& r) {
            std::string station = trim(r.station_name);
            if (!station.empty()) {
                auto it = station_keys.find(station);
                if (it == station_keys.end()) it = station_keys.emplace(station, station_variant_key(station)).first;
                if (!it->second.empty()) stations.add(station, it->second);
            }
            if (!r.discoverer.empty()) {
                auto it = discoverer_names.find(r.discoverer);
                if (it == discoverer_names.end()) {
                    std::vector<std::pair<std::string, std::string>> names;
                    for (auto& name : split_discoverers(r.discoverer)) {
                        std::string key = station_variant_key(name);
                        if (!key.empty()) names.emplace_back(std::move(name), std::move(key));
                    }
                    it = discoverer_names.emplace(r.discoverer, std::move(names)).first;
                }
                for (const auto& [name, key] : it->second) discoverers.add(name, key);
            }
        },
        [&](long long done, long long total) {
            report(progress, "station-variants", done, total,
                   progress_text ? progress_text(done, total) : std::string("Pruefe Stationsnamen ..."));
        });

    std::vector<VariantGroup> groups;
    stations.append_groups(VARIANT_FIELD_STATION, groups);
    discoverers.append_groups(VARIANT_FIELD_DISCOVERER, groups);
    // Labels are variant keys (lower-case ASCII), so they compare as their case folding.
    std::stable_sort(groups.begin(), groups.end(), [](const VariantGroup& a, const VariantGroup& b) {
        if (a.total != b.total) return a.total > b.total;
        return a.label < b.label;
    });
    return groups;
}

std::vector<CodeCandidateRow> collect_discoverer_code_candidates(const ProgressCallback& progress,
                                                                 const PageProgressText& progress_text) {
    const StationEntries entries = station_code_entries();
    const StationTokenIndex token_index = station_code_token_index(entries);
    struct Scored {
        CodeCandidates candidates;
        std::string formatted;
    };
    std::unordered_map<std::string, Scored> memory;  // per exact text, for this pass
    auto scored = [&](const std::string& text) -> const Scored& {
        auto it = memory.find(text);
        if (it == memory.end()) {
            Scored s;
            s.candidates = station_code_candidates_for_text(text, entries, &token_index, 3);
            s.formatted = format_code_candidates(s.candidates);
            it = memory.emplace(text, std::move(s)).first;
        }
        return it->second;
    };
    static const Scored none;

    std::vector<CodeCandidateRow> rows;
    constexpr size_t NO_ROW = static_cast<size_t>(-1);
    std::unordered_map<std::string, size_t> row_of_pair;
    std::string pair_key;
    for_each_parsed_line(
        [&](const CatalogueRecord& r) {
            std::string discoverer = trim(r.discoverer);
            std::string station = trim(r.station_name);
            if (discoverer.empty() && station.empty()) return;
            pair_key.assign(discoverer);
            pair_key.push_back('\0');
            pair_key.append(station);
            if (auto it = row_of_pair.find(pair_key); it != row_of_pair.end()) {
                if (it->second != NO_ROW) ++rows[it->second].count;
                return;
            }
            const Scored& d = discoverer.empty() ? none : scored(discoverer);
            const Scored& s = station.empty() ? none : scored(station);
            if (d.candidates.empty() && s.candidates.empty()) {
                row_of_pair.emplace(pair_key, NO_ROW);  // remembered: its later lines are skipped at once
                return;
            }
            CodeCandidateRow row;
            row.discoverer = std::move(discoverer);
            row.station = std::move(station);
            row.discoverer_codes = d.formatted;
            row.station_codes = s.formatted;
            row.discoverer_candidates = d.candidates;
            row.station_candidates = s.candidates;
            row.example = r.minor_planet_number;
            row.count = 1;
            row_of_pair.emplace(pair_key, rows.size());
            rows.push_back(std::move(row));
        },
        [&](long long done, long long total) {
            report(progress, "discoverer-codes", done, total,
                   progress_text ? progress_text(done, total) : std::string("Pruefe Stationscode-Kandidaten ..."));
        });

    std::vector<std::pair<std::string, std::string>> folded;
    folded.reserve(rows.size());
    for (const auto& r : rows) folded.emplace_back(casefold(r.discoverer), casefold(r.station));
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (rows[a].count != rows[b].count) return rows[a].count > rows[b].count;
        return folded[a] < folded[b];
    });
    std::vector<CodeCandidateRow> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order) sorted.push_back(std::move(rows[i]));
    return sorted;
}

}  // namespace corvane
