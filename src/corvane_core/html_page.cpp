/*
 * Builds HTML pages by appending pieces to a string the caller owns. A page opens with
 * append_page_head, which leaves the body open for the content, and append_page_end closes it, so
 * these two frame the other calls. Text and attribute values pass through append_escaped, which
 * copies whole runs between the special bytes that next_special finds; only the style and
 * after_style of the page head go in as they are. Sorting is split in two: append_sortable_head
 * writes buttons and data-rule marks, and the script added by append_page_end reads them in the
 * browser. longest_word_em writes nothing and only estimates text widths from the two tables.
 */
#include "corvane_core/html_page.h"

#include <algorithm>
#include <array>

#include "corvane_core/app_info.h"
#include "corvane_core/settings.h"
#include "corvane_core/sse_scan.h"

namespace corvane {

namespace {

// Builds the lookup that next_special uses for the last bytes of a text, where no full block of 16
// is left. The same five characters are compared in its block loop and have a case in
// append_escaped, so a change to the set has to be made in all three places; otherwise a character
// would be escaped or not depending on its position in the text.
constexpr std::array<bool, 256> make_specials() {
    // The empty braces set all 256 entries to false, so only the special characters need to be
    // written.
    std::array<bool, 256> t{};
    for (unsigned char c : {'&', '<', '>', '"', '\''}) t[c] = true;
    return t;
}
// Evaluated at compile time, so it is ready before any code runs, including the initialisers of
// other globals.
constexpr std::array<bool, 256> SPECIAL = make_specials();

// Rules every page shares: the font, left-aligned cells and the sort buttons of the
// table headings with their direction mark.
constexpr const char* BASE_STYLE = R"css(body{font-family:"Segoe UI",Arial,sans-serif}
th,td{text-align:left;vertical-align:top}
th button{display:block;width:100%;border:0;background:transparent;padding:0;margin:0;font:inherit;font-weight:bold;color:inherit;text-align:left;cursor:pointer}
th[aria-sort=ascending] button::after{content:" \25B2";color:var(--sort-mark,inherit)}
th[aria-sort=descending] button::after{content:" \25BC";color:var(--sort-mark,inherit)}
)css";

// Sorting 200,000 rows within a second: once the page has loaded, each long table's keys
// are prepared in idle slices (its rows, every sortable column's values in one walk along
// each row, then per column the ranks of its values: numbers by a sorted copy, texts by
// collating only their distinct values with one collator, in runs merged a piece at a
// time; last the blank text between the rows is taken out). A click that comes earlier
// prepares its own column at once. A sort then packs rank and shown position into one
// number per row and sorts those natively (equal keys keep the order shown before), and
// puts the rows back with one call per body. A table may split its rows over several
// bodies: they are sorted as one, and each body keeps its number of rows. A long sort
// shows the busy cursor first and runs a frame later.
constexpr const char* SORT_SCRIPT = R"js(<style>.sort-busy{position:fixed;top:0;right:0;bottom:0;left:0;z-index:2147483647;cursor:progress}</style>
<script>
(function () {
  var collator = new Intl.Collator('de', {numeric: true});
  // Below this many rows a sort takes milliseconds: it runs at once, without the cursor.
  var QUICK_ROWS = 10000;
  // Rows read, values ordered or ranks written in one step of the preparation, and the
  // time the preparation takes at most when the browser gives no idle deadline.
  var STEP = 1024, SLICE_MS = 8;
  function numberOf(text) {
    var x = parseFloat(text.replace(',', '.'));
    return isFinite(x) ? x : 0;
  }
  function cellValue(cell) {
    if (!cell) return '';
    var v = cell.getAttribute('data-sort');
    return v !== null ? v : cell.textContent.trim();
  }
  function stateOf(table) {
    if (table.corvaneSort) return table.corvaneSort;
    var heads = table.tHead.rows[0].cells, columns = [], byIndex = [], i;
    for (i = 0; i < heads.length; i++) {
      if (!heads[i].querySelector('button')) continue;
      byIndex[i] = {col: i, numeric: heads[i].getAttribute('data-rule') === 'number', filled: 0, ranks: null};
      columns.push(byIndex[i]);
    }
    table.corvaneSort = {bodies: Array.prototype.slice.call(table.tBodies), sizes: [], rows: [], order: null,
                         gathered: 0, read: 0, tidied: 0, columns: columns, byIndex: byIndex, extra: {}};
    return table.corvaneSort;
  }
  // The rows in the order of the file, a few bodies per step.
  function gather(s, budget) {
    while (s.gathered < s.bodies.length && budget > 0) {
      var group = s.bodies[s.gathered++].rows, j;
      s.sizes.push(group.length);
      for (j = 0; j < group.length; j++) s.rows.push(group[j]);
      budget -= group.length;
    }
    if (s.gathered < s.bodies.length) return;
    var n = s.rows.length, i;
    s.order = new Uint32Array(n);
    for (i = 0; i < n; i++) s.order[i] = i;
    s.columns.forEach(function (c) { openColumn(c, n); });
  }
  function openColumn(c, n) {
    if (c.numeric) c.values = new Float64Array(n);
    else { c.ids = new Uint32Array(n); c.distinct = []; c.seen = new Map(); }
  }
  function store(c, r, v) {
    if (c.numeric) { c.values[r] = numberOf(v); return; }
    var id = c.seen.get(v);
    if (id === undefined) { id = c.distinct.length; c.seen.set(v, id); c.distinct.push(v); }
    c.ids[r] = id;
  }
  // The values of every column not yet read, for the next rows: one walk along each row.
  function readRows(s, budget) {
    var end = Math.min(s.rows.length, s.read + budget), open = s.columns.filter(function (c) { return c.filled === s.read; });
    var wanted = [], r, k;
    if (!open.length) { s.read = s.rows.length; return; }
    open.forEach(function (c) { wanted[c.col] = c; });
    for (r = s.read; r < end; r++) {
      var cell = s.rows[r].firstElementChild;
      for (k = 0; k < wanted.length && cell; cell = cell.nextElementSibling) {
        if (cell.localName !== 'td' && cell.localName !== 'th') continue;
        if (wanted[k]) store(wanted[k], r, cellValue(cell));
        k++;
      }
      for (; k < wanted.length; k++) if (wanted[k]) store(wanted[k], r, '');
    }
    open.forEach(function (c) { c.filled = end; });
    s.read = end;
  }
  // All of one column at once, when its sort is asked for before the preparation got to it.
  function readColumn(s, c) {
    for (var r = c.filled, n = s.rows.length; r < n; r++) store(c, r, cellValue(s.rows[r].cells[c.col]));
    c.filled = s.rows.length;
  }
  // A sort that can stop and go on: runs of STEP sorted natively, then merged pairwise, a
  // bounded number of elements per call (all at once with an unbounded budget). True when
  // m.src is sorted.
  function sorter(src) {
    return {src: src, dst: new src.constructor(src.length), width: 0, i: 0, j: 0, k: 0, mid: 0, hi: 0};
  }
  function sortSome(m, budget, compare, native) {
    var src = m.src, len = src.length;
    if (budget === Infinity) {
      if (m.width < len) { src.sort(native); m.width = len; }
      return true;
    }
    if (m.width === 0) {
      for (; m.k < len && budget > 0; m.k += STEP, budget -= STEP) src.subarray(m.k, Math.min(len, m.k + STEP)).sort(native);
      if (m.k < len) return false;
      m.width = STEP; m.k = m.hi = 0;
    }
    var dst = m.dst, i = m.i, j = m.j, k = m.k, mid = m.mid, hi = m.hi;
    while (m.width < len && budget > 0) {
      if (k >= hi) {
        if (hi >= len) { m.src = dst; m.dst = src; src = m.src; dst = m.dst; m.width *= 2; k = hi = 0; continue; }
        i = hi; mid = Math.min(i + m.width, len); j = mid; hi = Math.min(i + 2 * m.width, len); k = i;
      }
      for (; k < hi && budget > 0; k++, budget--) {
        if (j >= hi || (i < mid && compare(src[i], src[j]) <= 0)) dst[k] = src[i++];
        else dst[k] = src[j++];
      }
    }
    m.i = i; m.j = j; m.k = k; m.mid = mid; m.hi = hi;
    return m.width >= len;
  }
  function byNumber(a, b) { return a - b; }
  // A column's ranks, equal values sharing one so that a sort keeps their order: numbers
  // by a sorted copy, texts by collating only their distinct values.
  function rankSome(s, c, budget) {
    var n = s.rows.length, r;
    if (c.numeric) {
      if (!c.sorted) {
        if (!c.merge) c.merge = sorter(c.values.slice());
        if (!sortSome(c.merge, budget, byNumber)) return;
        c.sorted = c.merge.src; c.merge = null; c.next = 0; c.work = new Uint32Array(n);
        if (budget !== Infinity) return;
      }
      var sorted = c.sorted, values = c.values, work = c.work;
      for (r = c.next; r < n && budget-- > 0; r++) {
        var v = values[r], lo = 0, hi = n;
        while (lo < hi) { var mid = (lo + hi) >>> 1; if (sorted[mid] < v) lo = mid + 1; else hi = mid; }
        work[r] = lo;
      }
      c.next = r;
      if (r === n) { c.ranks = work; c.top = n - 1; c.sorted = c.values = c.work = null; }
      return;
    }
    var d = c.distinct, len = d.length;
    if (!c.sorted) {
      if (budget === Infinity) {
        // At once: sorted by code units first (native and quick), the collator's sort then
        // finds long runs and has less to do.
        var texts = d.slice().sort().sort(collator.compare);
        c.sorted = new Uint32Array(len);
        for (r = 0; r < len; r++) c.sorted[r] = c.seen.get(texts[r]);
      } else {
        if (!c.merge) {
          var ids = new Uint32Array(len);
          for (r = 0; r < len; r++) ids[r] = r;
          c.merge = sorter(ids);
          c.byText = function (a, b) { return collator.compare(d[a], d[b]); };
        }
        if (!sortSome(c.merge, budget, c.byText, c.byText)) return;
        c.sorted = c.merge.src;
      }
      c.merge = c.seen = null; c.rankOf = new Uint32Array(len); c.next = 0; c.row = 0;
      c.work = new Uint32Array(n);
      if (budget !== Infinity) return;
    }
    var order = c.sorted, rankOf = c.rankOf;
    if (c.next < len) {
      for (r = c.next; r < len && budget-- > 0; r++)
        rankOf[order[r]] = r > 0 && collator.compare(d[order[r - 1]], d[order[r]]) === 0 ? rankOf[order[r - 1]] : r;
      c.next = r;
      if (r < len || budget !== Infinity) return;
    }
    var idsOf = c.ids, out = c.work;
    for (r = c.row; r < n && budget-- > 0; r++) out[r] = rankOf[idsOf[r]];
    c.row = r;
    if (r === n) {
      c.ranks = out; c.top = Math.max(0, len - 1);
      c.sorted = c.rankOf = c.ids = c.distinct = c.work = c.byText = null;
    }
  }
  // One bounded step of a table's preparation; true when every column has its ranks.
  function prepareSome(s) {
    if (s.order === null) { gather(s, STEP * 4); return false; }
    if (s.read < s.rows.length) { readRows(s, STEP); return false; }
    for (var i = 0; i < s.columns.length; i++) {
      if (!s.columns[i].ranks) { rankSome(s, s.columns[i], STEP); return false; }
    }
    return tidy(s, STEP * 4);
  }
  // The blank text between the rows of the file, taken out ahead: the first sort would
  // otherwise remove it, as many nodes again as there are rows. True when done.
  function tidy(s, budget) {
    while (s.tidied < s.bodies.length && budget > 0) {
      var body = s.bodies[s.tidied++], node = body.firstChild;
      while (node !== null) {
        var next = node.nextSibling;
        if (node.nodeType === 3 && !node.data.trim()) body.removeChild(node);
        node = next;
        budget--;
      }
    }
    return s.tidied >= s.bodies.length;
  }
  function ranksOf(s, c) {
    if (s.order === null) gather(s, Infinity);
    if (!c.values && !c.ids && !c.ranks) openColumn(c, s.rows.length);
    if (c.filled < s.rows.length) readColumn(s, c);
    while (!c.ranks) rankSome(s, c, Infinity);
    return c;
  }
  var pending = [];
  function prepareLater() {
    if (window.requestIdleCallback) window.requestIdleCallback(prepareNow, {timeout: 1000});
    else window.setTimeout(prepareNow, 0);
  }
  function prepareNow(deadline) {
    var end = performance.now() + SLICE_MS;
    do {
      if (!pending.length) return;
      if (prepareSome(pending[0])) pending.shift();
    } while (deadline && !deadline.didTimeout ? deadline.timeRemaining() > 1 : performance.now() < end);
    if (pending.length) prepareLater();
  }
  function sortTable(table, col, numeric) {
    if (typeof table === 'string') table = document.getElementById(table);
    var s = stateOf(table), c = s.byIndex[col];
    // A column sorted from outside the headings, or by the other rule, is read when asked.
    if (!c || c.numeric !== !!numeric) {
      var name = col + (numeric ? 'n' : 't');
      c = s.extra[name] || (s.extra[name] = {col: col, numeric: !!numeric, filled: 0, ranks: null});
    }
    ranksOf(s, c);
    var order = s.order, n = order.length, i, j;
    var asc = table.getAttribute('data-sort-col') === String(col) ? table.getAttribute('data-sort-dir') !== 'asc' : true;
    var packed = new Float64Array(n), ranks = c.ranks, top = c.top;
    for (i = 0; i < n; i++) packed[i] = (asc ? ranks[order[i]] : top - ranks[order[i]]) * n + i;
    packed.sort();
    var next = new Uint32Array(n);
    for (i = 0; i < n; i++) next[i] = order[packed[i] % n];
    s.order = next;
    // One call per body: the rows' moves are batched inside the browser.
    var k = 0;
    for (i = 0; i < s.bodies.length; i++) {
      var group = new Array(s.sizes[i]);
      for (j = 0; j < group.length; j++) group[j] = s.rows[next[k++]];
      s.bodies[i].replaceChildren.apply(s.bodies[i], group);
    }
    table.setAttribute('data-sort-col', String(col));
    table.setAttribute('data-sort-dir', asc ? 'asc' : 'desc');
    var heads = table.tHead.rows[0].cells;
    for (i = 0; i < heads.length; i++) heads[i].removeAttribute('aria-sort');
    heads[col].setAttribute('aria-sort', asc ? 'ascending' : 'descending');
  }
  var waiting = 0, veil = null;
  function sortSoon(table, col, numeric) {
    var s = stateOf(table);
    if ((s.order !== null ? s.rows.length : table.rows.length) < QUICK_ROWS) return sortTable(table, col, numeric);
    // A sheet over the page shows the busy cursor everywhere; it costs one element's
    // style where a class on the root would restyle every row twice.
    if (!veil) {
      veil = document.createElement('div');
      veil.className = 'sort-busy';
      document.body.appendChild(veil);
    }
    ++waiting;
    // The cursor is drawn in the next frame; the sort holds the page after it.
    window.requestAnimationFrame(function () {
      window.setTimeout(function () {
        try { sortTable(table, col, numeric); } finally {
          // The browser redraws the cursor when the style under the mouse changes, not when
          // an element goes away: the sheet's cursor is turned back before it is removed.
          if (--waiting === 0) {
            veil.style.cursor = 'auto';
            void veil.offsetWidth;
            veil.parentNode.removeChild(veil);
            veil = null;
          }
        }
      }, 0);
    });
  }
  window.sortTable = sortTable;
  function start() {
    document.querySelectorAll('table').forEach(function (table) {
      if (!table.tHead || !table.tBodies.length) return;
      var s = stateOf(table);
      if (s.columns.length && table.rows.length >= QUICK_ROWS) pending.push(s);
    });
    if (pending.length) prepareLater();
  }
  document.querySelectorAll('table').forEach(function (table) {
    if (!table.tHead || !table.tBodies.length) return;
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th, col) {
      if (!th.querySelector('button')) return;
      var numeric = th.getAttribute('data-rule') === 'number';
      th.addEventListener('click', function () { sortSoon(table, col, numeric); });
    });
  });
  // The keys of long tables are prepared once the page has loaded, in idle slices, so
  // that no click has to read the cells.
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start);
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
// Indexed like REGULAR by the character code minus 32: 'A' is 65, so entry 33, which is 722 here
// and 667 in REGULAR. The order has to stay exactly that of the codes, since one entry left out or
// added would shift the width of every later character.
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

