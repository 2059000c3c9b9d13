/*
 * Runs catalogue-wide passes over the list pages: one reports lines and fields the parser could
 * not read properly, others write cleaned records as CSV, JSON and VOTable, and one counts the
 * station and discoverer pairs without a known station code. Page text is parsed and turned into
 * page-sized results on worker threads; the calling thread then takes these results in page order
 * and writes or merges them. The station entries and their token index are built before a pass
 * starts and are shared by its workers for reading. Result files go through StagedFile and are
 * published after their last byte is written, so an exception during a pass skips the publishing
 * step.
 */
#include "corvane_gui/curation/quality.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>
#include <utf8proc.h>

#include "corvane_core/csv.h"
#include "corvane_core/executor.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/records_table.h"
#include "corvane_core/parser.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "corvane_core/sqlite_util.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"
#include "corvane_core/votable.h"
#include "corvane_gui/curation/export_file.h"
#include "corvane_gui/curation/review_lists.h"

namespace corvane {

namespace {

// With 6000 records the reports come at 2500, 5000 and 6000, as the end is reported whether or not
// it is a multiple.
constexpr long long CLEAN_PROGRESS_EVERY = 2500;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(std::string_view s) { return trim_view(s).empty(); }

// Python's notion of a printable character: not in the categories Other or Separator,
// except the ASCII blank.
bool printable(char32_t cp) {
    if (cp == U' ') return true;
    // Unassigned code points (CN) count as not printable too, so the answer for very new
    // characters depends on the Unicode tables of the utf8proc in use.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return false;
        default:
            return true;
    }
}

// Tests the shape "dddd-dd-dd" and not the calendar: "1998-13-45" passes. The length test must
// come first, as the fixed indices below rely on ten bytes.
bool is_date_form(std::string_view d) {
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(d[i])) return false;
    return true;
}

// Three or more digits at the start, then white space.
bool starts_with_reference(std::string_view s) {
    // "84384 Kryachko" gives i = 5 and passes, while "12 Kryachko" stops at i = 2 and "84384a" has
    // no white space after its digits.
    size_t i = 0;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i >= 3 && space_length_at(s, i) > 0;
}

// Somewhere: `min_spaces` or more white-space characters, three or more digits, white
// space and a further character that is not white space.
bool has_loose_reference(std::string_view s, int min_spaces) {
    // Trace for "Stn 84384 Kryachko" with min_spaces 1: the blank sets spaces_before to 1, the
    // digits span five bytes, a blank and then "K" follow, so the result is true. With min_spaces
    // 2 the same text gives false.
    size_t i = 0;
    int spaces_before = 0;  // white-space characters directly before i
    while (i < s.size()) {
        // The length is in bytes and the counter in characters, so a white-space character of
        // several bytes still counts as one.
        if (size_t n = space_length_at(s, i)) {
            ++spaces_before;
            i += n;
            continue;
        }
        if (is_digit(s[i])) {
            size_t j = i;
            while (j < s.size() && is_digit(s[j])) ++j;
            if (spaces_before >= min_spaces && j - i >= 3 && space_length_at(s, j) > 0) {
                // White space after the digits is skipped to see whether text follows; a number
                // that ends the text, even with trailing blanks, does not count.
                size_t k = j;
                while (size_t n = space_length_at(s, k)) k += n;
                if (k < s.size()) return true;
            }
            // A rejected run is stepped over as a whole and the count restarts, so the next number
            // needs its own white space in front of it.
            spaces_before = 0;
            i = j;
            continue;
        }
        spaces_before = 0;
        // Steps over a whole character; moving by one byte could land inside a multi-byte
        // sequence.
        next_code_point(s, i);
    }
    return false;
}

// The raw text after the line's discovery date ("YYYY MM DD", any white space between),
// none when the line holds no such date. The date itself always looks like a loose
// reference, so only the site and discoverer part that follows it is tested.
std::optional<std::string_view> text_after_discovery_date(std::string_view line, std::string_view date) {
    if (!is_date_form(date)) return std::nullopt;
    const std::string_view year = date.substr(0, 4), month = date.substr(5, 2), day = date.substr(8, 2);
    // The year can occur earlier in the line, for instance in a provisional designation. For
    // 1998-09-15 and "(12345) 1998 RX 1998 09 15 Site" the first "1998" fails at the month, the
    // second matches, and " Site" is returned with its leading blank, which the one-blank rule of
    // the caller needs.
    for (size_t at = line.find(year); at != std::string_view::npos; at = line.find(year, at + 1)) {
        // A digit directly before means that the year is the tail of a longer number, such as
        // "11998".
        if (at > 0 && is_digit(line[at - 1])) continue;
        size_t i = at + 4;
        // Consumes white space and then the two wanted digits, moving the shared position i. At
        // least one white-space character is required, so "199809" is not read as year and month.
        auto part = [&](std::string_view want) {
            const size_t start = i;
            while (size_t n = space_length_at(line, i)) i += n;
            if (i == start || line.substr(i, 2) != want) return false;
            i += 2;
            return true;
        };
        // The && order matters, as the day is looked for where the month ended. The last test
        // refuses a day that runs on into more digits, as in "1998 09 150". The returned view
        // points into the line and must not outlive it.
        if (part(month) && part(day) && (i == line.size() || !is_digit(line[i]))) return line.substr(i);
    }
    return std::nullopt;
}

