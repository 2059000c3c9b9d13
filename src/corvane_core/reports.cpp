#include "corvane_core/reports.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <functional>
#include <mutex>
#include <exception>
#include <fmt/format.h>
#include <utf8proc.h>

#include "corvane_core/csv.h"
#include "corvane_core/digest.h"
#include "corvane_core/executor.h"
#include "corvane_core/html_page.h"
#include "corvane_core/http.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_assets.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"

namespace corvane {

namespace {

// Reports can be rewritten by repeating the search, so they skip the fsync that the
// data files pay for; the rename still keeps a reader from seeing half a file.
constexpr bool SYNC_REPORTS = false;

// The name part of a report file at most; with the mode, "_hits", the digest tag and the
// extension the name stays far below the usual 255-byte limit.
constexpr size_t MAX_SLUG_CHARS = 80;

// The table is laid out as a grid of rows with the same column tracks in every row and
// in the header (a real table of 150,000 rows takes minutes to lay out, and again after
// every sort). Above this many rows the body is split into groups of GROUP_ROWS rows that
// the browser renders only when they come near the view. The browser's work per frame
// (while the page loads, and on every scroll) grows with the number of such elements,
// so they are groups, not single rows: with one per row the largest report took minutes
// to load and seconds per scrolled frame.
constexpr size_t MANY_ROWS = 1000;
constexpr size_t GROUP_ROWS = 250;

// From this many hits each report is made in slices on several threads.
constexpr size_t PARALLEL_REPORT_ROWS = 20000;

// From this many hits the three files are made and written at the same time: a few
// hundred rows already take milliseconds per file, more than a thread costs.
constexpr size_t PARALLEL_FILE_ROWS = 256;

std::string mode_summary_label(const std::string& mode) {
    if (mode == "discoverer") return "Entdeckername";
    if (mode == "minor_name") return "Kleinplanetenname";
    if (mode == "all") return "kompletter Text";
    return mode;
}

std::string mode_phrase(const std::string& mode) {
    if (mode == "discoverer") return "im Entdeckernamen";
    if (mode == "minor_name") return "im Kleinplanetennamen";
    if (mode == "all") return "im Namen oder Text";
    return mode;
}

// " (Filter: ...)" after a title, empty without filters.
std::string filters_title_part(const SearchFilters& filters) {
    const std::string words = describe_filters(filters);
    return words.empty() ? std::string() : " (Filter: " + words + ")";
}

// Per-row texts that would otherwise be a string of their own in every row; one per
// piece of rows, reused from row to row.
struct RowScratch {
    std::string line_no, page, object_url, before, after;
    std::string object_url_base = mpc_object_url_template_base();