// Estimates in em how wide the longest unbreakable piece of the text is, by adding up character
// widths and keeping the largest sum. In regular type "Near-Earth" splits into "Near-" with
// 722+556+556+333+333 = 2500 and "Earth" with 2390, so the result is 2.5. Characters of a piece
// beyond max_chars add no width. Empty text, or max_chars of 0, gives 0.
double longest_word_em(std::string_view text, bool bold, size_t max_chars) {
    // Both tables have the same layout, so the index below fits either one.
    const unsigned short* table = bold ? BOLD : REGULAR;
    unsigned longest = 0, word = 0;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Without the cast a byte from 128 on could be negative where char is signed, and the
        // range and continuation tests below would go wrong.
        const auto c = static_cast<unsigned char>(text[i]);
        // A separator closes the piece and adds no width itself. Several in a row are harmless, as
        // the later ones only compare a sum of 0.
        if (c == ' ' || c == '\t' || c == '\n') {
            longest = std::max(longest, word);
            word = 0;
            chars = 0;
            continue;
        }
        if ((c & 0xC0) == 0x80) continue;  // continuation byte of a letter already counted
        // The character is counted even when it is past the limit, so the count must start again
        // with each new piece. With max_chars 3, "Earth" gives 667+556+333 = 1556. Codes outside
        // 32 to 126 have no table entry and take WIDE; a two-byte letter arrives here once, with
        // its lead byte, and so counts as one character of 778.
        if (++chars <= max_chars) word += c >= 32 && c < 127 ? table[c - 32] : WIDE;
        // A line may break after a hyphen that a letter follows ("Near-Earth"), not in a
        // date or a number range ("1999-12-01").
        if (c == '-' && i + 1 < text.size() && !(text[i + 1] >= '0' && text[i + 1] <= '9')) {
            // The hyphen's own width is already in the sum, because it stays at the end of the
            // line it breaks. "1999-12-01" never gets here: it remains one piece of 8 × 556 + 2 ×
            // 333 = 5114, or 5.114 em.
            longest = std::max(longest, word);
            word = 0;
            chars = 0;
        }
    }
    // The last piece has no separator after it, so it is compared here. Dividing by 1000.0 rather
    // than 1000 keeps the fraction.
    return std::max(longest, word) / 1000.0;
}