// An unsplit reference number in the site and discoverer part, where one blank may glue
// it to the site ("Zelenchukskaya Stn 84384 Kryachko, T. V."). A line without a readable
// date is tested as a whole with the stricter two-blank rule.
bool has_unsplit_reference(const CatalogueRecord& r) {
    if (std::optional<std::string_view> rest = text_after_discovery_date(r.line, r.discovery_date))
        return has_loose_reference(*rest, 1);
    return has_loose_reference(r.line, 2);
}

// Cuts at a character boundary, so a multi-byte character is kept or dropped whole.
std::string first_code_points(std::string_view s, size_t n) { return std::string(s.substr(0, byte_offset_of_code_point(s, n))); }

QualityIssue make_issue(const CatalogueRecord& r, QualityCheck check, std::string_view field, std::string value = {}) {
    // Braced initialisers are evaluated from left to right, so the detail text is built from value
    // before the last member moves it away. Keep the move at the end.
    return QualityIssue{std::string(quality_check_issue(check)), std::string(field), r.page, r.line_no,
                        r.minor_planet_number, quality_check_detail(check, value), r.line, check, std::move(value)};
}

// Looks at the form alone, three ASCII letters or digits; whether such a station exists is not
// asked.
bool is_station_code_form(std::string_view code) {
    if (code.size() != 3) return false;
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c))) return false;
    return true;
}

// Shortest form that reads back as the same value, as the JSON writer spells it
// ("1.0", "0.5", "0.3333333333333333").
std::string json_float(double v) {
    const double a = std::fabs(v);
    // Between 1e-4 and 1e15 the shortest form is plain decimal notation and can be written
    // directly. Other values, among them infinities and NaN, go to the JSON library so that its
    // own spelling is kept.
    if (std::isfinite(v) && (v == 0.0 || (a >= 1e-4 && a < 1e15))) {
        std::string s = fmt::format("{}", v);
        // fmt prints 1.0 as "1"; the added ".0" keeps it a floating-point number for readers,
        // while "0.5" already has its point.
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        return s;
    }
    return dump_compact(json(v));
}

// The number of parsed records the passes will see, without parsing: the search
// database holds the same lines when it is current (a parsed line is a row with any of
// designation, date, station or discoverer). 0 when it is not current.
long long parsed_record_count_from_database() {
    try {
        sql::Database db = records::open_reader();
        // Rows with a date (an index holds exactly those), plus the rare records without one.
        long long n = records::count_object_rows(db) + records::count_undated_rows_with_fields(db);
        return n;
    } catch (const std::exception&) {
        // A failed query is no reason to stop an export: the number serves the progress display
        // alone, and the pass raises a total that is too small as it goes.
        return 0;
    }
}

// Cleans the records page by page on worker threads: make(cleaned records of a page)
// runs on the workers, take(result) on the calling thread in page order, with
// "clean-export" progress by records (the total from the database when it is current,
// else from a counting pass).
template <typename R>
void parallel_cleaned_pass(const std::function<R(const std::vector<CatalogueRecord>&, CleanedRecordMaker&)>& make,
                           const std::function<void(R&&)>& take, const ProgressCallback& progress) {
    // The total for the progress reports: counted in the database (beside the first
    // pages) when it holds these very pages, else by a counting pass first.
    long long total = -1;
    // Filled in one of the three branches below. There total stays at -1, which tells the taking
    // step to fetch the count when the first page arrives.
    std::optional<Deferred<long long>> counted;
    if (!progress) {
        // Nobody is listening, so neither the query nor the counting pass is worth its cost.
        total = 0;
    } else if (search_database_current()) {
        counted.emplace(parsed_record_count_from_database);
    } else {
        // Must leave -1 before the additions start, or the sum would be one short and a sum of
        // nothing would look like a pending count. This branch parses the pages twice, once to
        // count and once to clean.
        total = 0;
        parallel_page_pass<long long>(
            [](const std::string& url, const std::string& text) {
                return static_cast<long long>(parse_page_records(url, text).size());
            },
            [&](long long&& n) { total += n; });
    }
    // Built once for the whole pass and captured by reference. Both must stay alive and unchanged
    // until the page pass returns, because the workers read them without a lock.
    const StationEntries entries = station_code_entries();
    const StationTokenIndex token_index = station_code_token_index(entries);
    long long done = 0;
    bool last_reported = false;
    parallel_page_pass<std::pair<R, long long>>(
        [&](const std::string& url, const std::string& text) {
            std::vector<CatalogueRecord> records = parse_page_records(url, text);
            CleanedRecordMaker maker(entries, token_index);  // one per page: its memory stays small
            const long long n = static_cast<long long>(records.size());
            // The record count travels with the result, since R may be plain text from which the
            // calling thread could not tell how many records it holds.
            return std::make_pair(make(records, maker), n);
        },
        [&](std::pair<R, long long>&& page) {
            // The page is handed over before its records are reported, so a progress figure covers
            // records that have already been taken.
            take(std::move(page.first));
            // Waits for the count at most once: after the first page total is zero or more and
            // this test fails from then on.
            if (total < 0) total = counted->get();
            for (long long i = 0; i < page.second; ++i) {
                ++done;
                // Keeps done from passing the total when more records turn up than were counted:
                // with 5000 counted, record 5001 is reported as 5001 of 5001.
                total = std::max(total, done);
                last_reported = done % CLEAN_PROGRESS_EVERY == 0 || done == total;
                if (last_reported)
                    report(progress, ProgressStep::clean_export, done, total);
            }
        });
    // Closes the display when fewer records came than were counted. With 6000 counted and 5900
    // met, the last regular report is 5000 of 6000, and this one adds 5900 of 5900.
    if (!last_reported && done > 0)
        report(progress, ProgressStep::clean_export, done, done);
}

