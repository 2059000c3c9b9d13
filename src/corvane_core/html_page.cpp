#include "corvane_core/html_page.h"

#include <algorithm>
#include <array>

#include "corvane_core/app_info.h"
#include "corvane_core/settings.h"
#include "corvane_core/sse_scan.h"

namespace corvane {

namespace {

constexpr std::array<bool, 256> make_specials() {
    std::array<bool, 256> t{};
    for (unsigned char c : {'&', '<', '>', '"', '\''}) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> SPECIAL = make_specials();

// Rules every page shares: the font, left-aligned cells and the sort buttons of the
// table headings with their direction mark.
constexpr const char* BASE_STYLE = R"css(body{font-family:"Segoe UI",Arial,sans-serif}
th,td{text-align:left;vertical-align:top}
th button{display:block;width:100%;border:0;background:transparent;padding:0;margin:0;font:inherit;font-weight:bold;color:inherit;text-align:left;cursor:pointer}
th[aria-sort=ascending] button::after{content:" \25B2";color:var(--sort-mark,inherit)}
th[aria-sort=descending] button::after{content:" \25BC";color:var(--sort-mark,inherit)}
)css";

// Sorting 200,000 rows within a second: each column's keys are read from the cells once,
// at its first sort, as ranks (text columns by sorting only their distinct values with
// one collator, number columns by their distinct numbers); a sort then packs rank and
// shown position into one number per row and sorts those natively (equal keys keep the
// order shown before), and puts the rows back with one call per body. A table may split
// its rows over several bodies: they are sorted as one, and each body keeps its number
// of rows. A long sort shows the busy cursor first and runs a frame later.
constexpr const char* SORT_SCRIPT = R"js(<style>html.sorting,html.sorting *{cursor:progress!important}</style>
<script>
(function () {
  var collator = new Intl.Collator('de', {numeric: true});
  // Below this many rows a sort takes milliseconds: it runs at once, without the cursor.
  var QUICK_ROWS = 10000;
  function cellValue(cell) {
    if (!cell) return '';
    var v = cell.getAttribute('data-sort');
    return v !== null ? v : cell.textContent.trim();
  }
  function numberOf(text) {
    var x = parseFloat(text.replace(',', '.'));
    return isFinite(x) ? x : 0;
  }
  function stateOf(table) {
    if (table.corvaneSort) return table.corvaneSort;
    var bodies = Array.prototype.slice.call(table.tBodies), sizes = [], rows = [], i, j;
    for (i = 0; i < bodies.length; i++) {
      var group = bodies[i].rows;
      sizes.push(group.length);
      for (j = 0; j < group.length; j++) rows.push(group[j]);
    }
    var order = new Uint32Array(rows.length);
    for (i = 0; i < rows.length; i++) order[i] = i;
    table.corvaneSort = {bodies: bodies, sizes: sizes, rows: rows, order: order, ranks: {}};
    return table.corvaneSort;
  }
  function ranksOf(state, col, numeric) {
    var name = col + (numeric ? 'n' : 't');
    if (state.ranks[name]) return state.ranks[name];
    var rows = state.rows, n = rows.length, values = new Array(n), rank = new Map(), i;
    for (i = 0; i < n; i++) {
      var v = cellValue(rows[i].cells[col]);
      values[i] = numeric ? numberOf(v) : v;
      rank.set(values[i], 0);
    }
    var distinct = Array.from(rank.keys());
    distinct.sort(numeric ? function (a, b) { return a - b; } : collator.compare);
    for (i = 0; i < distinct.length; i++) rank.set(distinct[i], i);
    var ranks = new Float64Array(n);
    for (i = 0; i < n; i++) ranks[i] = rank.get(values[i]);
    state.ranks[name] = {ranks: ranks, top: distinct.length - 1};
    return state.ranks[name];
  }
  function sortTable(table, col, numeric) {
    if (typeof table === 'string') table = document.getElementById(table);
    var state = stateOf(table), keys = ranksOf(state, col, numeric), order = state.order, n = order.length, i, j;
    var asc = table.getAttribute('data-sort-col') === String(col) ? table.getAttribute('data-sort-dir') !== 'asc' : true;
    var packed = new Float64Array(n), ranks = keys.ranks, top = keys.top;
    for (i = 0; i < n; i++) packed[i] = (asc ? ranks[order[i]] : top - ranks[order[i]]) * n + i;
    packed.sort();
    var next = new Uint32Array(n);
    for (i = 0; i < n; i++) next[i] = order[packed[i] % n];
    state.order = next;
    // One call per body: the rows' moves are batched inside the browser.
    var k = 0;
    for (i = 0; i < state.bodies.length; i++) {
      var group = new Array(state.sizes[i]);
      for (j = 0; j < group.length; j++) group[j] = state.rows[next[k++]];
      state.bodies[i].replaceChildren.apply(state.bodies[i], group);
    }
    table.setAttribute('data-sort-col', String(col));
    table.setAttribute('data-sort-dir', asc ? 'asc' : 'desc');
    var heads = table.tHead.rows[0].cells;
    for (i = 0; i < heads.length; i++) heads[i].removeAttribute('aria-sort');
    heads[col].setAttribute('aria-sort', asc ? 'ascending' : 'descending');
  }
  var waiting = 0;
  function sortSoon(table, col, numeric) {
    if (stateOf(table).rows.length < QUICK_ROWS) return sortTable(table, col, numeric);
    var root = document.documentElement;
    root.classList.add('sorting');
    ++waiting;
    // The cursor is drawn in the next frame; the sort holds the page after it.
    requestAnimationFrame(function () {
      setTimeout(function () {
        try { sortTable(table, col, numeric); } finally { if (--waiting === 0) root.classList.remove('sorting'); }
      }, 0);
    });
  }
  window.sortTable = sortTable;
  document.querySelectorAll('table').forEach(function (table) {
    if (!table.tHead || !table.tBodies.length) return;
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th, col) {
      if (!th.querySelector('button')) return;
      var numeric = th.getAttribute('data-rule') === 'number';
      th.addEventListener('click', function () { sortSoon(table, col, numeric); });
    });
  });
})();
</script>
)js";

