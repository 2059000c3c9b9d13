#include "corvane_gui/desktop/progress_text.h"

#include <optional>
#include <string_view>
#include <vector>

#include "corvane_gui/desktop/texts.h"

namespace corvane {

namespace {

// The libraries' language: their texts are the German rows.
const std::string LIBRARY_LANGUAGE = "de";

struct StageKeys {
    std::string_view stage;
    std::vector<std::string_view> keys;
};

// Every stage's texts. A placeholder named "inner" holds another job's progress text,
// translated on its own (the evaluation run reports its phases' texts behind a label).
const std::vector<StageKeys>& stage_keys() {
    static const std::vector<StageKeys> table = {
        {"start", {"progress_start"}},
        {"check", {"progress_check"}},
        {"download", {"progress_download_found", "progress_download"}},
        {"stations", {"progress_stations", "progress_stations_ready"}},
        {"search-index", {"progress_search_index"}},
        {"search-index-wait", {"progress_search_index_wait"}},
        {"search-analysis-index", {"progress_analysis_index"}},
        {"global-stat-cache", {"progress_global_cache"}},
        {"global-stat",
         {"progress_global_named", "progress_global_years", "progress_global_stations", "progress_global_codes",
          "progress_global_discoverers", "progress_global_done"}},
        {"name-list", {"progress_name_cache", "progress_name_list"}},
        {"raw-data", {"progress_raw_data"}},
        {"all-non-video",
         {"progress_all_start", "progress_all_done", "progress_all_variants", "progress_all_codes",
          "progress_all_phase_stats", "progress_all_phase_variants", "progress_all_phase_codes"}},
        {"data-status", {"progress_data_status"}},
        {"station-variants", {"progress_station_variants"}},
        {"discoverer-codes", {"progress_discoverer_codes"}},
        {"clean-export", {"progress_clean_export"}},
        {"parser-quality", {"progress_parser_quality"}},
        {"problem-stations", {"progress_problem_stations"}},
        {"station-code-report", {"progress_station_code_report"}},
    };
    return table;
}

// Matches `text` against `pattern` ("literal {name} literal ..."), collecting the
// placeholders' values; a placeholder takes the shortest text that lets the rest match.
bool match(std::string_view pattern, std::string_view text, TextValues& values) {
    const size_t open = pattern.find('{');
    if (open == std::string_view::npos) return pattern == text;
    if (text.substr(0, open) != pattern.substr(0, open)) return false;
    const size_t close = pattern.find('}', open);
    if (close == std::string_view::npos) return pattern == text;
    const std::string name(pattern.substr(open + 1, close - open - 1));
    const std::string_view rest = pattern.substr(close + 1);
    text.remove_prefix(open);
    for (size_t length = 1; length <= text.size(); ++length) {
        values.emplace_back(name, std::string(text.substr(0, length)));
        if (match(rest, text.substr(length), values)) return true;
        values.pop_back();
    }
    return false;
}

std::optional<std::string> translate(const std::string& language, const std::vector<std::string_view>& keys,
                                     const std::string& message);

// Any stage's text: the phases of the evaluation run do not pass their stage on.
std::string translate_any(const std::string& language, const std::string& message) {
    for (const StageKeys& stage : stage_keys())
        if (auto text = translate(language, stage.keys, message)) return *text;
    return message;
}

std::optional<std::string> translate(const std::string& language, const std::vector<std::string_view>& keys,
                                     const std::string& message) {
    for (std::string_view key : keys) {
        TextValues values;
        if (!match(t(LIBRARY_LANGUAGE, key), message, values)) continue;
        for (auto& [name, value] : values)
            if (name == "inner") value = translate_any(language, value);
        return t(language, key, values);
    }
    return std::nullopt;
}

}  // namespace

std::string progress_text(const std::string& language, const std::string& stage, const std::string& message) {
    // The German texts are the libraries' own.
    if (language != "en") return message;
    for (const StageKeys& entry : stage_keys())
        if (entry.stage == stage) return translate(language, entry.keys, message).value_or(message);
    return message;
}

}  // namespace corvane