void append_csv_line(std::string& out, const std::vector<std::string>& fields) { append_csv_row(out, fields); }

}  // namespace

// ---------------------------------------------------------------- quality check

std::string_view quality_check_issue(QualityCheck check) {
    // There is no default branch, so a compiler can warn when a new check is added without its
    // issue text. The return after the switch covers values outside the enumeration.
    switch (check) {
        case QualityCheck::not_parsed: return ISSUE_NOT_PARSED;
        case QualityCheck::prov_designation_empty:
        case QualityCheck::station_name_empty:
        case QualityCheck::discoverer_empty: return ISSUE_FIELD_EMPTY;
        case QualityCheck::date_format: return ISSUE_DATE_FORMAT;
        case QualityCheck::reference_not_split: return ISSUE_REFERENCE_NOT_SPLIT;
        case QualityCheck::check_reference: return ISSUE_CHECK_REFERENCE;
        case QualityCheck::station_code_unknown: return ISSUE_STATION_CODE_UNKNOWN;
    }
    return ISSUE_NOT_PARSED;
}

// The value matters for two checks: it is the whole text for not_parsed and is appended for
// date_format. The other checks have fixed texts and ignore it.
std::string quality_check_detail(QualityCheck check, std::string_view value) {
    switch (check) {
        case QualityCheck::not_parsed: return std::string(value);
        case QualityCheck::prov_designation_empty: return "Keine provisorische Bezeichnung erkannt.";
        case QualityCheck::date_format: return "Unerwartetes Datum: " + std::string(value);
        case QualityCheck::station_name_empty: return "Kein Stationsname erkannt.";
        case QualityCheck::discoverer_empty: return "Kein Entdeckertext erkannt.";
        case QualityCheck::reference_not_split: return "Eine fuehrende MPC-Referenz steht noch im Entdeckerfeld.";
        case QualityCheck::check_reference: return "Die Rohzeile enthaelt moeglicherweise eine Referenznummer.";
        case QualityCheck::station_code_unknown:
            return "Der Stationscode konnte weder aus Station noch Entdecker abgeleitet werden.";
    }
    return std::string(value);
}

// Maps a column name to its cell text. An unknown name gives an empty cell instead of an error, so
// an exported row keeps as many cells as the header has columns.
std::string quality_issue_value(const QualityIssue& q, std::string_view column) {
    if (column == "issue") return q.issue;
    if (column == "field") return q.field;
    if (column == "page") return q.page;
    if (column == "line") return std::to_string(q.line);
    if (column == "number") return q.number;
    if (column == "detail") return q.detail;
    if (column == "raw") return q.raw;
    return {};
}

// Quotes text the way Python's repr does, so that blanks and invisible characters in a bad value
// can be seen. An empty value becomes '' and a tab becomes \t.
std::string quoted_literal(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used when the text holds a single quote and no double one: O'Neil becomes
    // "O'Neil". With both kinds present the single quote stays the delimiter and is escaped
    // inside.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = next_code_point(text, i);
        // Escapes the chosen delimiter and the backslash; the other kind of quote passes through
        // unchanged.
        if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7f) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if (cp < 0x7f) {
            out.push_back(static_cast<char>(cp));
        } else if (!printable(cp)) {
            if (cp <= 0xff)
                out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
            else if (cp <= 0xffff)
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
            else
                out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
        } else {
            append_utf8(out, cp);
        }
    }
    out.push_back(quote);
    return out;
}

// A cheap test for lines that may describe a numbered object: one to seven digits directly
// enclosed in round brackets. "(1)" passes, "()" and "(12a)" do not.
bool has_paren_number(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '(') continue;
        // Up to eight digits are read although seven are allowed, so that "(12345678)" is seen to
        // be too long and is rejected by the range test.
        size_t j = i + 1;
        while (j < line.size() && j - i - 1 < 8 && is_digit(line[j])) ++j;
        const size_t digits = j - i - 1;
        if (digits >= 1 && digits <= 7 && j < line.size() && line[j] == ')') return true;
    }
    return false;
}

// The checks are independent, so one record can yield several issues, in the fixed order below.
// The token index must be the one built from these same entries.
std::vector<QualityIssue> parser_quality_issues_for_record(const CatalogueRecord& r, const StationEntries& entries,
                                                           const StationTokenIndex& token_index) {
    std::vector<QualityIssue> out;
    if (is_blank(r.prov_designation))
        out.push_back(make_issue(r, QualityCheck::prov_designation_empty, "ProvDesignation"));
    // The value is quoted because an empty or oddly spaced date would otherwise be hard to see in
    // the detail text.
    if (!is_date_form(r.discovery_date))
        out.push_back(make_issue(r, QualityCheck::date_format, "DiscoveryDate", quoted_literal(r.discovery_date)));
    if (is_blank(r.station_name))
        out.push_back(make_issue(r, QualityCheck::station_name_empty, "StationName"));
    if (is_blank(r.discoverer))
        out.push_back(make_issue(r, QualityCheck::discoverer_empty, "Discoverer"));
    if (starts_with_reference(r.discoverer))
        out.push_back(make_issue(r, QualityCheck::reference_not_split, "Discoverer"));
    // A filled reference field means the number was already split off, so the raw line is searched
    // only when that field is blank. This can come together with reference_not_split for one
    // record, as that check looks at the discoverer field and this one at the raw line.
    if (is_blank(r.discovery_reference) && has_unsplit_reference(r))
        out.push_back(make_issue(r, QualityCheck::check_reference, "DiscoveryReference"));
    // Discoverer and station name are looked up together, and UNKNOWN_LABEL is the lookup's answer
    // when neither leads to a code.
    if (station_code_for_texts(r.discoverer, r.station_name, entries, token_index) == UNKNOWN_LABEL)
        out.push_back(make_issue(r, QualityCheck::station_code_unknown, "StationCode"));
    return out;
}