// Advance widths of ASCII 32..126 in thousandths of an em (Arial regular and bold).
constexpr unsigned short REGULAR[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // ' '..'/'
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // '0'..'?'
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, // '@'..'O'
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 'P'..'_'
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // '`'..'o'
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // 'p'..'~'
constexpr unsigned short BOLD[95] = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584};
// A letter outside ASCII: as wide as a wide Latin capital.
constexpr unsigned WIDE = 778;

}  // namespace

double longest_word_em(std::string_view text, bool bold, size_t max_chars) {
    const unsigned short* table = bold ? BOLD : REGULAR;
    unsigned longest = 0, word = 0;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '\n') {
            longest = std::max(longest, word);
            word = 0;
            chars = 0;
            continue;
        }
        if ((c & 0xC0) == 0x80) continue;  // continuation byte of a letter already counted
        if (++chars <= max_chars) word += c >= 32 && c < 127 ? table[c - 32] : WIDE;
        // A line may break after a hyphen that a letter follows ("Near-Earth"), not in a
        // date or a number range ("1999-12-01").
        if (c == '-' && i + 1 < text.size() && !(text[i + 1] >= '0' && text[i + 1] <= '9')) {
            longest = std::max(longest, word);
            word = 0;
            chars = 0;
        }
    }
    return std::max(longest, word) / 1000.0;
}

namespace {

// The first byte from `i` on that needs an entity: 16 bytes a step (reports escape every
// line and context line of every hit, hundreds of megabytes for the largest).
size_t next_special(std::string_view text, size_t i) {
    using namespace sse;
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(equal(v, '&'), equal(v, '<')),
                                                      _mm_or_si128(equal(v, '>'), equal(v, '"'))),
                                         equal(v, '\''));
        if (const unsigned mask = block_mask(hit)) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    while (i < text.size() && !SPECIAL[static_cast<unsigned char>(text[i])]) ++i;
    return i;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    size_t start = 0;
    const size_t n = text.size();
    for (size_t i = next_special(text, 0); i < n; i = next_special(text, i + 1)) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.append(text.data() + start, i - start);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += "&#x27;"; break;
        }
        start = i + 1;
    }
    out.append(text.data() + start, n - start);
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    append_escaped(out, text);
    return out;
}

void append_link(std::string& out, std::string_view url, std::string_view label, std::string_view title) {
    if (url.empty() || label.empty()) {
        append_escaped(out, label);
        return;
    }
    out += "<a href=\"";
    append_escaped(out, url);
    out += "\" title=\"";
    append_escaped(out, title.empty() ? url : title);
    out += "\" target=\"_blank\" rel=\"noopener\">";
    append_escaped(out, label);
    out += "</a>";
}

std::string html_link(const std::string& url, const std::string& label, const std::string& title) {
    std::string out;
    append_link(out, url, label, title);
    return out;
}

void append_page_head(std::string& out, const PageHead& head) {
    out += "<!doctype html>\n<html lang=\"";
    append_escaped(out, head.lang);
    out += "\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    append_escaped(out, head.title);
    out += "</title>\n";
    const std::pair<const char*, const char*> icons[] = {
        {"<link rel=\"icon\" href=\"", "favicon.ico\" sizes=\"any\">\n"},
        {"<link rel=\"icon\" href=\"", "corvane_icon.svg\" type=\"image/svg+xml\">\n"},
        {"<link rel=\"apple-touch-icon\" href=\"", "apple-touch-icon.png\">\n"}};
    for (const auto& [lead, rest] : icons) {
        out += lead;
        append_escaped(out, head.assets);
        out += rest;
    }
    out += "<style>\n";
    out += BASE_STYLE;
    out += head.style;
    out += "</style>\n";
    out += head.after_style;
    out += "</head>\n<body>\n";
}

void append_sortable_head(std::string& out, std::span<const SortColumn> columns) {
    out += "<thead><tr>";
    for (const SortColumn& c : columns) {
        out += c.rule == SortRule::number ? "<th data-rule=\"number\">" : "<th>";
        out += "<button type=\"button\">";
        append_escaped(out, c.label);
        out += "</button></th>";
    }
    out += "</tr></thead>\n";
}

void append_page_end(std::string& out, bool sortable_tables) {
    if (sortable_tables) out += SORT_SCRIPT;
    out += "</body>\n</html>\n";
}

void append_page_meta(std::string& out) {
    const DeploymentSettings& settings = deployment();
    out += "<div class=\"meta\">";
    append_escaped(out, std::string(APP_NAME) + " " + settings.copyright);
    out += "<br><a href=\"";
    append_escaped(out, settings.website);
    out += "\">";
    append_escaped(out, settings.website);
    out += "</a></div>\n";
}

}  // namespace corvane