namespace {

// The first byte from `i` on that needs an entity: 16 bytes a step (reports escape every
// line and context line of every hit, hundreds of megabytes for the largest).
size_t next_special(std::string_view text, size_t i) {
    using namespace sse;
    // Written as i + 16 <= size because size - 16 would wrap round to a huge number for texts
    // shorter than 16 bytes. Such texts skip the loop and are handled byte by byte below.
    for (; i + 16 <= text.size(); i += 16) {
        // The unaligned load is needed, since the text may begin at any address and a search
        // resumes right after the previous hit.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // Five comparisons joined into one: a byte of the result is set when it equals any of the
        // special characters. They are all ASCII, so no byte inside a multi-byte UTF-8 letter can
        // match.
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(equal(v, '&'), equal(v, '<')),
                                                      _mm_or_si128(equal(v, '>'), equal(v, '"'))),
                                         equal(v, '\''));
        // The lowest set bit belongs to the first matching byte: with bits 5 and 9 set, the count
        // of trailing zeros is 5 and the result is i + 5. The test for a non-zero mask has to come
        // first, as __builtin_ctz is undefined for 0.
        if (const unsigned mask = block_mask(hit)) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    while (i < text.size() && !SPECIAL[static_cast<unsigned char>(text[i])]) ++i;
    // When nothing is found this is text.size(), which ends the loop in append_escaped.
    return i;
}

}  // namespace