// Hands the issues to visit one at a time, by page, then line, then check order. The visitor runs
// on the calling thread, so it can append to a vector or a file without a lock.
void for_each_parser_quality_issue(const std::function<void(QualityIssue&&)>& visit,
                                   const ProgressCallback& progress) {
    const StationEntries entries = station_code_entries();
    const StationTokenIndex token_index = station_code_token_index(entries);
    parallel_page_pass<std::vector<QualityIssue>>(
        [&](const std::string& url, const std::string& text) {
            // Collected per page on the worker, as calling visit from here would run it on several
            // threads and out of order.
            std::vector<QualityIssue> issues;
            const std::string page = page_filename(url);
            std::vector<std::string> lines = html_to_text_lines(text);
            for (size_t i = 0; i < lines.size(); ++i) {
                const std::string& line = lines[i];
                // Lines without a bracketed number are page text and are skipped silently. A line
                // that passes and still cannot be parsed is reported below as not parsed.
                if (!has_paren_number(line)) continue;
                // Line numbers start at 1 and count all text lines of the page, including those
                // skipped above.
                const long long line_no = static_cast<long long>(i + 1);
                std::optional<CatalogueRecord> r = parse_mpc_line(line, url, line_no);
                if (!r) {
                    // The detail is cut to 220 characters for display while the raw field keeps
                    // the whole line. The number stays empty, as no record was read to take it
                    // from.
                    issues.push_back(QualityIssue{std::string(ISSUE_NOT_PARSED), "Trefferzeile", page, line_no, "",
                                                  first_code_points(line, 220), line, QualityCheck::not_parsed, {}});
                    continue;
                }
                for (auto& issue : parser_quality_issues_for_record(*r, entries, token_index))
                    issues.push_back(std::move(issue));
            }
            return issues;
        },
        [&](std::vector<QualityIssue>&& issues) {
            for (auto& q : issues) visit(std::move(q));
        },
        [&](long long done, long long total) {
            // Passes on the counts of the page pass itself, whereas the cleaned exports count
            // records.
            report(progress, ProgressStep::parser_quality, done, total);
        });
}

// Holds all issues in memory at once; the CSV export below visits them one by one instead.
std::vector<QualityIssue> collect_parser_quality_rows(const ProgressCallback& progress) {
    std::vector<QualityIssue> rows;
    for_each_parser_quality_issue([&](QualityIssue&& q) { rows.push_back(std::move(q)); }, progress);
    return rows;
}

// Worked out on each call, so a changed data directory takes effect at the next export.
std::filesystem::path parser_quality_csv_path() { return paths().data_dir / "corvane_parser_quality.csv"; }

std::filesystem::path export_parser_quality_rows(const ProgressCallback& progress) {
    StagedFile out(parser_quality_csv_path());
    std::string buf;
    append_csv_row(buf, QUALITY_COLUMNS);
    out.write(buf);
    for_each_parser_quality_issue(
        [&](QualityIssue&& q) {
            // One buffer serves all rows and must be emptied first, or the header and earlier rows
            // would be written again.
            buf.clear();
            std::vector<std::string> fields;
            fields.reserve(QUALITY_COLUMNS.size());
            // Cells are produced from the same column list as the header, so a change to that list
            // moves both together.
            for (auto column : QUALITY_COLUMNS) fields.push_back(quality_issue_value(q, column));
            append_csv_line(buf, fields);
            out.write(buf);
        },
        progress);
    // Reached only when the whole pass ended without an exception, so a partial list is not
    // published.
    out.publish();
    return out.target();
}

// ---------------------------------------------------------------- cleaned export

CleanedRecordMaker::CleanedRecordMaker(const StationEntries& entries, const StationTokenIndex& token_index)
    : entries_(entries), token_index_(token_index) {}

// For callers that keep the record. Loops that turn a record straight into text use make_into with
// one reused object and save the allocations.
CleanedRecord CleanedRecordMaker::make(const CatalogueRecord& record) {
    CleanedRecord c;
    make_into(c, record);
    return c;
}