    void set_line_no(long long n) {
        line_no.clear();
        append_decimal(line_no, n);
    }
    std::string_view page_of(const CatalogueRecord& r) {
        if (!r.page.empty()) return r.page;
        page = page_filename(r.url);
        return page;
    }
    void set_object_url(const CatalogueRecord& r) {
        object_url = object_url_base;
        if (!append_mpc_object_id(object_url, r)) object_url.clear();
    }
};

// ---- CSV --------------------------------------------------------------------------

constexpr std::array<std::string_view, 15> CSV_COLUMNS{
    "URL",          "Zeilennummer",  "MPCDatei",   "MinorPlanetNumber", "MinorPlanetName",
    "ProvDesignation", "DiscoveryDate", "DiscoveryYear", "StationCode", "StationName",
    "Discoverer",   "HitType",       "KontextVorher", "KontextNachher",  "Trefferzeile"};

// ---- HTML -------------------------------------------------------------------------

constexpr const char* STYLE = R"css(:root{--ink:#18202f;--muted:#5f6672;--line:#bfc9d4;--head:#e9eef4;--accent:#0f5b78;--bg:#f7f8fa;--row:#ffffff;--detail:#fbfcfe;--sort-mark:var(--accent)}
body{margin:0;color:var(--ink);background:var(--bg);line-height:1.45}
header{background:#ffffff;padding:22px 24px;border-bottom:1px solid var(--line)}
.title-row{display:flex;align-items:center;gap:12px}
.report-logo{width:44px;height:44px;flex:none}
h1{font-size:1.5rem;margin:0}
.start{margin:10px 0 0;color:var(--muted)}
.summary{display:flex;flex-wrap:wrap;gap:10px;margin-top:14px}
.metric{background:#ffffff;border:1px solid var(--line);padding:8px 10px;border-radius:6px;min-width:150px}
.metric b{display:block;color:var(--accent);font-size:1.18rem}
main{padding:0 24px 24px}
section{margin-top:18px}
#hits-table{display:block;width:100%;background:var(--row);font-size:0.875rem}
#hits-table thead{display:block;position:sticky;top:0;z-index:1}
#hits-table tbody{display:block}
th,td{box-sizing:border-box;min-width:0;border:0 solid var(--line);border-width:0 1px 1px 0;padding:8px;overflow-wrap:anywhere}
tr>:first-child{border-left-width:1px}
th{background:var(--head);border-top-width:1px}
th button{overflow-wrap:anywhere}
a{color:var(--accent)}
.errors{background:var(--detail);border:1px solid var(--line);padding:4px 16px}
table.many tbody{content-visibility:auto;contain-intrinsic-size:auto 16000px}
table.loading th button{cursor:progress}
)css";

struct Heading {
    const char* label;
    SortRule rule;
    int weight;  // share of the table's width
};
// The stated widths 7 %, 13 %, ... add up to 106 %: each column keeps its share of the
// sum, so nothing is cut off and both layouts divide the width alike.
constexpr Heading HEADINGS[] = {
    {"Zeilennummer", SortRule::number, 7},   {"MPC-Datei", SortRule::text, 13},
    {"MinorPlanetNumber", SortRule::number, 8}, {"MinorPlanetName", SortRule::text, 13},
    {"Prov. Bezeichnung", SortRule::text, 11},  {"Entdeckungsdatum", SortRule::text, 9},
    {"Stationscode", SortRule::text, 7},        {"Stationsname", SortRule::text, 13},
    {"Entdecker", SortRule::text, 15},          {"Trefferart", SortRule::text, 10},
};

// The texts a row shows, column by column (as append_row writes them).
std::array<std::string_view, std::size(HEADINGS)> shown_texts(const CatalogueRecord& h, std::string_view page,
                                                              std::string_view line_no) {
    return {line_no,           page,           h.minor_planet_number, h.minor_planet_name, h.prov_designation,
            h.discovery_date,  h.station_code, h.station_name,        h.discoverer,        h.hit_type};
}

// Padding and borders of a cell (8 px each side, a 1 px border, the first column's left
// border) and a little room for font differences.
constexpr int CELL_EXTRA_PX = 18;

// The column tracks of every row. Each column is at least as wide as its longest word (heading or cell, up to 24 characters),
// so words are not broken; the shares split what is left of the width. Below the sum of
// those widths the table grows wider than the window, which then scrolls sideways.
std::string column_style(const SearchResult& result) {
    constexpr size_t N = std::size(HEADINGS);
    using Widths = std::array<double, N>;
    Widths min_em{};
    for (size_t i = 0; i < N; ++i) min_em[i] = longest_word_em(HEADINGS[i].label, true);
    // Large results are measured in slices on threads, each from the headings' widths.
    const size_t hits = result.hits.size();
    const size_t slices = hits < PARALLEL_REPORT_ROWS ? 1 : std::clamp<size_t>(worker_budget(), 1, 8);
    std::vector<Widths> slice_em(slices, min_em);
    parallel_for(
        slices,
        [&](size_t k) {
            Widths& em = slice_em[k];
            RowScratch scratch;
            for (size_t j = hits * k / slices, end = hits * (k + 1) / slices; j < end; ++j) {
                const CatalogueRecord& h = result.hits[j];
                scratch.set_line_no(h.line_no);
                const auto texts = shown_texts(h, scratch.page_of(h), scratch.line_no);
                for (size_t i = 0; i < N; ++i)
                    // No letter is wider than 1 em: a text of fewer bytes cannot hold a longer word.
                    if (static_cast<double>(texts[i].size()) > em[i])
                        em[i] = std::max(em[i], longest_word_em(texts[i], false));
            }
        },
        ParallelOptions{.workers = slices});
    for (const Widths& em : slice_em)
        for (size_t i = 0; i < N; ++i) min_em[i] = std::max(min_em[i], em[i]);
    int weights = 0;
    double sum_em = 0;
    for (size_t i = 0; i < N; ++i) {
        weights += HEADINGS[i].weight;
        min_em[i] = std::ceil(min_em[i] * 1.04 * 10) / 10;  // rendering differences between fonts
        sum_em += min_em[i];
    }
    const std::string sum = fmt::format("({:.1f}em + {}px)", sum_em, CELL_EXTRA_PX * static_cast<int>(N));
    std::string tracks;
    for (size_t i = 0; i < N; ++i)
        tracks += fmt::format("{}calc({:.1f}em + {}px + (100% - {}) * {} / {})", i ? " " : "", min_em[i], CELL_EXTRA_PX,
                              sum, HEADINGS[i].weight, weights);
    return "#hits-table{min-width:calc" + sum + "}\n#hits-table tr{display:grid;grid-template-columns:" + tracks + "}\n";
}

void append_metric(std::string& out, std::string_view value, const char* label) {
    out += "<div class=\"metric\"><b>";
    append_escaped(out, value);
    out += "</b>";
    out += label;
    out += "</div>\n";
}

void append_row(std::string& out, const CatalogueRecord& h, const std::string& station_code_title, RowScratch& scratch) {
    scratch.set_line_no(h.line_no);
    scratch.set_object_url(h);
    const std::string& line_no = scratch.line_no;
    const std::string& object_url = scratch.object_url;
    out += "<tr><td data-sort=\"";
    out += line_no;
    out += "\">";
    append_link(out, h.url, line_no);
    out += "</td><td>";
    append_escaped(out, scratch.page_of(h));
    out += "</td><td data-sort=\"";
    append_escaped(out, h.minor_planet_number);
    out += "\">";
    append_link(out, object_url, h.minor_planet_number, "MPC-Datenbankseite");
    out += "</td><td>";
    append_link(out, object_url, h.minor_planet_name, "MPC-Datenbankseite");
    out += "</td><td>";
    append_link(out, object_url, h.prov_designation, "MPC-Datenbankseite");
    out += "</td><td>";
    append_escaped(out, h.discovery_date);
    out += "</td><td>";
    append_link(out, h.station_code_url, h.station_code, station_code_title);
    out += "</td><td>";
    append_link(out, h.station_url, h.station_name, "Stationsseite");
    out += "</td><td>";
    append_escaped(out, h.discoverer);
    out += "</td><td>";
    append_escaped(out, h.hit_type);
    out += "</td></tr>\n";
}

}  // namespace

std::string slug_for_term(const std::string& term) {
    std::string trimmed = trim(term);
    std::string lowered;
    lowered.reserve(trimmed.size());
    for (size_t i = 0; i < trimmed.size();) {
        char32_t cp = next_code_point(trimmed, i);
        if (cp == 0x130) {  // the one letter whose lower case is two code points
            lowered += "i\xCC\x87";
            continue;
        }
        append_utf8(lowered, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
    std::string slug;
    bool in_run = false;
    for (unsigned char c : lowered) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (keep) {
            slug.push_back(static_cast<char>(c));
            in_run = false;
        } else if (!in_run) {
            // A multi-byte character is one run of non-ASCII bytes, so it yields one "_".
            slug.push_back('_');
            in_run = true;
        }
    }
    size_t a = slug.find_first_not_of('_');
    // Terms without a letter or digit of ASCII ("日本", "ß", "%") and very long ones are
    // told apart by their digest, so they neither share nor overflow a file name. (Only
    // then: the first digest of a process costs more than a small search.)
    auto tag = [&] { return "_" + sha256_hex(trimmed).substr(0, 8); };
    if (a == std::string::npos) return trimmed.empty() ? "suche" : "suche" + tag();
    size_t b = slug.find_last_not_of('_');
    slug = slug.substr(a, b - a + 1);
    if (slug.size() > MAX_SLUG_CHARS) {
        slug.resize(MAX_SLUG_CHARS);
        while (!slug.empty() && slug.back() == '_') slug.pop_back();
        slug += tag();
    }
    return slug;
}

std::string mode_and_filters_phrase(const std::string& mode, const SearchFilters& filters) {
    const std::string words = describe_filters(filters);
    return words.empty() ? mode_phrase(mode) : mode_phrase(mode) + " (" + words + ")";
}

std::string asteroid_count_label(const std::string& term, const std::string& mode, const SearchFilters& filters) {
    if (!term.empty()) return "Anzahl verschiedener Asteroiden mit \"" + term + "\" " + mode_and_filters_phrase(mode, filters);
    const std::string words = describe_filters(filters);
    return words.empty() ? "Anzahl verschiedener Asteroiden" : "Anzahl verschiedener Asteroiden (" + words + ")";
}

ReportPaths output_paths_for_term(const std::string& term, const std::string& mode, const SearchFilters& filters) {
    std::string stem = slug_for_term(term);
    if (mode != "discoverer") stem += "_" + slug_for_term(mode);
    stem += filters_file_suffix(filters);
    stem += "_hits";
    const fs::path& dir = paths().data_dir;
    return ReportPaths{dir / (stem + ".csv"), dir / (stem + ".html"), dir / (stem + ".txt")};
}

namespace {

// A report is a head, one block per hit and a tail. It is written as it is made, in
// pieces of ROWS_PER_PIECE hits, so its memory does not grow with the hits; for large
// results the pieces are made in parallel and written in order.
struct ReportText {
    std::string head, tail;
    size_t bytes_per_hit = 1024;  // generous: capacity that is never touched costs no memory
    std::function<void(std::string&, size_t first, size_t last)> rows;
    // The text report's lines are joined by line breaks: the last one is left out.
    bool drop_final_newline = false;
};

// A few megabytes of text per piece at most.
constexpr size_t ROWS_PER_PIECE = 1024;

// Writes into the file, holding back the last byte when the report drops its final
// line break (every piece ends with one, so only the very last is dropped).
class ReportSink {
public:
    ReportSink(PendingFile& file, bool drop_final_newline) : file_(file), hold_(drop_final_newline) {}
    void put(std::string_view bytes) {
        if (bytes.empty()) return;
        if (!hold_) {
            file_.write(bytes);
            return;
        }
        if (held_) file_.write(std::string_view(&last_, 1));
        file_.write(bytes.substr(0, bytes.size() - 1));
        last_ = bytes.back();
        held_ = true;
    }
    void end() {
        if (held_ && last_ != '\n') file_.write(std::string_view(&last_, 1));
        held_ = false;
    }

private:
    PendingFile& file_;
    bool hold_;
    bool held_ = false;
    char last_ = 0;
};

void stream_report(const ReportText& r, size_t hits, unsigned parts, PendingFile& file) {
    ReportSink sink(file, r.drop_final_newline);
    sink.put(r.head);
    const size_t pieces = (hits + ROWS_PER_PIECE - 1) / ROWS_PER_PIECE;
    // A piece is made in the buffer of one already written: a fresh buffer of megabytes
    // per piece costs page faults and heap growth on every thread.
    std::mutex spare_mutex;
    std::vector<std::string> spare;
    auto make_piece = [&](size_t k) {
        const size_t first = k * ROWS_PER_PIECE, last = std::min(hits, first + ROWS_PER_PIECE);
        std::string piece;
        {
            std::lock_guard lock(spare_mutex);
            if (!spare.empty()) {
                piece = std::move(spare.back());
                spare.pop_back();
            }
        }
        piece.clear();
        piece.reserve((last - first) * r.bytes_per_hit);
        r.rows(piece, first, last);
        return piece;
    };
    auto write_piece = [&](size_t, std::string&& piece) {
        sink.put(piece);
        std::lock_guard lock(spare_mutex);
        spare.push_back(std::move(piece));
    };
    if (parts <= 1 || pieces < 2) {
        for (size_t k = 0; k < pieces; ++k) write_piece(k, make_piece(k));
    } else {
        ordered_parallel<std::string>(pieces, make_piece, write_piece,
                                      ParallelOptions{.workers = parts, .window = parts + 1});
    }
    sink.put(r.tail);
    sink.end();
    file.finish();
}

ReportText csv_report(const SearchResult& result) {
    ReportText r;
    append_csv_row(r.head, CSV_COLUMNS);
    r.rows = [&result](std::string& out, size_t first, size_t last) {
        RowScratch scratch;
        for (size_t k = first; k < last; ++k) {
            const CatalogueRecord& h = result.hits[k];
            scratch.set_line_no(h.line_no);
            scratch.before.clear();
            scratch.after.clear();
            append_context(scratch.before, h.before);
            append_context(scratch.after, h.after);
            const std::string_view line_no = scratch.line_no, before = scratch.before, after = scratch.after;
            const std::string_view values[] = {
                h.url, line_no, h.mpc_file, h.minor_planet_number, h.minor_planet_name, h.prov_designation,
                h.discovery_date, h.discovery_year, h.station_code, h.station_name, h.discoverer, h.hit_type,
                before, after, h.line};
            static_assert(std::size(values) == CSV_COLUMNS.size());
            append_csv_row(out, values);
        }
    };
    return r;
}

ReportText html_report(const SearchResult& result) {
    const std::string start = start_url();
    ReportText r;
    r.bytes_per_hit = 1536;
    std::string& out = r.head;
    const std::string title = result.term + "-Treffer in MPC NumberedMPs" + filters_title_part(result.filters);
    const std::string style = std::string(STYLE) + column_style(result);
    append_page_head(out, PageHead{.title = title, .style = style});
    out += "<header>\n<div class=\"title-row\">"
           "<img class=\"report-logo\" src=\"assets/corvane_icon.svg\" alt=\"Corvane\"><h1>";
    append_escaped(out, result.term);
    out += "-Treffer in direkt verlinkten MPC-NumberedMPs-Seiten";
    append_escaped(out, filters_title_part(result.filters));
    out += "</h1></div>\n<p class=\"start\">Startseite: <a href=\"";
    append_escaped(out, start);
    out += "\">";
    append_escaped(out, start);
    out += "</a></p>\n<div class=\"summary\">\n";
    append_metric(out, std::to_string(result.pages_examined), "untersuchte Seiten");
    append_metric(out, std::to_string(result.hits.size()), "Trefferzeilen");
    append_metric(out, std::to_string(result.asteroid_count), "verschiedene Asteroiden");
    append_metric(out, std::to_string(result.errors.size()), "Seitenfehler");
    append_metric(out, mode_summary_label(result.mode), "Suchfeld");
    if (result.filters.active()) append_metric(out, describe_filters(result.filters), "Filter");
    out += "</div>\n</header>\n<main>\n<section>\n<table id=\"hits-table\"";
    const bool many = result.hits.size() > MANY_ROWS;
    // The first rows show while the rest loads; "loading" marks the headings as not yet
    // sortable (the sorting script comes after the last row).
    out += many ? " class=\"many loading\">\n" : ">\n";
    std::vector<SortColumn> columns;
    for (const auto& h : HEADINGS) columns.push_back({h.label, h.rule});
    append_sortable_head(out, columns);
    out += "<tbody>\n";

    r.rows = [&result, many, title = "Stationscode auf " + deployment().station_list_name](std::string& o, size_t first,
                                                                                             size_t last) {
        RowScratch scratch;
        for (size_t k = first; k < last; ++k) {
            if (many && k > 0 && k % GROUP_ROWS == 0) o += "</tbody>\n<tbody>\n";
            append_row(o, result.hits[k], title, scratch);
        }
    };

    std::string& t = r.tail;
    t += "</tbody>\n</table>\n";
    if (many) t += "<script>document.getElementById('hits-table').classList.remove('loading');</script>\n";
    t += "</section>\n";
    if (!result.errors.empty()) {
        t += "<section class=\"errors\">\n<h2>Fehlerhafte Seiten</h2>\n<ul>\n";
        for (const auto& [url, text] : result.errors) {  // ErrorMap is ordered by address
            t += "<li>";
            append_link(t, url, url);
            t += ": ";
            append_escaped(t, text);
            t += "</li>\n";
        }
        t += "</ul>\n</section>\n";
    }
    t += "</main>\n";
    append_page_end(t);
    return r;
}

void append_line(std::string& out, std::string_view a, std::string_view b = {}) {
    out.append(a);
    out.append(b);
    out.push_back('\n');
}

void append_numbered_line(std::string& out, std::string_view lead, long long no, std::string_view rest = {}) {
    out += lead;
    append_decimal(out, no);
    append_line(out, rest);
}

void append_context_line(std::string& out, const char* lead, long long no, std::string_view text) {
    out += lead;
    append_decimal(out, no);
    out += ": ";
    append_line(out, text);
}

// Every line ends in a line break here; the very last one is dropped, since the
// report's lines are joined by line breaks.
ReportText text_report(const SearchResult& result) {
    ReportText r;
    r.drop_final_newline = true;
    r.bytes_per_hit = 1280;
    std::string& out = r.head;
    append_line(out, result.term,
                "-Treffer in direkt verlinkten MPC-NumberedMPs-Seiten" + filters_title_part(result.filters));
    append_line(out, "Startseite: ", start_url());
    append_line(out, "Suchbegriff: ", result.term);
    append_line(out, "Suchfeld: ", result.mode);
    if (result.filters.active()) append_line(out, "Filter: ", describe_filters(result.filters));
    append_line(out, "Anzahl untersuchter Seiten: ", std::to_string(result.pages_examined));
    append_line(out, "Anzahl Treffer: ", std::to_string(result.hits.size()));
    append_line(out, asteroid_count_label(result.term, result.mode, result.filters) + ": ",
                std::to_string(result.asteroid_count));
    append_line(out, "Seitenfehler: ", std::to_string(result.errors.size()));
    append_line(out, "");
    r.rows = [&result](std::string& o, size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) {
            const CatalogueRecord& h = result.hits[k];
            append_numbered_line(o, "Treffer ", static_cast<long long>(k + 1));
            append_line(o, "URL: ", h.url);
            append_numbered_line(o, "Zeilennummer: ", h.line_no);
            append_line(o, "MinorPlanetNumber: ", h.minor_planet_number);
            append_line(o, "MinorPlanetName: ", h.minor_planet_name);
            append_line(o, "ProvDesignation: ", h.prov_designation);
            append_line(o, "DiscoveryDate: ", h.discovery_date);
            append_line(o, "StationCode: ", h.station_code);
            append_line(o, "StationName: ", h.station_name);
            append_line(o, "Discoverer: ", h.discoverer);
            append_line(o, "Kontext:");
            for (const auto& [no, text] : h.before) append_context_line(o, "  ", no, text);
            append_context_line(o, "> ", h.line_no, h.line);
            for (const auto& [no, text] : h.after) append_context_line(o, "  ", no, text);
            append_line(o, "");
        }
    };
    if (!result.errors.empty()) {
        append_line(r.tail, "Fehlerhafte Seiten:");
        for (const auto& [url, text] : result.errors) append_line(r.tail, "- " + url + ": ", text);
    }
    return r;
}

// Threads per report for a result of this many hits.
unsigned slices_for(size_t hits) {
    if (hits < PARALLEL_REPORT_ROWS) return 1;
    return static_cast<unsigned>(std::clamp<size_t>(worker_budget() / 3, 1, 4));
}

void write_report(const ReportText& r, size_t hits, const std::filesystem::path& path) {
    PendingFile file(path, SYNC_REPORTS);
    stream_report(r, hits, slices_for(hits), file);
    file.commit();
}

}  // namespace

void write_csv(const SearchResult& result, const std::filesystem::path& path) {
    write_report(csv_report(result), result.hits.size(), path);
}

void write_html(const SearchResult& result, const std::filesystem::path& path) {
    ensure_page_assets(path.parent_path());
    write_report(html_report(result), result.hits.size(), path);
}

void write_text_report(const SearchResult& result, const std::filesystem::path& path) {
    write_report(text_report(result), result.hits.size(), path);
}

ReportPaths write_reports(const SearchResult& result) {
    ReportPaths p = output_paths_for_term(result.term, result.mode, result.filters);
    const size_t hits = result.hits.size();
    const unsigned parts = slices_for(hits);
    ensure_page_assets(p.html.parent_path());
    // The three files are replaced together: each is written to its temporary file
    // first, and only when all three are written do they replace the old ones. A failed
    // write leaves the old reports and no temporary file.
    PendingFile csv(p.csv, SYNC_REPORTS), html(p.html, SYNC_REPORTS), text(p.text, SYNC_REPORTS);
    const ReportText csv_text = csv_report(result), html_text = html_report(result), text_text = text_report(result);
    if (hits < PARALLEL_FILE_ROWS) {
        stream_report(csv_text, hits, parts, csv);
        stream_report(html_text, hits, parts, html);
        stream_report(text_text, hits, parts, text);
    } else {
        // The three are made and written at the same time; the first failure in file
        // order is raised.
        run_parallel({[&] { stream_report(csv_text, hits, parts, csv); },
                      [&] { stream_report(html_text, hits, parts, html); },
                      [&] { stream_report(text_text, hits, parts, text); }},
                     ParallelOptions{3, 3, false});
    }
    csv.commit();
    html.commit();
    text.commit();
    return p;
}

}  // namespace corvane