// Appends the text with the five special characters turned into entities, so that it fits both
// between tags and inside a quoted attribute. For "a<b" the search stops at 1, "a" and the entity
// are appended, start becomes 2, the next search returns 3, and "b" follows as the tail. The text
// must not be a view into out, because appending may move that buffer. Text that is already
// escaped gets escaped again, so each text should pass through once.
void append_escaped(std::string& out, std::string_view text) {
    // Everything before start has already been written to out, escaped where needed; the bytes
    // from start to i are plain and still to be copied.
    size_t start = 0;
    const size_t n = text.size();
    for (size_t i = next_special(text, 0); i < n; i = next_special(text, i + 1)) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The plain run goes out before its special character to keep the order. It is empty when
        // two special characters stand side by side.
        out.append(text.data() + start, i - start);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // Only the apostrophe is left for this case, since next_special stops at no other
            // character. A sixth special character would need its own case above.
            default: out += "&#x27;"; break;
        }
        // Steps over the special character, which the entity has replaced.
        start = i + 1;
    }
    // Copies what follows the last special character, or the whole text when there was none.
    out.append(text.data() + start, n - start);
}

// For callers that need a string of their own; where a buffer is already being filled,
// append_escaped saves this extra string.
std::string html_escape(std::string_view text) {
    std::string out;
    // The 8 spare bytes hold the growth of a few entities, for example two ampersands at 4 extra
    // bytes each. With more of them the string simply grows as it is filled.
    out.reserve(text.size() + 8);
    append_escaped(out, text);
    return out;
}