// Fills c from the record, with lookups remembered per distinct text. Callers reuse c, so a field
// added later must be set here on all paths, or it would carry the value of the previous record.
// The lookup maps are changed without a lock; a maker must not be shared between threads.
void CleanedRecordMaker::make_into(CleanedRecord& c, const CatalogueRecord& record) {
    c.url = record.url;
    c.page = record.page;
    c.line_no = record.line_no;
    c.minor_planet_number = record.minor_planet_number;
    c.minor_planet_name = record.minor_planet_name;
    c.prov_designation = record.prov_designation;
    c.discovery_date = record.discovery_date;
    c.discovery_year = record.discovery_year;
    c.discovery_reference = record.discovery_reference;
    c.station_name = record.station_name;
    c.discoverer = record.discoverer;
    c.line = record.line;

    // Keyed by the name as written in the list. Many records share a site, so the mapping and the
    // station lookup run once per spelling and maker.
    auto station = stations_.find(record.station_name);
    if (station == stations_.end()) {
        StationFacts f;
        f.canonical = canonical_value(FIELD_STATION_NAME, record.station_name);
        // An empty answer falls back to the name as written, so the canonical column is blank only
        // if the name itself is.
        if (f.canonical.empty()) f.canonical = record.station_name;
        // The station list's exact name lookup, as the enrichment of the record does it.
        f.url = station_entry_for_name(record.station_name).station_url;
        station = stations_.emplace(record.station_name, std::move(f)).first;
    }
    c.station_name_canonical = station->second.canonical;
    c.station_url = station->second.url;

    auto discoverer = discoverers_.find(record.discoverer);
    if (discoverer == discoverers_.end()) {
        DiscovererFacts f;
        f.credits = discoverer_credits(record.discoverer);
        // Joins the credited names in the order of the credits: two credits for A and B give "A;
        // B", and no credits leave the text empty.
        for (const auto& [name, credit] : f.credits) {
            if (!f.canonical.empty()) f.canonical += "; ";
            f.canonical += name;
        }
        discoverer = discoverers_.emplace(record.discoverer, std::move(f)).first;
    }
    c.discoverer_credits = discoverer->second.credits;
    c.discoverer_canonical = discoverer->second.canonical;

    // The code depends on both texts, so both form the key. The zero byte keeps pairs apart that
    // would otherwise join to the same text, such as "ab" + "c" and "a" + "bc". The key is a
    // member so that its memory is reused.
    pair_key_.assign(record.discoverer);
    pair_key_.push_back('\0');
    pair_key_.append(record.station_name);
    auto code = codes_.find(pair_key_);
    if (code == codes_.end()) {
        std::string found = station_code_for_texts(record.discoverer, record.station_name, entries_, token_index_);
        // An empty answer is stored as UNKNOWN_LABEL, so the exports show one spelling for a code
        // that was not found.
        if (found.empty()) found = std::string(UNKNOWN_LABEL);
        code = codes_.emplace(pair_key_, std::move(found)).first;
    }
    c.station_code = code->second;
    // A page address is built only for text shaped like a code. The else branch has to clear the
    // field because c may still hold the address of the record before.
    if (is_station_code_form(c.station_code))
        c.station_code_url = station_page_url(c.station_code);
    else
        c.station_code_url.clear();
}

// Starts with empty lookup tables on each call, so nothing is remembered between calls. For many
// records, keep one CleanedRecordMaker and call it repeatedly.
CleanedRecord cleaned_record_from_mpc_record(const CatalogueRecord& record, const StationEntries& entries,
                                             const StationTokenIndex& token_index) {
    return CleanedRecordMaker(entries, token_index).make(record);
}

// Returns the whole catalogue in memory, in page order and then record order.
std::vector<CleanedRecord> collect_cleaned_records(const ProgressCallback& progress) {
    std::vector<CleanedRecord> out;
    parallel_cleaned_pass<std::vector<CleanedRecord>>(
        [](const std::vector<CatalogueRecord>& records, CleanedRecordMaker& maker) {
            std::vector<CleanedRecord> page;
            page.reserve(records.size());
            for (const auto& r : records) page.push_back(maker.make(r));
            return page;
        },
        [&](std::vector<CleanedRecord>&& page) {
            for (auto& c : page) out.push_back(std::move(c));
        },
        progress);
    return out;
}

// Builds the same object that append_cleaned_record_json writes by hand. A key added, renamed or
// removed here needs the same change there, at its sorted place.
json cleaned_record_to_json(const CleanedRecord& c) {
    json credits = json::array();
    for (const auto& [name, credit] : c.discoverer_credits) credits.push_back(json{{"name", name}, {"credit", credit}});
    return json{{"URL", c.url},
                {"Page", c.page},
                {"Zeilennummer", c.line_no},
                {"MinorPlanetNumber", c.minor_planet_number},
                {"MinorPlanetName", c.minor_planet_name},
                {"ProvDesignation", c.prov_designation},
                {"DiscoveryDate", c.discovery_date},
                {"DiscoveryYear", c.discovery_year},
                {"DiscoveryReference", c.discovery_reference},
                {"StationName", c.station_name},
                {"StationNameCanonical", c.station_name_canonical},
                {"StationCode", c.station_code},
                {"StationCodeURL", c.station_code_url},
                {"StationURL", c.station_url},
                {"Discoverer", c.discoverer},
                {"DiscovererCanonical", c.discoverer_canonical},
                {"DiscovererCredits", std::move(credits)},
                {"Trefferzeile", c.line}};
}

// Writes the object straight into out without building a JSON tree. The opening brace is not
// indented, as the caller has already placed it: with indent 2 the keys stand at column 4 and the
// closing brace at column 2.
void append_cleaned_record_json(std::string& out, const CleanedRecord& c, int indent) {
    const std::string pad(static_cast<size_t>(indent), ' ');
    const std::string key_pad = pad + "  ";
    bool first = true;
    // The first key opens the object and later ones put a comma before themselves, so no trailing
    // comma can arise. Key names are copied without escaping and must therefore be plain literals.
    auto key = [&](std::string_view k) {
        out += first ? "{\n" : ",\n";
        first = false;
        out += key_pad;
        out.push_back('"');
        out += k;
        out += "\": ";
    };
    auto text = [&](std::string_view k, const std::string& v) {
        key(k);
        append_json_string(out, v);
    };
    // Keys in sorted order, as the JSON writer puts them.
    text("Discoverer", c.discoverer);
    text("DiscovererCanonical", c.discoverer_canonical);
    key("DiscovererCredits");
    // An empty list stays on one line as "[]", the way an indenting JSON writer prints it.
    if (c.discoverer_credits.empty()) {
        out += "[]";
    } else {
        out += "[";
        bool first_credit = true;
        for (const auto& [name, credit] : c.discoverer_credits) {
            out += first_credit ? "\n" : ",\n";
            first_credit = false;
            // The keys are sorted inside a credit as well, so "credit" comes before "name". With
            // indent 2 the braces stand at column 6 and these keys at column 8.
            out += key_pad + "  {\n" + key_pad + "    \"credit\": " + json_float(credit) + ",\n" + key_pad +
                   "    \"name\": ";
            append_json_string(out, name);
            out += "\n" + key_pad + "  }";
        }
        out += "\n" + key_pad + "]";
    }
    text("DiscoveryDate", c.discovery_date);
    text("DiscoveryReference", c.discovery_reference);
    text("DiscoveryYear", c.discovery_year);
    text("MinorPlanetName", c.minor_planet_name);
    text("MinorPlanetNumber", c.minor_planet_number);
    text("Page", c.page);
    text("ProvDesignation", c.prov_designation);
    text("StationCode", c.station_code);
    text("StationCodeURL", c.station_code_url);
    text("StationName", c.station_name);
    text("StationNameCanonical", c.station_name_canonical);
    text("StationURL", c.station_url);
    text("Trefferzeile", c.line);
    text("URL", c.url);
    key("Zeilennummer");
    // Written as a number without quotes. No line break follows the closing brace, so the caller
    // can add a comma or end the array.
    out += std::to_string(c.line_no);
    out += "\n" + pad + "}";
}

// One-line form for a table cell, with the name first, unlike the sorted keys of the JSON export.
// Two equal credits give [{"name": "A", "credit": 0.5}, {"name": "B", "credit": 0.5}], and no
// credits give [].
std::string credits_csv_text(const DiscovererCredits& credits) {
    std::string out = "[";
    bool first = true;
    for (const auto& [name, credit] : credits) {
        if (!first) out += ", ";
        first = false;
        out += "{\"name\": ";
        append_json_string(out, name);
        out += ", \"credit\": " + json_float(credit) + "}";
    }
    out += "]";
    return out;
}

std::filesystem::path clean_export_csv_path() { return paths().data_dir / "corvane_cleaned_objects.csv"; }
std::filesystem::path clean_export_json_path() { return paths().data_dir / "corvane_cleaned_objects.json"; }
std::filesystem::path problem_stations_csv_path() { return paths().data_dir / "corvane_problem_stations.csv"; }

namespace {

// One page of the cleaned export: its CSV lines and its JSON objects, the objects
// indented for their place in the array and joined by ",\n  ".
struct CleanedText {
    std::string csv, json;
};

// Runs on a worker and formats a page for both files at once, so each record is cleaned a single
// time and the two exports describe the same records.
CleanedText cleaned_text(const std::vector<CatalogueRecord>& records, CleanedRecordMaker& maker) {
    CleanedText out;
    std::vector<std::string> fields(CLEANED_COLUMNS.size());
    CleanedRecord c;
    for (size_t i = 0; i < records.size(); ++i) {
        maker.make_into(c, records[i]);
        // Position alone ties a value to its header, so these indices must follow the order of
        // CLEANED_COLUMNS. A new column needs its entry there and its assignment here.
        fields[0] = c.url;
        fields[1] = c.page;
        fields[2] = std::to_string(c.line_no);
        fields[3] = c.minor_planet_number;
        fields[4] = c.minor_planet_name;
        fields[5] = c.prov_designation;
        fields[6] = c.discovery_date;
        fields[7] = c.discovery_year;
        fields[8] = c.discovery_reference;
        fields[9] = c.station_name;
        fields[10] = c.station_name_canonical;
        fields[11] = c.station_code;
        fields[12] = c.station_code_url;
        fields[13] = c.station_url;
        fields[14] = c.discoverer;
        fields[15] = c.discoverer_canonical;
        fields[16] = credits_csv_text(c.discoverer_credits);
        fields[17] = c.line;
        append_csv_row(out.csv, fields);
        // Separates objects within the page. The text has no separator at either end, since the
        // calling thread knows whether another page came before.
        if (i) out.json += ",\n  ";
        append_cleaned_record_json(out.json, c, 2);
    }
    return out;
}

}  // namespace

CleanedExportPaths export_cleaned_records(const ProgressCallback& progress) {
    StagedFile csv(clean_export_csv_path());
    StagedFile js(clean_export_json_path());
    std::string header;
    append_csv_row(header, CLEANED_COLUMNS);
    csv.write(header);
    bool first = true;
    parallel_cleaned_pass<CleanedText>(
        [](const std::vector<CatalogueRecord>& records, CleanedRecordMaker& maker) {
            return cleaned_text(records, maker);
        },
        [&](CleanedText&& page) {
            // Writing such a page would add a separator with no object after it and make the JSON
            // invalid.
            if (page.json.empty()) return;  // a page without records
            csv.write(page.csv);
            // Pages with two, zero and one records give "[", A, B from the first, nothing from the
            // second, and a comma with C from the third; the closing bracket follows after the
            // pass.
            js.write(first ? "[\n  " : ",\n  ");
            first = false;
            js.write(page.json);
        },
        progress);
    // If no page held a record the array was never opened, so the complete empty array is written
    // here.
    js.write(first ? "[]" : "\n]");
    // Both complete on disk before either replaces its predecessor.
    csv.finish();
    js.finish();
    csv.publish();
    js.publish();
    return {csv.target(), js.target()};
}