// Writes a link that opens in a new tab. Address, title and label are each escaped here, so they
// have to be passed in unescaped.
void append_link(std::string& out, std::string_view url, std::string_view label, std::string_view title) {
    // Without an address there is nothing to link to, so the label stands as plain text and the
    // title is dropped. An empty label would leave a link nobody can see or click, so nothing is
    // written for it.
    if (url.empty() || label.empty()) {
        append_escaped(out, label);
        return;
    }
    out += "<a href=\"";
    // A double quote in the address would end the attribute early; append_escaped turns it into an
    // entity, which the browser reads back as the quote.
    append_escaped(out, url);
    out += "\" title=\"";
    // With no title given, the hover text shows the address itself.
    append_escaped(out, title.empty() ? url : title);
    // noopener keeps the opened page from getting a handle on this one through window.opener.
    out += "\" target=\"_blank\" rel=\"noopener\">";
    append_escaped(out, label);
    out += "</a>";
}

// The same link as a new string, with the same handling of an empty address, label or title.
std::string html_link(const std::string& url, const std::string& label, const std::string& title) {
    std::string out;
    append_link(out, url, label, title);
    return out;
}

// Writes everything from the doctype to the opening body tag, so it has to be the first call for a
// page. The body and html elements stay open until append_page_end.
void append_page_head(std::string& out, const PageHead& head) {
    out += "<!doctype html>\n<html lang=\"";
    append_escaped(out, head.lang);
    // The charset is declared before the title, so that the browser already knows the encoding
    // when it reaches the first visible text.
    out += "\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    append_escaped(out, head.title);
    out += "</title>\n";
    // Each entry is the markup before and after the asset prefix, so that the prefix alone can be
    // escaped between them.
    const std::pair<const char*, const char*> icons[] = {
        {"<link rel=\"icon\" href=\"", "favicon.ico\" sizes=\"any\">\n"},
        {"<link rel=\"icon\" href=\"", "corvane_icon.svg\" type=\"image/svg+xml\">\n"},
        {"<link rel=\"apple-touch-icon\" href=\"", "apple-touch-icon.png\">\n"}};
    for (const auto& [lead, rest] : icons) {
        out += lead;
        // The prefix is joined to the file name with nothing in between, so a folder must come
        // with its final slash: "img/" gives "img/favicon.ico", while "img" would give
        // "imgfavicon.ico".
        append_escaped(out, head.assets);
        out += rest;
    }
    out += "<style>\n";
    // The shared rules come first so that a page's own rules of equal weight, which follow, win
    // over them. A page can also set --sort-mark in its style to colour the direction marks of
    // sorted columns.
    out += BASE_STYLE;
    // Copied unescaped, since entities are not decoded inside a style element and would break the
    // rules. The caller must pass finished CSS.
    out += head.style;
    out += "</style>\n";
    // Placed after the closing style tag and also copied as it is, so it has to be complete markup
    // that may stand in a head.
    out += head.after_style;
    out += "</head>\n<body>\n";
}