// ---------------------------------------------------------------- catalogue VOTable

namespace {

// Describes the table columns. VOTable cells carry no names and are matched by position, so these
// twenty entries must keep the order in which catalogue_votable_rows writes its cells. The list is
// built at the first call and then shared.
const std::vector<VotField>& catalogue_votable_fields() {
    static const std::vector<VotField> fields{
        {"URL", "char", true, "", "meta.ref.url", "", "Address of the list page that holds the line"},
        {"Page", "char", true, "", "meta.id;meta.file", "", "Name of the list page"},
        {"Zeilennummer", "int", false, "", "meta.record", "", "Line number on the list page"},
        {"MinorPlanetNumber", "int", false, "", "meta.id;meta.main", "", "Number of the minor planet"},
        {"MinorPlanetName", "unicodeChar", true, "", "meta.id", "", "Name of the minor planet (empty when unnamed)"},
        {"ProvDesignation", "char", true, "", "meta.id", "", "Provisional designation"},
        {"DiscoveryDate", "char", true, "", "time.epoch;obs", "timestamp", "Date of discovery (ISO 8601, UTC)"},
        {"DiscoveryYear", "short", false, "yr", "time.epoch;obs", "", "Year of discovery"},
        {"DiscoveryReference", "unicodeChar", true, "", "meta.bib", "", "Reference of the discovery"},
        {"StationName", "unicodeChar", true, "", "meta.id;instr.obsty", "", "Discovery site as the list names it"},
        {"StationNameCanonical", "unicodeChar", true, "", "meta.id;instr.obsty", "",
         "Discovery site after the spelling mappings"},
        {"StationCode", "char", true, "", "meta.code;instr.obsty", "", "Observatory code of the discovery site"},
        {"StationCodeURL", "char", true, "", "meta.ref.url", "", "Address of the observatory code's page"},
        {"StationURL", "char", true, "", "meta.ref.url", "", "Address of the discovery site's own page"},
        {"Discoverer", "unicodeChar", true, "", "meta.note", "", "Discoverers as the list credits them"},
        {"DiscovererCanonical", "unicodeChar", true, "", "meta.note", "",
         "Discoverers after the spelling mappings, separated by \"; \""},
        {"DiscovererCredits", "unicodeChar", true, "", "meta.note", "",
         "Each discoverer with the credit, as a JSON list"},
        {"Trefferzeile", "unicodeChar", true, "", "meta.note", "", "The list line as published"},
        {"StationLongitude", "double", false, "deg", "pos.earth.lon", "",
         "Longitude of the observatory (east positive), from the list of observatory codes"},
        {"StationLatitude", "double", false, "deg", "pos.earth.lat", "",
         "Geodetic latitude of the observatory (WGS 84), from the list of observatory codes"},
    };
    return fields;
}

std::string catalogue_votable_rows(const std::vector<CatalogueRecord>& records, CleanedRecordMaker& maker,
                                   const StationMap& by_code) {
    std::string out;
    // A rough guess at the text per record; a longer page merely makes the string grow.
    out.reserve(records.size() * 640);
    CleanedRecord c;
    std::string credits;
    for (const CatalogueRecord& record : records) {
        maker.make_into(c, record);
        votable_begin_row(out);
        votable_text_cell(out, c.url);
        votable_text_cell(out, c.page);
        // The line number is already an integer and is written directly, while the planet number
        // and year are held as text and go through votable_integer_cell.
        out += "<TD>";
        out += std::to_string(c.line_no);
        out += "</TD>";
        votable_integer_cell(out, c.minor_planet_number);
        votable_text_cell(out, c.minor_planet_name);
        votable_text_cell(out, c.prov_designation);
        votable_text_cell(out, c.discovery_date);
        votable_integer_cell(out, c.discovery_year);
        votable_text_cell(out, c.discovery_reference);
        votable_text_cell(out, c.station_name);
        votable_text_cell(out, c.station_name_canonical);
        votable_text_cell(out, c.station_code);
        votable_text_cell(out, c.station_code_url);
        votable_text_cell(out, c.station_url);
        votable_text_cell(out, c.discoverer);
        votable_text_cell(out, c.discoverer_canonical);
        votable_text_cell(out, credits_csv_text(c.discoverer_credits));
        votable_text_cell(out, c.line);
        const StationEntry* site = nullptr;
        // Coordinates need both a listed code and an entry with a position. The pointer refers
        // into by_code, which must therefore stay unchanged while rows are made.
        if (auto it = by_code.find(c.station_code); it != by_code.end() && it->second.position) site = &it->second;
        // NAN stands for a position that is not known; the two cells are still written so that the
        // row keeps its full number of columns.
        votable_degrees_cell(out, site ? site->position->longitude : NAN);
        votable_degrees_cell(out, site ? site->position->latitude : NAN);
        votable_end_row(out);
    }
    return out;
}

}  // namespace

std::filesystem::path catalogue_votable_path() { return paths().data_dir / "corvane_catalogue.vot"; }

void write_catalogue_votable(const std::filesystem::path& path, const ProgressCallback& progress) {
    // The shared pointer is held to the end of the function, so the map read by the workers stays
    // alive even if the station cache is replaced meanwhile.
    const std::shared_ptr<const StationMaps> stations = load_station_cache();
    StagedFile out(path);
    out.write(votable_head("corvane_catalogue", "Numbered minor planets with their discovery circumstances",
                           {{"source", start_url()},
                            {"stations", station_source_url()},
                            {"date", votable_time_stamp()}},
                           catalogue_votable_fields()));
    parallel_cleaned_pass<std::string>(
        [&](const std::vector<CatalogueRecord>& records, CleanedRecordMaker& maker) {
            return catalogue_votable_rows(records, maker, stations->by_code);
        },
        [&](std::string&& rows) { out.write(rows); }, progress);
    // Closes the elements opened by the head, so it has to follow the last row and come before
    // publishing.
    out.write(votable_tail());
    out.publish();
}

std::filesystem::path export_catalogue_votable(const ProgressCallback& progress) {
    write_catalogue_votable(catalogue_votable_path(), progress);
    return catalogue_votable_path();
}

// ---------------------------------------------------------------- problem stations

std::filesystem::path export_problem_stations(const ProgressCallback& progress) {
    const StationEntries entries = station_code_entries();
    const StationTokenIndex token_index = station_code_token_index(entries);
    struct Problem {
        std::string station, discoverer;
        long long count = 0;
        std::string number, page, url, raw;
        long long line = 0;
    };
    // Problems counted in the order first met, their first line as the example.
    struct Problems {
        std::vector<Problem> items;
        std::unordered_map<std::string, size_t> slot;
        std::string key;
        // Finds or creates the entry for a pair and sets fresh when it is new. The reference is
        // valid until the next call on the same object, as adding an item can move the whole
        // vector.
        Problem& at(const std::string& station, const std::string& discoverer, bool& fresh) {
            key = station;
            key.push_back('\0');
            key += discoverer;
            // The current size is the index the new item will get, so it must be read before the
            // item is appended. For a known pair try_emplace leaves the stored index alone.
            auto [it, is_new] = slot.try_emplace(key, items.size());
            fresh = is_new;
            if (is_new) {
                items.emplace_back();
                items.back().station = station;
                items.back().discoverer = discoverer;
            }
            return items[it->second];
        }
    };
    // Touched by the calling thread alone; workers fill a Problems object of their own for each
    // page.
    Problems all;
    parallel_page_pass<Problems>(
        [&](const std::string& url, const std::string& text) {
            Problems page;
            for (auto& r : parse_page_records(url, text)) {
                if (station_code_for_texts(r.discoverer, r.station_name, entries, token_index) != UNKNOWN_LABEL)
                    continue;
                bool fresh = false;
                // Empty names are replaced by UNKNOWN_LABEL before the lookup, so records without
                // a station or discoverer gather in one row instead of a row with blank cells.
                Problem& p = page.at(r.station_name.empty() ? std::string(UNKNOWN_LABEL) : r.station_name,
                                     r.discoverer.empty() ? std::string(UNKNOWN_LABEL) : r.discoverer, fresh);
                if (fresh) {
                    p.number = r.minor_planet_number;
                    p.page = r.page;
                    p.url = r.url;
                    // The line can be moved out because the record is not needed after this step;
                    // the station and discoverer texts were copied by at().
                    p.raw = std::move(r.line);
                    p.line = r.line_no;
                }
                ++p.count;
            }
            return page;
        },
        [&](Problems&& page) {
            // Pages come in order, so the example kept is the one from the earliest page. Three
            // cases on the first page and two on a later one give a count of 5 with the first
            // page's line.
            for (auto& p : page.items) {
                bool fresh = false;
                Problem& q = all.at(p.station, p.discoverer, fresh);
                // A new pair takes over the page's entry with its count and example. Its names
                // equal those used for the key, so the index in slot still fits.
                if (fresh)
                    q = std::move(p);
                else
                    q.count += p.count;
            }
        },
        [&](long long done, long long total) {
            report(progress, ProgressStep::problem_stations, done, total);
        });
    std::vector<Problem>& problems = all.items;

    // Case-folded names are prepared once per entry, as the sort compares them many times. The
    // positions match those of problems.
    std::vector<std::pair<std::string, std::string>> folded;
    folded.reserve(problems.size());
    for (const auto& p : problems) folded.emplace_back(casefold(p.station), casefold(p.discoverer));
    // Indices are sorted instead of the entries, which keeps problems and folded aligned.
    std::vector<size_t> order(problems.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Largest count first, then station, then discoverer, without regard to case. The stable sort
    // leaves entries that differ in case alone in the order first met, so repeated runs over the
    // same pages give the same file.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (problems[a].count != problems[b].count) return problems[a].count > problems[b].count;
        return folded[a] < folded[b];
    });

    StagedFile out(problem_stations_csv_path());
    std::string buf;
    append_csv_row(buf, PROBLEM_STATION_COLUMNS);
    for (size_t i : order) {
        const Problem& p = problems[i];
        append_csv_line(buf, {p.station, p.discoverer, std::string(UNKNOWN_LABEL), std::to_string(p.count), p.number,
                              p.page, std::to_string(p.line), p.url, p.raw});
        // Text is handed on in blocks of a little over 1 MiB, which avoids one write per row
        // without holding the whole file in memory.
        if (buf.size() > (1 << 20)) {
            out.write(buf);
            buf.clear();
        }
    }
    // Writes what is left after the last block; without any problem this is just the header line.
    out.write(buf);
    out.publish();
    return out.target();
}

}  // namespace corvane