// Writes only the thead with its single row; the table tag and the bodies are up to the caller.
// The script finds the cells of a column by position, so the cells of each row must follow the
// order of these columns.
void append_sortable_head(std::string& out, std::span<const SortColumn> columns) {
    out += "<thead><tr>";
    for (const SortColumn& c : columns) {
        // The script reads data-rule to choose how a column is ordered. Under the number rule
        // "3,5" counts as 3.5 and a cell without a leading number as 0; without the mark, values
        // are collated as text with digit runs compared as numbers, so "item 2" comes before "item
        // 10". A cell's data-sort attribute, if present, is used instead of its visible text.
        out += c.rule == SortRule::number ? "<th data-rule=\"number\">" : "<th>";
        // The script makes a heading clickable only when it contains a button. The explicit type
        // keeps a click from submitting a form, should the table stand inside one.
        out += "<button type=\"button\">";
        append_escaped(out, c.label);
        out += "</button></th>";
    }
    out += "</tr></thead>\n";
}

// Closes what append_page_head opened, so it has to be the last call for a page. Without
// sortable_tables the headings still show their buttons, but a click on them does nothing.
void append_page_end(std::string& out, bool sortable_tables) {
    // The script has to come after the tables: it looks them up and attaches the click handlers as
    // soon as it runs, so a table further down would not be found. Tables without a thead or a
    // tbody are passed over.
    if (sortable_tables) out += SORT_SCRIPT;
    out += "</body>\n</html>\n";
}

void append_page_meta(std::string& out) {
    const DeploymentSettings& settings = deployment();
    out += "<div class=\"meta\">";
    // The joined string is a temporary that lives until the end of this statement, long enough for
    // append_escaped to copy from it.
    append_escaped(out, std::string(APP_NAME) + " " + settings.copyright);
    out += "<br><a href=\"";
    // The setting serves as both target and visible text, so it should be a full address; one
    // without a scheme would be resolved relative to the page.
    append_escaped(out, settings.website);
    out += "\">";
    append_escaped(out, settings.website);
    out += "</a></div>\n";
}

}  // namespace corvane
