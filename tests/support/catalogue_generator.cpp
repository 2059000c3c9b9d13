/*
 * Generates a sample web site of numbered minor planets and observatory stations, repeatable from
 * a seed. The station names feed build_catalogue, which sets up weighted tables of discoverers and
 * sites; make_object draws one object from them, format_list_line lays it out in fixed columns,
 * and generate_catalogue_site writes the pages. A later edition is the same catalogue with the
 * changes of edition_plan laid over it and new numbers at the end; edition_changes reports those
 * differences, and generated_objects returns the unchanged objects. The order of the random draws
 * is part of the output: adding, dropping or moving a draw changes what follows it in the same
 * stream.
 */
#include "support/catalogue_generator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "corvane_core/common.h"
#include "corvane_core/json_io.h"
#include "corvane_core/text.h"

namespace fs = std::filesystem;

namespace corvane::testsupport {

namespace {

// ---------------------------------------------------------------------------------------
// Random numbers. Only integer arithmetic and + - * / on doubles, so the output is the
// same on every platform and standard library.

std::uint64_t splitmix64(std::uint64_t& x) {
    // The argument is the generator's state: each call adds a fixed step to it and returns a
    // scrambled copy, so repeated calls on one variable give a sequence.
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Pass it by reference: a copy would replay the same numbers instead of moving the caller's stream
// on.
class Rng {  // xoshiro256**
public:
    // Four successive splitmix64 outputs fill the state. The mixing is one-to-one and its inputs
    // differ, so the words cannot all be zero, a state this generator would never leave. Seed 0
    // therefore works like any other.
    explicit Rng(std::uint64_t seed) {
        std::uint64_t x = seed;
        for (auto& v : s_) v = splitmix64(x);
    }
    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // Uniform in [0, n), n > 0 (Lemire's method with rejection: exact).
    std::uint64_t below(std::uint64_t n) {
        // The high half of the 128-bit product is the result and the low half shows whether the
        // draw falls into the uneven remainder. One call can use more than one value of next().
        unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
        auto low = static_cast<std::uint64_t>(m);
        if (low < n) {
            // 0 - n wraps to 2^64 - n, so the threshold is 2^64 mod n. For n = 3 it is 1, and only
            // a low half of 0 is drawn again. The threshold is smaller than n, which is why the
            // outer test can skip the division for larger low halves.
            const std::uint64_t threshold = (0 - n) % n;
            while (low < threshold) {
                m = static_cast<unsigned __int128>(next()) * n;
                low = static_cast<std::uint64_t>(m);
            }
        }
        return static_cast<std::uint64_t>(m >> 64);
    }
    // Both ends are included and hi must not be below lo. range(-1, 1) calls below(3) and maps 0,
    // 1, 2 to -1, 0, 1.
    int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::uint64_t>(hi - lo + 1))); }
    // Takes a draw whatever p is, so p = 0 is never true but still moves the stream on; 100 or
    // more is always true.
    bool percent(int p) { return below(100) < static_cast<std::uint64_t>(p); }
    bool permille(int p) { return below(1000) < static_cast<std::uint64_t>(p); }
    // The container must hold at least one element, because below(0) gives 0 and there would be no
    // element at that index.
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
    template <class T, size_t N>
    const T& pick(const std::array<T, N>& v) { return v[below(N)]; }

private:
    // k must lie between 1 and 63; a shift by 64, as k = 0 would need, is undefined.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// Gives each object number a stream of its own that depends on nothing but the seed and the
// number. Objects can so be made singly, repeatedly and in any order with the same result. The
// first output is dropped and the second becomes the seed.
std::uint64_t object_seed(std::uint64_t seed, long long number) {
    std::uint64_t x = seed ^ (static_cast<std::uint64_t>(number) * 0xD1B54A32D192ED03ULL);
    splitmix64(x);
    return splitmix64(x);
}

// Weighted choice over a fixed table.
template <class T>
class Weighted {
public:
    // Keeps a running total beside each item: weights 97 and 3 are stored as 97 and 100. An item
    // of weight 0 is left out, so a table given only zeros stays empty.
    void add(T item, std::uint64_t weight) {
        if (weight == 0) return;
        total_ += weight;
        cumulative_.push_back(total_);
        items_.push_back(std::move(item));
    }
    bool empty() const { return items_.empty(); }
    // Finds the first running total greater than r. With totals 97 and 100, r = 96 gives the first
    // item and r = 97 the second; lower_bound would give the first item one value too many. The
    // table must not be empty.
    const T& pick(Rng& rng) const {
        const std::uint64_t r = rng.below(total_);
        auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), r);
        return items_[static_cast<size_t>(it - cumulative_.begin())];
    }

private:
    std::vector<std::uint64_t> cumulative_;
    std::vector<T> items_;
    std::uint64_t total_ = 0;
};

// ---------------------------------------------------------------------------------------
// Text helpers

std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Escaping the double quote lets the result stand inside a double-quoted attribute; a
            // single quote passes unchanged.
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Escapes only what a <pre> block needs, appending to `out`.
void append_pre_escaped(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
}

// Works in one pass: decoded text is not decoded again, so a doubly escaped sign comes out singly
// escaped. An ampersand that starts none of the listed entities is copied as it is, and a no-break
// space becomes an ordinary blank.
std::string decode_entities(std::string_view s) {
    static const std::pair<std::string_view, std::string_view> named[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "}};
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            bool done = false;
            for (const auto& [from, to] : named) {
                if (s.substr(i, from.size()) == from) {
                    out += to;
                    i += from.size();
                    done = true;
                    break;
                }
            }
            if (done) continue;
        }
        out.push_back(s[i++]);
    }
    return out;
}

void append_blanks(std::string& out, size_t n) { out.append(n, ' '); }

// Upper-case form of the first letter (ASCII or one of the accented letters used here).
std::string capitalise(std::string word) {
    if (word.empty()) return word;
    unsigned char c = static_cast<unsigned char>(word[0]);
    if (c >= 'a' && c <= 'z') {
        word[0] = static_cast<char>(c - 'a' + 'A');
        return word;
    }
    // These letters take more than one byte in UTF-8, so the whole prefix is compared and
    // replaced, not word[0] alone. A first letter outside the table is returned unchanged.
    static const std::pair<std::string_view, std::string_view> upper[] = {
        {"ä", "Ä"}, {"ö", "Ö"}, {"ü", "Ü"}, {"é", "É"}, {"å", "Å"}, {"š", "Š"}, {"č", "Č"},
        {"ř", "Ř"}, {"ø", "Ø"}, {"ł", "Ł"}, {"ñ", "Ñ"}, {"í", "Í"}, {"ž", "Ž"}, {"ó", "Ó"}};
    for (const auto& [lo, up] : upper) {
        if (word.compare(0, lo.size(), lo) == 0) return std::string(up) + word.substr(lo.size());
    }
    return word;
}

// ---------------------------------------------------------------------------------------
// Invented words: object names, surnames, towns.

constexpr std::array<std::string_view, 30> ONSETS = {
    "b", "br", "c", "ch", "d", "dr", "f", "g", "gr", "h", "j", "k", "kl", "l", "m",
    "n", "p", "pr", "r", "s", "sch", "st", "t", "tr", "v", "w", "z", "", "", "l"};
// Repeated entries act as weights: a, e and o stand here twice and are twice as likely as i. The
// empty strings in the onset and coda tables work the same way, giving syllables that begin or end
// with the vowel.
constexpr std::array<std::string_view, 14> VOWELS = {"a", "e", "i", "o", "u", "a", "e", "o",
                                                     "au", "ei", "ie", "y", "ar", "en"};
constexpr std::array<std::string_view, 14> CODAS = {"", "", "", "n", "r", "s", "l", "m",
                                                    "nd", "rt", "st", "ck", "ng", "th"};
// Letters that make a word non-ASCII.
constexpr std::array<std::string_view, 14> ACCENTED_VOWELS = {"ä", "ö", "ü", "é", "å", "ø", "í",
                                                              "ó", "á", "ë", "ú", "ê", "è", "ô"};
constexpr std::array<std::string_view, 7> ACCENTED_ONSETS = {"š", "č", "ř", "ž", "ł", "ñ", "ß"};

// Joins syllables of onset, vowel and sometimes coda, then capitalises the first letter.
// accent_permille is the chance of an accented vowel per syllable, and half of it that of an
// accented onset: 120 means 12 % and 6 %.
std::string invented_word(Rng& rng, int syllables, int accent_permille) {
    std::string w;
    for (int i = 0; i < syllables; ++i) {
        // The draw stands before the test of i, so the first syllable uses one as well although it
        // never gets an accented onset. Swapping the two conditions would shift all later words.
        if (rng.permille(accent_permille / 2) && i > 0) w += rng.pick(ACCENTED_ONSETS);
        else w += rng.pick(ONSETS);
        if (rng.permille(accent_permille)) w += rng.pick(ACCENTED_VOWELS);
        else w += rng.pick(VOWELS);
        // The last syllable always draws a coda, which may be the empty string; inner ones do so
        // in 30 % of cases.
        if (i == syllables - 1 || rng.percent(30)) w += rng.pick(CODAS);
    }
    // "ß" never starts a word.
    if (w.compare(0, 2, "ß") == 0) w = "s" + w.substr(2);
    return capitalise(w);
}

constexpr std::array<std::string_view, 8> NAME_SUFFIXES = {"ia", "ov", "berg", "ine", "heim", "ana", "ius", "ka"};

// Returns a name of at most 20 code points, the width of the name field in format_list_line. In 4
// % of cases two words are built to fill it exactly; otherwise a shorter name is drawn and cut if
// it runs over.
std::string object_name(Rng& rng) {
    // A few names fill the 20-character field exactly.
    if (rng.percent(4)) {
        std::string first = invented_word(rng, rng.range(2, 3), 120);
        // Cuts are made at code point boundaries, so no UTF-8 letter is split. A first word of
        // more than 14 letters is cut to 10, which leaves nine for the second.
        if (count_code_points(first) > 14) first = first.substr(0, byte_offset_of_code_point(first, 10));
        std::string second;
        while (count_code_points(first) + 1 + count_code_points(second) < 20) second += invented_word(rng, 2, 120);
        // The 1 is the separator: a first word of 7 letters needs a second of 12, since 7 + 1 + 12
        // = 20.
        const size_t want = 20 - count_code_points(first) - 1;
        second = second.substr(0, byte_offset_of_code_point(second, want));
        // Lower-case the joins inside the second word.
        std::string tail;
        size_t i = 0;
        bool first_char = true;
        // The second word may consist of several invented words, each with a capital at its start.
        // next_code_point moves i past one letter, so the bytes from start to i are that letter;
        // only ASCII capitals after the first letter are lowered.
        while (i < second.size()) {
            size_t start = i;
            char32_t cp = next_code_point(second, i);
            if (!first_char && cp >= 'A' && cp <= 'Z') tail.push_back(static_cast<char>(cp - 'A' + 'a'));
            else tail.append(second, start, i - start);
            first_char = false;
        }
        return first + (rng.percent(50) ? " " : "-") + tail;
    }
    std::string name = invented_word(rng, rng.range(1, 3), 60);
    if (rng.percent(25)) name += rng.pick(NAME_SUFFIXES);
    if (rng.percent(6)) name += " " + invented_word(rng, rng.range(1, 2), 60);
    // The cut can fall right behind the blank between two words, hence the trim.
    if (count_code_points(name) > 20) name = trim(name.substr(0, byte_offset_of_code_point(name, 20)));
    return name;
}

constexpr std::array<std::string_view, 7> SURNAME_PREFIXES = {"van ", "de ", "von ", "Mc", "O'", "di ", "ter "};
constexpr std::array<std::string_view, 9> SURNAME_ENDINGS = {"er", "mann", "son", "ski", "ov", "ini", "ez", "ata", "berg"};

// None of the parts contains a comma, so the first comma in a text of the form "surname, initials"
// ends the surname. A prefix goes before a word that is already capitalised.
std::string invented_surname(Rng& rng) {
    std::string s = invented_word(rng, rng.range(1, 3), 40);
    if (rng.percent(35)) s += rng.pick(SURNAME_ENDINGS);
    if (rng.percent(4)) {
        std::string_view prefix = rng.pick(SURNAME_PREFIXES);
        s = std::string(prefix) + s;
    }
    if (rng.percent(3)) s += "-" + invented_word(rng, 2, 40);
    return s;
}

// Gives one letter with a full stop, or in 45 % of cases two separated by a blank, as in "K. L.".
std::string initials(Rng& rng) {
    static constexpr std::string_view letters = "ABCDEFGHJKLMNOPRSTVW";
    std::string out;
    const int n = rng.percent(45) ? 2 : 1;
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out.push_back(letters[rng.below(letters.size())]);
        out += '.';
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// The station list: official names, from which the site texts of the lines are made.

using Station = StationRow;

// Must run before entities are decoded: a decoded "less than" sign would be taken for the start of
// a tag and swallow the text behind it.
std::string strip_tags(std::string_view s) {
    std::string out;
    bool in_tag = false;
    for (char c : s) {
        if (c == '<') in_tag = true;
        else if (c == '>') in_tag = false;
        else if (!in_tag) out.push_back(c);
    }
    return out;
}

// Searches for the plain row and cell tags, so rows or cells whose tags carry attributes are not
// found. The first cell is taken as the code and the last as the name; the cells between are
// ignored. The views point into html, and only the two kept texts are copied out.
std::vector<Station> read_station_list(const fs::path& file) {
    std::string html = read_file(file);
    std::vector<Station> out;
    size_t pos = 0;
    while ((pos = html.find("<tr>", pos)) != std::string::npos) {
        size_t end = html.find("</tr>", pos);
        if (end == std::string::npos) break;
        std::string_view row(html.data() + pos, end - pos);
        pos = end;
        std::vector<std::string_view> cells;
        size_t c = 0;
        while ((c = row.find("<td>", c)) != std::string_view::npos) {
            size_t e = row.find("</td>", c);
            if (e == std::string_view::npos) break;
            cells.push_back(row.substr(c + 4, e - c - 4));
            c = e;
        }
        // Passes over rows without data cells, such as the heading row with its th cells.
        if (cells.size() < 2) continue;
        std::string name = normalize_spaces(decode_entities(strip_tags(cells.back())));
        // A code has exactly three bytes; rows with any other first cell, or with an empty name,
        // are left out.
        if (cells.front().size() != 3 || name.empty()) continue;
        out.push_back({std::string(cells.front()), name});
    }
    return out;
}

// Well-known sites at their codes; the generated list keeps these so the site texts of
// the famous discoverers relate to it as they do to the real list.
const std::vector<Station>& famous_stations() {
    static const std::vector<Station> list = {
        {"024", "Heidelberg-Konigstuhl"}, {"675", "Palomar Mountain"}, {"644", "Palomar Mountain/NEAT"},
        {"704", "Lincoln Laboratory ETS, New Mexico"}, {"691", "Steward Observatory, Kitt Peak-Spacewatch"},
        {"695", "Kitt Peak"}, {"703", "University of Arizona Catalina Sky Survey"},
        {"G96", "University of Arizona Mt. Lemmon Survey"}, {"F51", "Pan-STARRS 1, Haleakala"},
        {"F52", "Pan-STARRS 2, Haleakala"}, {"566", "Haleakala-NEAT/GEODSS"}, {"568", "Maunakea"},
        {"699", "Lowell Observatory-LONEOS"}, {"688", "Lowell Observatory, Anderson Mesa Station"},
        {"809", "European Southern Observatory, La Silla"}, {"413", "Siding Spring Observatory"},
        {"095", "Crimea-Nauchnyi"}, {"046", "Klet Observatory, Ceske Budejovice"},
        {"807", "Cerro Tololo Observatory, La Serena"}, {"W84", "Cerro Tololo-DECam"},
        {"033", "Karl Schwarzschild Observatory, Tautenburg"}, {"045", "Vienna (since 1879)"},
        {"012", "Uccle"}, {"399", "Kushiro"}, {"330", "Purple Mountain Observatory, Nanking"},
        {"T08", "ATLAS-MLO, Mauna Loa"}, {"I41", "Palomar Mountain--ZTF"}, {"C51", "WISE"},
        {"010", "Caussols"}, {"020", "Nice"}, {"018", "Dusseldorf-Bilk"}, {"007", "Paris"},
        {"709", "W & B Observatory, Cloudcroft"}, {"120", "Visnjan"}};
    return list;
}

// Produces 3600 stations in code order, 000 to 999 and then A00 to Z99. The constant mixed into
// the seed gives this list a stream apart from those of the discoverers and objects.
std::vector<Station> generated_station_list(std::uint64_t seed) {
    Rng rng(seed ^ 0x5747A710ULL);
    std::map<std::string, std::string> by_code;
    for (const auto& s : famous_stations()) by_code[s.code] = s.name;
    std::vector<Station> out;
    // Word and town are both drawn before the pattern is chosen, also when the pattern uses only
    // one of them.
    auto make_name = [&rng]() {
        const std::string word = invented_word(rng, rng.range(2, 3), 40);
        const std::string town = invented_word(rng, rng.range(2, 3), 40);
        switch (rng.below(8)) {
            case 0: return word + " Observatory";
            case 1: return word + " Observatory, " + town;
            case 2: return "Observatorio " + word;
            case 3: return town + "-" + word;
            case 4: return "Sternwarte " + town;
            case 5: return word + " & " + invented_word(rng, 2, 0) + " Observatory, " + town;
            case 6: return town + " (" + word + " station)";
            default: return town;
        }
    };
    for (int i = 0; i < 3600; ++i) {
        std::string code;
        if (i < 1000) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%03d", i);
            code = buf;
        } else {
            // For i = 1751, k is 751: 7 gives the letter H, and the rest, 51, gives the digits, so
            // the code is H51.
            const int k = i - 1000;
            code.push_back(static_cast<char>('A' + k / 100));
            code.push_back(static_cast<char>('0' + (k % 100) / 10));
            code.push_back(static_cast<char>('0' + k % 10));
        }
        auto it = by_code.find(code);
        // A well-known code takes its fixed name without any draw. Adding or removing one in that
        // table therefore changes the invented names of all stations after it.
        out.push_back({code, it != by_code.end() ? it->second : make_name()});
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Discoverers and their sites.

struct SiteTable {
    Weighted<std::string> sites;
};

// One possible discoverer, a survey or a person, with active years, weight and own table of sites.
// Sources are chosen by weight among those active in a given year.
struct Source {
    std::string text;       // the discoverer text, or the lead person for generated people
    // Filled for generated people and for the default search term, empty for surveys and the fixed
    // people. make_object relies on this to tell generated people from the others.
    std::string initials_first;
    bool initials_style = false;
    bool person = false;
    int first_year = 0;
    int last_year = 0;
    std::vector<int> only_years;  // when set, active in these years alone
    std::uint64_t weight = 0;
    SiteTable sites;
    char designation_kind = 0;    // 'P': Palomar-Leiden style "2040 P-L"
    // A list of single years overrides the range entirely; without one, both ends of the range
    // count.
    bool active(int year) const {
        if (!only_years.empty()) return std::find(only_years.begin(), only_years.end(), year) != only_years.end();
        return year >= first_year && year <= last_year;
    }
};

constexpr int FIRST_YEAR = 1801;
constexpr int LAST_YEAR = 2025;

// A site text derived from an official station name the way real list texts differ from
// the station list: a part of it, a shortened or re-spelled form, or the name itself.
std::string site_variant(const std::string& official, Rng& rng) {
    // Of 100 values, 30 keep the official name, 50 shorten or re-spell it and 20 invent a site
    // that is not taken from it.
    const int kind = static_cast<int>(rng.below(100));
    if (kind < 30) return official;
    std::string s = official;
    // The first matching rule wins. "Vienna (since 1879)" mostly loses its bracket; "Klet
    // Observatory, Ceske Budejovice" becomes either "Ceske Budejovice" or "Klet Observatory". When
    // the 70 % draw for the bracket fails, the later rules still get their turn.
    if (kind < 80) {
        const size_t comma = s.find(", ");
        const size_t dash = s.find('-');
        const size_t paren = s.find(" (");
        if (paren != std::string::npos && rng.percent(70)) {
            s = s.substr(0, paren);
        } else if (comma != std::string::npos) {
            s = rng.percent(60) ? s.substr(s.rfind(", ") + 2) : s.substr(0, comma);
        } else if (dash != std::string::npos && dash > 2) {
            // A dash at index 3 or later leaves at least three characters: "Crimea-Nauchnyi"
            // becomes "Crimea".
            s = s.substr(0, dash);
        } else if (s.compare(0, 6, "Mount ") == 0) {
            s = "Mt. " + s.substr(6);
        } else if (s.find(" Observatory") != std::string::npos) {
            // 12 is the length of " Observatory" with its leading blank.
            s.replace(s.find(" Observatory"), 12, rng.percent(50) ? " Obs." : "");
        } else {
            s = rng.percent(50) ? s + " Observatory" : "Obs. " + s;
        }
        s = normalize_spaces(s);
        // A form of fewer than three bytes is given up in favour of the official name.
        return s.size() >= 3 ? s : official;
    }
    // Not in the list at all.
    const std::string word = invented_word(rng, rng.range(2, 3), 80);
    switch (rng.below(5)) {
        case 0: return word + " Observatory";
        case 1: return "Sternwarte " + word;
        case 2: return "Osservatorio di " + word;
        case 3: return word + " Private Obs.";
        default: return word;
    }
}

// The integers in the weighted tables are indexes into surveys and people, so neither vector may
// be reordered or shortened once the tables are built. The tables by year are indexed by year -
// FIRST_YEAR.
struct Catalogue {
    std::vector<Source> surveys;
    std::vector<Source> people;  // famous first, then generated
    std::vector<Weighted<int>> survey_by_year;
    std::vector<Weighted<int>> people_by_year;
    Weighted<int> all_people;
    Source default_term;  // the window's default search term, so the demo opens with hits
};

void add_sites(Source& src, std::initializer_list<std::pair<const char*, int>> sites) {
    for (const auto& [text, w] : sites) src.sites.sites.add(text, static_cast<std::uint64_t>(w));
}

// Leaves initials_first empty, which marks the source as not generated. At least one site with a
// weight above 0 is needed, because make_object picks from the table without testing it.
Source fixed_source(const char* text, int y0, int y1, std::uint64_t weight,
                    std::initializer_list<std::pair<const char*, int>> sites) {
    Source s;
    s.text = text;
    s.first_year = y0;
    s.last_year = y1;
    s.weight = weight;
    add_sites(s, sites);
    return s;
}

// Fills the surveys, the fixed people and the generated people first and the tables by year last,
// since those hold indexes into the finished vectors. Survey weights and people weights are never
// compared with each other, so their scales can differ: 170 is high for a survey, 120000 for a
// person.
Catalogue build_catalogue(std::uint64_t seed, const std::vector<Station>& stations) {
    Catalogue cat;
    // Surveys and institutions: a few of them are credited with most objects.
    auto& sv = cat.surveys;
    sv.push_back(fixed_source("LINEAR", 1997, 2012, 170, {{"Socorro", 97}, {"Lincoln Laboratory ETS, New Mexico", 3}}));
    sv.push_back(fixed_source("Spacewatch", 1984, 2025, 55,
                              {{"Kitt Peak", 93}, {"Steward Observatory, Kitt Peak-Spacewatch", 4}, {"Kitt Peak-Spacewatch", 3}}));
    sv.push_back(fixed_source("NEAT", 1995, 2007, 45,
                              {{"Palomar", 55}, {"Haleakala", 35}, {"Palomar Mountain/NEAT", 5}, {"Palomar Mountain", 5}}));
    sv.push_back(fixed_source("LONEOS", 1998, 2008, 25, {{"Anderson Mesa", 95}, {"Lowell Observatory-LONEOS", 5}}));
    sv.push_back(fixed_source("Catalina Sky Survey", 1998, 2025, 40,
                              {{"Catalina", 92}, {"Catalina Station, Tucson", 3}, {"Catalina Sky Survey", 5}}));
    sv.push_back(fixed_source("Mt. Lemmon Survey", 2005, 2025, 130,
                              {{"Mount Lemmon", 80}, {"Mt. Lemmon", 17}, {"University of Arizona Mt. Lemmon Survey", 3}}));
    sv.push_back(fixed_source("Pan-STARRS 1", 2010, 2025, 120, {{"Haleakala", 96}, {"Pan-STARRS 1, Haleakala", 4}}));
    sv.push_back(fixed_source("Pan-STARRS 2", 2015, 2025, 10, {{"Haleakala", 100}}));
    sv.push_back(fixed_source("Siding Spring Survey", 2004, 2013, 8, {{"Siding Spring", 100}}));
    sv.push_back(fixed_source("ATLAS", 2016, 2025, 8, {{"Mauna Loa", 50}, {"Haleakala", 40}, {"ATLAS-MLO, Mauna Loa", 10}}));
    sv.push_back(fixed_source("DECam", 2014, 2025, 6, {{"Cerro Tololo-DECam", 60}, {"Cerro Tololo", 40}}));
    sv.push_back(fixed_source("Zwicky Transient Facility", 2018, 2025, 4, {{"Palomar Mountain--ZTF", 50}, {"Palomar", 50}}));
    sv.push_back(fixed_source("WISE", 2010, 2011, 6, {{"WISE", 100}}));
    sv.push_back(fixed_source("ODAS", 1996, 1999, 4, {{"Caussols", 100}}));
    sv.push_back(fixed_source("Deep Ecliptic Survey", 1998, 2005, 2, {{"Kitt Peak", 50}, {"Cerro Tololo", 50}}));
    sv.push_back(fixed_source("Purple Mountain Observatory", 1955, 2005, 20,
                              {{"Nanking", 90}, {"Purple Mountain Observatory, Nanking", 5}, {"Xuyi", 5}}));
    sv.push_back(fixed_source("Indiana University", 1949, 1967, 25, {{"Brooklyn", 100}}));
    sv.push_back(fixed_source("Felix Aguilar Observatory", 1968, 1982, 15, {{"El Leoncito", 100}}));
    sv.push_back(fixed_source("Perth Observatory", 1970, 1990, 8, {{"Bickley", 100}}));
    sv.push_back(fixed_source("Oak Ridge Observatory", 1980, 1995, 10, {{"Oak Ridge", 100}}));
    sv.push_back(fixed_source("UESAC", 1992, 1993, 30, {{"La Silla", 100}}));
    sv.push_back(fixed_source("Beijing Schmidt CCD Asteroid Program", 1995, 2003, 8, {{"Xinglong", 100}}));
    {
        // The years 0 and 0 have no effect because only_years decides. The four years are the ones
        // designation maps to its four survey suffixes.
        Source pl = fixed_source("van Houten, C. J., van Houten-Groeneveld, I., Gehrels, T.", 0, 0, 400, {{"Palomar", 100}});
        pl.only_years = {1960, 1971, 1973, 1977};
        pl.designation_kind = 'P';
        sv.push_back(pl);
    }

    // People known by name; weights comparable to the busiest generated people.
    auto& pp = cat.people;
    pp.push_back(fixed_source("Reinmuth, K.", 1914, 1957, 120000,
                              {{"Heidelberg", 92}, {"Heidelberg-Konigstuhl", 5}, {"Konigstuhl", 3}}));
    pp.push_back(fixed_source("Wolf, M. F.", 1891, 1932, 60000, {{"Heidelberg", 97}, {"Heidelberg-Konigstuhl", 3}}));
    pp.push_back(fixed_source("Wolf, M. F., Schwassmann, A.", 1898, 1902, 20000, {{"Heidelberg", 100}}));
    pp.push_back(fixed_source("Piazzi, G.", 1801, 1801, 50000, {{"Palermo", 100}}));
    pp.push_back(fixed_source("Olbers, H. W.", 1802, 1807, 50000, {{"Bremen", 100}}));
    pp.push_back(fixed_source("Harding, K. L.", 1804, 1804, 50000, {{"Lilienthal", 100}}));
    pp.push_back(fixed_source("Hencke, K. L.", 1845, 1847, 50000, {{"Driesen", 100}}));
    pp.push_back(fixed_source("Hind, J. R.", 1847, 1854, 50000, {{"London", 100}}));
    pp.push_back(fixed_source("de Gasparis, A.", 1849, 1865, 40000, {{"Naples", 100}}));
    pp.push_back(fixed_source("Goldschmidt, H.", 1852, 1861, 40000, {{"Paris", 100}}));
    pp.push_back(fixed_source("Luther, R.", 1852, 1890, 40000, {{"Dusseldorf", 90}, {"Dusseldorf-Bilk", 10}}));
    pp.push_back(fixed_source("Peters, C. H. F.", 1861, 1889, 40000, {{"Clinton", 100}}));
    pp.push_back(fixed_source("Palisa, J.", 1874, 1923, 60000, {{"Vienna", 80}, {"Vienna (since 1879)", 10}, {"Pola", 10}}));
    pp.push_back(fixed_source("Charlois, A.", 1887, 1904, 50000, {{"Nice", 100}}));
    pp.push_back(fixed_source("Neujmin, G. N.", 1913, 1939, 30000, {{"Simeis", 100}}));
    pp.push_back(fixed_source("Delporte, E.", 1925, 1942, 30000, {{"Uccle", 100}}));
    pp.push_back(fixed_source("Arend, S.", 1929, 1961, 30000, {{"Uccle", 100}}));
    pp.push_back(fixed_source("Väisälä, Y.", 1935, 1944, 30000, {{"Turku", 100}}));
    pp.push_back(fixed_source("Oterma, L.", 1938, 1953, 20000, {{"Turku", 100}}));
    pp.push_back(fixed_source("Börngen, F.", 1961, 1995, 60000, {{"Tautenburg", 96}, {"Karl Schwarzschild Observatory, Tautenburg", 4}}));
    pp.push_back(fixed_source("Schmadel, L. D., Börngen, F.", 1977, 1995, 20000, {{"Tautenburg", 100}}));
    pp.push_back(fixed_source("Chernykh, N. S.", 1966, 2004, 60000, {{"Nauchnij", 90}, {"Crimea-Nauchnyi", 10}}));
    pp.push_back(fixed_source("Karachkina, L. G.", 1977, 2000, 30000, {{"Nauchnij", 100}}));
    pp.push_back(fixed_source("Zhuravleva, L. V.", 1972, 1992, 30000, {{"Nauchnij", 100}}));
    pp.push_back(fixed_source("Bowell, E.", 1977, 1998, 60000, {{"Anderson Mesa", 100}}));
    pp.push_back(fixed_source("Helin, E. F.", 1975, 1995, 30000, {{"Palomar", 100}}));
    pp.push_back(fixed_source("Shoemaker, C. S., Shoemaker, E. M.", 1983, 1994, 30000, {{"Palomar", 100}}));
    pp.push_back(fixed_source("Bus, S. J.", 1975, 2000, 30000, {{"Siding Spring", 100}}));
    pp.push_back(fixed_source("Elst, E. W.", 1986, 2010, 60000, {{"La Silla", 95}, {"Caussols", 5}}));
    pp.push_back(fixed_source("Debehogne, H.", 1976, 1996, 40000, {{"La Silla", 100}}));
    pp.push_back(fixed_source("Ueda, S., Kaneda, H.", 1987, 1999, 30000, {{"Kushiro", 100}}));
    pp.push_back(fixed_source("Endate, K., Watanabe, K.", 1987, 1999, 30000, {{"Kitami", 100}}));
    pp.push_back(fixed_source("Tichý, M.", 1995, 2015, 20000, {{"Klet", 90}, {"Kleť", 10}}));
    pp.push_back(fixed_source("Tichá, J., Tichý, M.", 1996, 2010, 20000, {{"Klet", 100}}));
    pp.push_back(fixed_source("Korlević, K.", 1995, 2001, 30000, {{"Višnjan", 80}, {"Visnjan", 20}}));
    pp.push_back(fixed_source("Sheppard, S. S., Trujillo, C. A.", 2001, 2020, 8000, {{"Mauna Kea", 70}, {"Cerro Tololo", 30}}));
    pp.push_back(fixed_source("M. E. Schwamb, M. E. Brown, D. Rabinowitz", 2004, 2009, 8000, {{"Palomar", 100}}));
    pp.push_back(fixed_source("Boattini, A.", 1994, 2012, 10000, {{"San Marcello Pistoiese", 60}, {"Mt. Lemmon", 40}}));
    for (auto& p : pp) p.person = true;
    // Index of the first generated person; all_people is filled from here on and so leaves out the
    // fixed ones.
    const size_t famous = pp.size();
    // Kept outside the people vector and with weight 0, so the tables never choose it. make_object
    // puts it in place of the drawn discoverer by a separate draw.
    cat.default_term = fixed_source("Vardek, J.", 1968, 2004, 0,
                                    {{"Tautenburg", 45}, {"La Silla", 30}, {"Klet", 15}, {"Nauchnij", 10}});
    cat.default_term.initials_first = "J. Vardek";
    cat.default_term.person = true;

    // A long tail of generated people, Zipf-like weights, each with a home site made from
    // the station list.
    Rng rng(seed ^ 0x0D15C0FEULL);
    // Starts with the fixed people's texts, so a generated person can repeat neither them nor
    // another generated one; a clash draws surname and initials again.
    std::unordered_set<std::string> seen;
    for (const auto& p : pp) seen.insert(p.text);
    const int generated_people = 6000;
    std::vector<std::uint64_t> ranks(generated_people);
    for (int i = 0; i < generated_people; ++i) ranks[static_cast<size_t>(i)] = static_cast<std::uint64_t>(i);
    // Shuffles the ranks by swapping each place, from the end, with a random one at or before it.
    // A person's weight then does not depend on the position in the list.
    for (size_t i = ranks.size(); i > 1; --i) std::swap(ranks[i - 1], ranks[rng.below(i)]);
    for (int i = 0; i < generated_people; ++i) {
        Source p;
        p.person = true;
        std::string surname, first;
        do {
            surname = invented_surname(rng);
            first = initials(rng);
        } while (!seen.insert(surname + ", " + first).second);
        p.text = surname + ", " + first;
        p.initials_first = first + " " + surname;
        p.initials_style = rng.percent(7);
        // Starting years lean to recent times: 2 % before 1900, 6 % from 1900 to 1959, 14 % from
        // 1960 to 1989 and 78 % from 1990.
        const int era = static_cast<int>(rng.below(100));
        if (era < 2) p.first_year = rng.range(1850, 1899);
        else if (era < 8) p.first_year = rng.range(1900, 1959);
        else if (era < 22) p.first_year = rng.range(1960, 1989);
        else p.first_year = rng.range(1990, 2022);
        // 15 % have a long career of 15 to 45 years, the others 1 to 14, cut off at LAST_YEAR.
        p.last_year = std::min(LAST_YEAR, p.first_year + (rng.percent(15) ? rng.range(15, 45) : rng.range(1, 14)));
        // Rank 0 weighs 1000000, rank 9 weighs 100000 and the last rank, 5999, still 166. The
        // weight never reaches 0, so Weighted::add keeps every person.
        p.weight = 1000000 / (ranks[static_cast<size_t>(i)] + 1);
        // The list is not empty here, because stations_for throws before it would hand one out.
        // The home site gets 85 % of a person's objects and the second station 15 %.
        const Station& home = rng.pick(stations);
        p.sites.sites.add(site_variant(home.name, rng), 85);
        const Station& other = rng.pick(stations);
        p.sites.sites.add(site_variant(other.name, rng), 15);
        pp.push_back(std::move(p));
    }

    cat.survey_by_year.resize(LAST_YEAR - FIRST_YEAR + 1);
    cat.people_by_year.resize(LAST_YEAR - FIRST_YEAR + 1);
    // A source is entered in the table of each year in which it is active. Some years stay empty,
    // for example the surveys' table before 1949, so make_object tests before it picks.
    for (int y = FIRST_YEAR; y <= LAST_YEAR; ++y) {
        const auto yi = static_cast<size_t>(y - FIRST_YEAR);
        for (size_t i = 0; i < sv.size(); ++i)
            if (sv[i].active(y)) cat.survey_by_year[yi].add(static_cast<int>(i), sv[i].weight);
        for (size_t i = 0; i < pp.size(); ++i)
            if (pp[i].active(y)) cat.people_by_year[yi].add(static_cast<int>(i), pp[i].weight);
    }
    for (size_t i = famous; i < pp.size(); ++i) cat.all_people.add(static_cast<int>(i), pp[i].weight);
    return cat;
}

// ---------------------------------------------------------------------------------------
// One object.

// Discovery year for an object number: the numbering follows the discoveries, roughly.
int curve_year(long long number) {
    static const std::pair<double, double> anchors[] = {
        {1, 1801},      {4, 1807},      {5, 1845},      {10, 1849},     {20, 1852},     {50, 1858},
        {100, 1868},    {200, 1879},    {300, 1890},    {400, 1895},    {500, 1903},    {700, 1910},
        {1000, 1923},   {1500, 1938},   {2000, 1950},   {2500, 1970},   {3000, 1978},   {4000, 1985},
        {5000, 1987},   {7000, 1989},   {10000, 1990},  {15000, 1995},  {20000, 1997},  {30000, 1998},
        {50000, 1999},  {100000, 2000}, {150000, 2002}, {200000, 2003}, {300000, 2005}, {400000, 2008},
        {500000, 2010}, {600000, 2013}, {700000, 2016}, {800000, 2020}, {1000000, 2024}, {10000000, 2025}};
    const auto n = static_cast<double>(number);
    // Starts at 1 so that there is always an anchor before the current one. The year is
    // interpolated between the two and rounded down: number 150 lies halfway between 100 (1868)
    // and 200 (1879), 1868 + 11 * 50 / 100 = 1873.5, which gives 1873.
    for (size_t i = 1; i < std::size(anchors); ++i) {
        if (n <= anchors[i].first) {
            const auto& [x0, y0] = anchors[i - 1];
            const auto& [x1, y1] = anchors[i];
            return static_cast<int>(y0 + (y1 - y0) * (n - x0) / (x1 - x0));
        }
    }
    return LAST_YEAR;
}

// Scatters the year around the curve. The first ten numbers follow it exactly and take no draw,
// numbers to 2000 vary by one year, and later ones split into 80 % close to the curve, 17 % found
// earlier and 3 % at any year from 1900 to the curve.
int discovery_year(long long number, Rng& rng) {
    const int c = curve_year(number);
    if (number <= 10) return c;
    int y = c;
    if (number <= 2000) {
        y = c + rng.range(-1, 1);
    } else {
        const int r = static_cast<int>(rng.below(100));
        if (r < 80) {
            y = c + rng.range(-2, 1);
        } else if (r < 97) {
            // Found earlier, numbered later: a geometric lag.
            int lag = 1;
            while (lag < 60 && rng.percent(85)) ++lag;
            // Each further year of lag has a chance of 85 %, so short lags are the commonest, and
            // 60 is the limit.
            y = c - lag;
        } else {
            y = rng.range(1900, std::max(1900, c));
        }
    }
    // make_object uses year - FIRST_YEAR as an index into the tables by year, so the result must
    // stay within these limits.
    return std::clamp(y, FIRST_YEAR, LAST_YEAR);
}

// m runs from 1 to 12. The century rule makes 1900 an ordinary year and 2000 a leap year.
int days_in_month(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return d[m - 1];
}

// Builds the provisional designation from the year, a letter for the half of the month, a random
// second letter and a cycle number. It can return an empty string, but only for years before 1925
// with a kind other than 'P'.
std::string designation(int year, int month, int day, Rng& rng, char kind) {
    static constexpr std::string_view half = "ABCDEFGHJKLMNOPQRSTUVWXY";
    static constexpr std::string_view second = "ABCDEFGHJKLMNOPQRSTUVWXYZ";
    char buf[32];
    if (kind == 'P') {
        const char* survey = year == 1960 ? "P-L" : year == 1971 ? "T-1" : year == 1973 ? "T-2" : "T-3";
        std::snprintf(buf, sizeof buf, "%d %s", rng.range(1000, 9999), survey);
        return buf;
    }
    const char h = half[static_cast<size_t>((month - 1) * 2 + (day >= 16 ? 1 : 0))];
    const char s = second[rng.below(second.size())];
    // Early objects have no designation in 35 % of cases. Otherwise an A takes the place of the
    // leading 1 of the year: 1905 is written A905.
    if (year < 1925) {
        if (rng.percent(35)) return "";
        std::snprintf(buf, sizeof buf, "A%03d %c%c", year % 1000, h, s);
        return buf;
    }
    // Counts how often the second letters have been run through; the later the year, the higher it
    // can go. 0 adds nothing, as in "1975 FB", while 12 gives "1990 FB12".
    int cycle = 0;
    if (year < 1980) cycle = rng.percent(70) ? 0 : rng.range(1, 3);
    else if (year < 1998) cycle = rng.range(0, 30);
    else if (year < 2010) cycle = rng.range(0, 250);
    else cycle = rng.range(0, 600);
    if (cycle == 0) std::snprintf(buf, sizeof buf, "%d %c%c", year, h, s);
    else std::snprintf(buf, sizeof buf, "%d %c%c%d", year, h, s, cycle);
    return buf;
}

// The result is in thousandths, for Rng::permille: 97 % of the objects up to number 5000 have a
// name, 0.5 % of those above 400000.
int named_permille(long long number) {
    if (number <= 5000) return 970;
    if (number <= 20000) return 700;
    if (number <= 50000) return 400;
    if (number <= 100000) return 150;
    if (number <= 200000) return 50;
    if (number <= 400000) return 20;
    return 5;
}

// The fields of one list line before layout. Callers reuse one Line for many objects; make_object
// sets all seven fields, so nothing carries over from the object before.
struct Line {
    std::string name, designation, date, site, reference, discoverer;
    bool star = false;
};

// Falls back to the ordinary text when a source has no initials-first form.
std::string person_text(const Source& p, bool initials_style) {
    return initials_style && !p.initials_first.empty() ? p.initials_first : p.text;
}

// Draws all fields of one object from the stream of its number, so a second call with the same
// catalogue and seed gives the same object. edition_plan and edition_changes depend on this when
// they look up old values. Changes of an edition are not applied here.
void make_object(const Catalogue& cat, std::uint64_t seed, long long number, Line& out) {
    Rng rng(object_seed(seed, number));
    const int year = discovery_year(number, rng);
    int month = rng.range(1, 12);
    int day = rng.range(1, days_in_month(year, month));
    if (number == 1) month = day = 1;  // the first discovery, on the first night of 1801
    char date[48];
    std::snprintf(date, sizeof date, "%04d %02d %02d", year, month, day);
    out.date = date;
    out.star = rng.permille(20);

    // Share of objects credited to surveys. It stays 0 before 1940, but the percent test below
    // still takes its draw.
    int survey_percent = 0;
    if (year >= 1997) survey_percent = 88;
    else if (year >= 1992) survey_percent = 55;
    else if (year >= 1980) survey_percent = 30;
    else if (year >= 1940) survey_percent = 25;
    const auto yi = static_cast<size_t>(year - FIRST_YEAR);
    const Source* src = nullptr;
    // From 1940 to 1948 the share is already 25 % while no survey is active, so the test for an
    // empty table sends these objects on to the people.
    if (rng.percent(survey_percent) && !cat.survey_by_year[yi].empty()) {
        src = &cat.surveys[static_cast<size_t>(cat.survey_by_year[yi].pick(rng))];
        out.discoverer = src->text;
    } else {
        // A year in which no person is active, such as 1820, uses all generated people instead, as
        // Weighted::pick needs a table with entries.
        const int idx = cat.people_by_year[yi].empty() ? cat.all_people.pick(rng) : cat.people_by_year[yi].pick(rng);
        src = &cat.people[static_cast<size_t>(idx)];
        const bool generated = !src->initials_first.empty();
        out.discoverer = person_text(*src, src->initials_style);
        // Generated people often work in teams of two or three.
        if (generated && rng.percent(18)) {
            const int partners = rng.percent(75) ? 1 : 2;
            for (int k = 0; k < partners; ++k) {
                const Weighted<int>& table = cat.people_by_year[yi].empty() ? cat.all_people : cat.people_by_year[yi];
                const Source& other = cat.people[static_cast<size_t>(table.pick(rng))];
                // A partner who is the lead again, or one of the fixed people, is skipped without
                // another draw, so a team can end up smaller than drawn. Partners take the lead's
                // writing style, which keeps one text from mixing both.
                if (&other == src || other.initials_first.empty()) continue;
                out.discoverer += ", " + person_text(other, src->initials_style);
            }
        }
    }
    // Vardek's share comes from a stream of its own, so every other object stays as it was:
    // about 1.6 % of the objects numbered 2501 to 20000 and 0.2 % of those up to 200000,
    // from 1968 to 2004, at four sites, a third of them with a co-discoverer.
    if (const Source& v = cat.default_term; v.active(year) && number > 2500 && number <= 200000) {
        // This generator decides everything in the block and rng is not touched, so the table
        // weights and draws of the other objects are unaffected.
        Rng own(object_seed(seed ^ 0x7A4DE4ULL, number));
        if (own.permille(number <= 20000 ? 16 : 2)) {
            const bool initials_style = own.percent(8);
            out.discoverer = person_text(v, initials_style);
            if (own.percent(33)) {
                static const char* const partners[][2] = {
                    {"Börngen, F.", "F. Börngen"}, {"Elst, E. W.", "E. W. Elst"}, {"Tichý, M.", "M. Tichý"}};
                // The second spelling puts the initials first and goes with the same style of the
                // lead name.
                out.discoverer += std::string(", ") + partners[own.below(3)][initials_style ? 1 : 0];
            }
            src = &v;
        }
    }
    // Drawn after the discoverer is settled, because each source has its own sites.
    out.site = src->sites.sites.pick(rng);
    out.designation = designation(year, month, day, rng, src->designation_kind);
    // A name is drawn only when the object gets one, so the draws for the reference start at a
    // different place for named and unnamed objects.
    out.name = rng.permille(named_permille(number)) ? object_name(rng) : std::string();
    out.reference.clear();
    // 3 % of the objects carry a reference of 3 to 6 digits, the first of which is never 0.
    if (rng.percent(3)) {
        const int digits = rng.range(3, 6);
        std::string ref(1, static_cast<char>('1' + rng.below(9)));
        for (int k = 1; k < digits; ++k) ref.push_back(static_cast<char>('0' + rng.below(10)));
        out.reference = ref;
    }
}

// ---------------------------------------------------------------------------------------
// Pages.

constexpr const char* PAGE_GENERATED = "Page generated 2026-06-07 from the sample catalogue";

// The number is padded to at least six digits, so 1 gives 000001 and a seven-digit number keeps
// all its digits. The file name must stay the same as in list_page_name, under which the page is
// written.
std::string list_page_path(long long first) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "/iau/lists/NumberedMPs%06lld.html", first);
    return buf;
}

std::string list_page_name(long long first) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "NumberedMPs%06lld.html", first);
    return buf;
}

// Writes everything up to the first list line. The style, script and noscript blocks each hold
// text that starts like a list line with number 0; it lies outside the pre block, so a reader that
// takes lines from elsewhere would find objects that do not exist.
void append_page_head(std::string& out, long long first, long long last) {
    char title[128];
    std::snprintf(title, sizeof title, "Numbered Minor Planets %lld-%lld", first, last);
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    out += title;
    out += "</title>\n<style>\n/* (0) layout of the list */\npre { font-size: 90%; }\n</style>\n";
    out += "<script>\nvar sample = \"(0) Scripted 2000 01 01  Nowhere  Nobody\";\n</script>\n";
    out += "</head>\n<body>\n<noscript>(0) Without scripts 2000 01 01  Nowhere  Nobody</noscript>\n<h1>";
    out += title;
    out += "</h1>\n<p><a href=\"NumberedMPs.html\">Index of the list pages</a></p>\n<pre>\n";
    out += "                    Numbered Minor Planets &amp; Their Discoverers &lt;sample catalogue&gt;\n\n";
    char stats[128];
    std::snprintf(stats, sizeof stats, "%lld objects on this page, numbered %lld to %lld.\n\n", last - first + 1, first, last);
    out += stats;
    out += "    Number  Name                Prov. Des.   Date       Site                       Ref  Discoverer\n\n";
}

// The rule of dashes and the closing sentence are still inside the pre block, so lines that are
// not objects follow the list there as well. The sentence is a constant and not the current time,
// which keeps repeated runs identical.
void append_page_foot(std::string& out) {
    out += "\n";
    out.append(96, '-');
    out += "\n";
    out += PAGE_GENERATED;
    out += "\n</pre>\n<p><a href=\"/iau/mpc.html\">Minor Planet Center</a></p>\n</body>\n</html>\n";
}

// starts holds the first number of each list page. With no objects it is empty and the page is
// written with an empty list.
std::string start_page(const std::vector<long long>& starts, long long lines_per_page, long long objects) {
    std::string out;
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<title>Numbered Minor Planets</title>\n<style>li { margin: 2px; }</style>\n</head>\n<body>\n";
    out += "<h1>Numbered Minor Planets</h1>\n";
    out += "<p>The list of numbered minor planets, " + std::to_string(objects) + " objects in pages of " +
           std::to_string(lines_per_page) + " lines. See also <a href=\"/iau/lists/MPNames.html\">the names</a>, ";
    out += "<a href=\"../mpc.html\">the centre</a> and <a href=\"/iau/mpc.html\">its home page</a>.</p>\n";
    // None of these links leads to a list page of this site. Some point back to this page, some
    // use schemes that are not web pages, and three have file names like list pages but lie on
    // other hosts, one of them without a scheme.
    out += "<p><a href=\"NumberedMPs.html\">This page</a> | <a href=\"/iau/lists/NumberedMPs.html\">this page again</a> | "
           "<a href=\"/iau/lists/NumberedMPs.html?sort=number#top\">sorted by number</a> | "
           "<a href=\"mailto:mpc@example.org\">Mail the editors</a> | "
           "<a href=\"https://other.example/iau/lists/NumberedMPs000001.html\">Mirror</a> | "
           "<a href=\"http://mirror.example.org/iau/lists/NumberedMPs999001.html\">Old mirror</a> | "
           "<a href=\"//other.example/iau/lists/NumberedMPs001001.html\">Mirror (same scheme)</a> | "
           "<a href=\"ftp://ftp.example.org/pub/NumberedMPs.html\">FTP</a> | "
           "<a href=\"javascript:window.print()\">Print</a> | <a href=\"#top\">Top</a></p>\n<ul>\n";
    for (size_t i = 0; i < starts.size(); ++i) {
        const long long first = starts[i];
        // The last page can be short: 2500 objects at 1000 lines give a final page from 2001 to
        // 2500.
        const long long last = std::min(objects, first + lines_per_page - 1);
        // Relative and absolute-path links alternate; every tenth page is linked twice.
        const std::string href = i % 2 == 0 ? list_page_path(first) : list_page_name(first);
        out += "<li><a href=\"" + href + "\">" + std::to_string(first) + " - " + std::to_string(last) + "</a>";
        if (i % 10 == 0) out += " <a href=\"" + list_page_path(first) + "#top\">top</a>";
        out += "</li>\n";
    }
    out += "</ul>\n<p>" + std::string(PAGE_GENERATED) + "</p>\n</body>\n</html>\n";
    return out;
}

// The title is plain text and is escaped here; the body goes in as it is, so callers pass finished
// markup and escape their own texts.
std::string small_page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(title) +
           "</title>\n</head>\n<body>\n<h1>" + html_escape(title) + "</h1>\n" + body + "\n</body>\n</html>\n";
}

// Writes the list in the form read_station_list can read: plain row and cell tags, the code in the
// first cell and the name in the last. The coordinates are random figures from a stream of this
// page's own.
std::string station_list_page(const std::vector<Station>& stations, std::uint64_t seed) {
    Rng rng(seed ^ 0x57A7104EULL);
    std::string out;
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>List Of Observatory Codes</title>\n";
    out += "</head>\n<body>\n<h1>List Of Observatory Codes</h1>\n<p>" + std::to_string(stations.size()) +
           " observatory codes of the generated sample list.</p>\n<table border=\"1\">\n<thead>\n";
    out += "<tr><th>Code</th><th>Longitude</th><th>cos</th><th>sin</th><th>Station Name</th></tr>\n</thead>\n<tbody>\n";
    for (const auto& s : stations) {
        char nums[96];
        std::snprintf(nums, sizeof nums, "<td>%d.%04d</td><td>0.%05d</td><td>+0.%05d</td>", static_cast<int>(rng.below(360)),
                      static_cast<int>(rng.below(10000)), static_cast<int>(rng.below(100000)), static_cast<int>(rng.below(100000)));
        std::string name_cell = html_escape(s.name);
        const int link = static_cast<int>(rng.below(100));
        // 12 % of the names link to an outside host, 6 % to the station's page on this site, and
        // the rest are plain text. strip_tags takes these links off again when the list is read.
        if (link < 12) {
            std::string host = ascii_lower(strip_accents(s.name));
            std::string slug;
            // Makes a host name: each run of other characters becomes one hyphen, with none at the
            // start or end. "w & b observatory, cloudcroft" becomes "w-b-observatory-cloudcroft".
            for (char c : host) {
                if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug.push_back(c);
                else if (!slug.empty() && slug.back() != '-') slug.push_back('-');
            }
            while (!slug.empty() && slug.back() == '-') slug.pop_back();
            name_cell = "<a href=\"https://" + slug + ".example/\">" + name_cell + "</a>";
        } else if (link < 18) {
            name_cell = "<a href=\"/stations/" + s.code + ".html\">" + name_cell + "</a>";
        }
        out += "<tr><td>" + s.code + "</td>" + nums + "<td>" + name_cell + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</body>\n</html>\n";
    return out;
}

void write_text(const fs::path& path, const std::string& text) { write_file_atomic(path, text, false); }

// ---------------------------------------------------------------------------------------
// Editions: the next edition of a catalogue, as the real list changes from month to month.

enum class EditionKind { named, renamed, discoverer, site, date, designation, removed };

// One planned change to one object. The values it replaces are not stored; they come from calling
// make_object again.
struct Modification {
    EditionKind kind;
    std::string value;  // the new text of the field (none for a removed number)
};

// Objects changed per kind (named, renamed, discoverer, site, date, designation, removed).
constexpr int EDITION_CHANGES_PER_KIND[] = {40, 6, 6, 6, 4, 4, 3};

constexpr std::array<const char*, 8> EDITION_SITES = {"Palomar",  "Kitt Peak", "La Silla",     "Heidelberg",
                                                      "Catalina", "Haleakala", "Siding Spring", "Tautenburg"};

// Which object changes how, chosen from the seed alone: one change per object at most.
std::map<long long, Modification> edition_plan(const Catalogue& cat, const GeneratorOptions& o) {
    // Keyed by object number, so the changes come out in ascending order. Edition 1 and an empty
    // catalogue have no changes, and editions from 2 upwards share the same plan because the
    // edition number is not mixed into the seed.
    std::map<long long, Modification> plan;
    if (o.edition < 2 || o.objects < 1) return plan;
    Rng rng(o.seed ^ 0xED171002ULL);
    Line line;
    // k is both the index of the count and the value of the kind, so the table of counts must keep
    // the order of EditionKind. With enough suitable objects the plan holds 69 changes.
    for (size_t k = 0; k < std::size(EDITION_CHANGES_PER_KIND); ++k) {
        const auto kind = static_cast<EditionKind>(k);
        int want = EDITION_CHANGES_PER_KIND[k];
        // The number of tries is limited to 200 per wanted change. A small catalogue, or one
        // without unnamed objects, then gets fewer changes instead of an endless loop.
        for (int tries = 0; want > 0 && tries < 200 * EDITION_CHANGES_PER_KIND[k]; ++tries) {
            const long long n = 1 + static_cast<long long>(rng.below(static_cast<std::uint64_t>(o.objects)));
            if (plan.count(n)) continue;
            // Recreates the object as it stands in edition 1, so that each new value can be
            // compared with the old one and drawn again if equal.
            make_object(cat, o.seed, n, line);
            const bool named = !line.name.empty();
            // Naming needs an object without a name and renaming one that has it; an unsuitable
            // object costs one try.
            if ((kind == EditionKind::named && named) || (kind == EditionKind::renamed && !named)) continue;
            Modification m{kind, {}};
            switch (kind) {
                case EditionKind::named:
                case EditionKind::renamed:
                    do m.value = object_name(rng);
                    while (m.value.empty() || m.value == line.name);
                    break;
                case EditionKind::discoverer:
                    do m.value = rng.pick(cat.people).text;
                    while (m.value == line.discoverer);
                    break;
                case EditionKind::site:
                    do m.value = EDITION_SITES[rng.below(EDITION_SITES.size())];
                    while (m.value == line.site);
                    break;
                case EditionKind::date: {
                    // The same month, a night earlier or later.
                    const int day = std::stoi(line.date.substr(8, 2));
                    char date[16];
                    // Days up to 27 move forward and the others back, so the result exists in
                    // every month: "1998 03 28" becomes "1998 03 27".
                    std::snprintf(date, sizeof date, "%s %02d", line.date.substr(0, 7).c_str(), day < 28 ? day + 1 : day - 1);
                    m.value = date;
                    break;
                }
                case EditionKind::designation: {
                    // The date has the fixed form "YYYY MM DD", so year, month and day start at
                    // offsets 0, 5 and 8.
                    const int year = std::stoi(line.date.substr(0, 4));
                    const int month = std::stoi(line.date.substr(5, 2));
                    const int day = std::stoi(line.date.substr(8, 2));
                    // Raising the year to 1925 avoids the early form with a leading A and the
                    // empty result that designation can give for earlier years. An object of 1899
                    // thus gets a designation of 1925.
                    do m.value = designation(std::max(year, 1925), month, day, rng, 0);
                    while (m.value.empty() || m.value == line.designation);
                    break;
                }
                case EditionKind::removed:
                    break;
            }
            plan.emplace(n, std::move(m));
            --want;
        }
    }
    return plan;
}

// From edition 2 on, new numbers follow the last old one. Removed objects are not subtracted,
// because their numbers stay as gaps below the highest number.
long long edition_objects(const GeneratorOptions& o) {
    return o.edition >= 2 && o.objects > 0 ? o.objects + EDITION_NEW_NUMBERS : o.objects;
}

// "YYYY MM DD" as the record holds it.
std::string record_date(std::string date) {
    std::replace(date.begin(), date.end(), ' ', '-');
    return date;
}

// Throws on an empty list, since build_catalogue picks stations at random and needs at least one.
// The sample list depends only on the seed, so separate calls with the same options agree.
std::vector<Station> stations_for(const GeneratorOptions& options) {
    std::vector<Station> stations =
        options.real_station_list ? read_station_list(real_station_list_path()) : generated_station_list(options.seed);
    if (stations.empty()) throw Error("generate_catalogue_site: the station list has no stations");
    return stations;
}

}  // namespace

// Lays out one line in fixed columns, without escaping. cols counts code points and not bytes, so
// accented letters do not shift later fields. It counts from 0 while the comments count columns
// from 1: index 41 is column 42.
std::string format_list_line(long long number, const std::string& name, const std::string& designation,
                             const std::string& date_yyyy_mm_dd, bool star, const std::string& site,
                             const std::string& reference, const std::string& discoverer) {
    std::string line;
    line.reserve(128);
    // Number in parentheses, right-aligned in columns 1-8 (a seven-digit number needs 9).
    char num[24];
    // "(1)" has 3 characters and gets five blanks before it. "(1234567)" has 9, gets none and
    // moves the name one column to the right.
    const int n = std::snprintf(num, sizeof num, "(%lld)", number);
    if (n < 8) append_blanks(line, static_cast<size_t>(8 - n));
    line.append(num, static_cast<size_t>(n));
    size_t cols = line.size();
    // A blank, then the name field of 20 characters (code points), from column 10.
    line.push_back(' ');
    const size_t field_start = cols + 1;
    line += name;
    cols = field_start + count_code_points(name);
    // A name of 20 characters or more gets no padding, and the designation then follows it
    // directly.
    if (cols < field_start + 20) {
        append_blanks(line, field_start + 20 - cols);
        cols = field_start + 20;
    }
    // Designation from column 30, date from column 42.
    line += designation;
    cols += count_code_points(designation);
    // A long designation pushes the date right so that one blank remains: if it ends at index 41,
    // the date starts at 42 instead of 41.
    size_t date_col = 41;
    if (!designation.empty() && cols + 1 > date_col) date_col = cols + 1;
    if (cols < date_col) {
        append_blanks(line, date_col - cols);
        cols = date_col;
    }
    line += date_yyyy_mm_dd;
    cols += count_code_points(date_yyyy_mm_dd);
    // Star or blank, this place is always filled, so the site starts at 41 + 10 + 2 = 53, which is
    // column 54.
    line.push_back(star ? '*' : ' ');
    line.push_back(' ');
    cols += 2;
    // Site from column 54.
    line += site;
    cols += count_code_points(site);
    if (!reference.empty() || !discoverer.empty()) {
        // Reference right-aligned to end in column 77, discoverer from column 79; a long
        // site pushes both right, always leaving two blanks.
        const size_t ref_len = count_code_points(reference);
        // A reference of 4 digits starts at index 77 - 4 = 73 and fills columns 74 to 77; a blank
        // follows and the discoverer starts in column 79, as it does without a reference. The
        // minimum keeps the unsigned subtraction from wrapping.
        size_t start = reference.empty() ? 78 : 77 - std::min<size_t>(77, ref_len);
        if (start < cols + 2) start = cols + 2;
        append_blanks(line, start - cols);
        if (!reference.empty()) {
            line += reference;
            line.push_back(' ');
        }
        line += discoverer;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::vector<StationRow> read_station_rows(const std::filesystem::path& list_page) { return read_station_list(list_page); }

std::string station_code_page(const std::string& code, const std::string& name) {
    return small_page("Observatory code " + code,
                      "<p>" + html_escape(name) + "</p>\n<p><a href=\"/stations/\">List of observatory codes</a></p>");
}

// Lists how the chosen edition differs from edition 1: first the planned changes by ascending
// number, then the new numbers. It rebuilds catalogue and plan from the options, so it matches the
// pages only when given the same options as generate_catalogue_site.
std::vector<EditionChange> edition_changes(const GeneratorOptions& options) {
    std::vector<EditionChange> out;
    if (options.edition < 2 || options.objects < 1) return out;
    const Catalogue cat = build_catalogue(options.seed, stations_for(options));
    Line line;
    for (const auto& [number, m] : edition_plan(cat, options)) {
        make_object(cat, options.seed, number, line);
        EditionChange c;
        switch (m.kind) {
            case EditionKind::named:
            case EditionKind::renamed:
                // For these two kinds the entry after the number is already the new name; the
                // other kinds give the object's unchanged name there.
                c = {m.kind == EditionKind::named ? "neu benannt" : "Name geaendert", number, m.value, "MinorPlanetName",
                     line.name, m.value};
                break;
            case EditionKind::discoverer:
                c = {"Entdecker geaendert", number, line.name, "Discoverer", line.discoverer, m.value};
                break;
            case EditionKind::site:
                c = {"Ort geaendert", number, line.name, "StationName", line.site, m.value};
                break;
            case EditionKind::date:
                c = {"Datum geaendert", number, line.name, "DiscoveryDate", record_date(line.date), record_date(m.value)};
                break;
            case EditionKind::designation:
                c = {"Bezeichnung geaendert", number, line.name, "ProvDesignation", line.designation, m.value};
                break;
            case EditionKind::removed:
                // An object without a name is identified by its designation, and the new value is
                // empty because nothing replaces it.
                c = {"entfernt", number, line.name, "MinorPlanetNumber", line.name.empty() ? line.designation : line.name,
                     ""};
                break;
        }
        out.push_back(std::move(c));
    }
    // New numbers are made from the same seed as the old ones and have an empty old value.
    for (long long number = options.objects + 1; number <= edition_objects(options); ++number) {
        make_object(cat, options.seed, number, line);
        out.push_back({"neu nummeriert", number, line.name, "MinorPlanetNumber", "",
                       line.name.empty() ? line.designation : line.name});
    }
    return out;
}

std::filesystem::path real_station_list_path() {
    return std::filesystem::path(CORVANE_STATION_DATA_DIR) / "stations" / "index.html";
}

// Writes the whole site below root: station list, start page, names page, centre page and list
// pages. Options are checked before anything is created on disk. The count returned in objects
// includes the numbers an edition removed.
GeneratedSite generate_catalogue_site(const GeneratorOptions& options, const std::filesystem::path& root) {
    if (options.objects < 0) throw Error("generate_catalogue_site: negative object count");
    if (options.objects > 9999999) throw Error("generate_catalogue_site: at most 9,999,999 objects");
    if (options.lines_per_page < 1) throw Error("generate_catalogue_site: lines_per_page must be at least 1");

    const fs::path lists = root / "iau" / "lists";
    const fs::path station_dir = root / "stations";
    fs::create_directories(lists);
    fs::create_directories(station_dir);

    // The station list first: the site texts are made from its names.
    const std::vector<Station> stations = stations_for(options);
    // The real list is copied unchanged, and its names still feed the sites of the generated
    // objects.
    if (options.real_station_list)
        write_text(station_dir / "index.html", read_file(real_station_list_path()));
    else
        write_text(station_dir / "index.html", station_list_page(stations, options.seed));
    if (options.station_pages) {
        for (const auto& s : stations) write_text(station_dir / (s.code + ".html"), station_code_page(s.code, s.name));
    }

    const Catalogue cat = build_catalogue(options.seed, stations);
    const std::map<long long, Modification> plan = edition_plan(cat, options);
    const long long objects = edition_objects(options);

    // Old list pages of an earlier, larger run would linger unlinked; remove them.
    std::set<std::string> keep;
    GeneratedSite site;
    site.root = root;
    site.objects = objects;
    std::vector<long long> starts;
    // Collects the first number of each page together with its file name. With 2500 objects and
    // 1000 lines the pages start at 1, 1001 and 2001.
    for (long long first = 1; first <= objects; first += options.lines_per_page) {
        starts.push_back(first);
        site.list_pages.push_back(list_page_path(first));
        keep.insert(list_page_name(first));
    }
    for (const auto& entry : fs::directory_iterator(lists)) {
        const std::string fname = entry.path().filename().string();
        // rfind with position 0 can match only at the start of the name. The start page has the
        // same prefix and is therefore excluded by name.
        if (fname.rfind("NumberedMPs", 0) == 0 && fname != "NumberedMPs.html" && !keep.count(fname)) fs::remove(entry.path());
    }

    write_text(lists / "NumberedMPs.html", start_page(starts, options.lines_per_page, objects));
    write_text(lists / "MPNames.html", small_page("Minor Planet Names", "<p>The names of minor planets, alphabetically.</p>"));
    write_text(root / "iau" / "mpc.html",
               small_page("Minor Planet Center", "<p><a href=\"/iau/lists/NumberedMPs.html\">Numbered minor planets</a></p>"));

    std::string page;
    Line line;
    for (const long long first : starts) {
        const long long last = std::min(objects, first + options.lines_per_page - 1);
        page.clear();
        // An estimate of 110 bytes a line plus head and foot, which saves repeated growth; a
        // longer page still grows as needed.
        page.reserve(static_cast<size_t>(last - first + 1) * 110 + 2048);
        append_page_head(page, first, last);
        for (long long number = first; number <= last; ++number) {
            make_object(cat, options.seed, number, line);
            // The change is laid over the freshly made object, so fields that it does not name
            // stay exactly as in edition 1.
            if (auto m = plan.find(number); m != plan.end()) {
                const Modification& mod = m->second;
                switch (mod.kind) {
                    case EditionKind::named:
                    case EditionKind::renamed: line.name = mod.value; break;
                    case EditionKind::discoverer: line.discoverer = mod.value; break;
                    case EditionKind::site: line.site = mod.value; break;
                    case EditionKind::date: line.date = mod.value; break;
                    case EditionKind::designation: line.designation = mod.value; break;
                    // This continues the loop over the numbers: a removed object gets no line and
                    // is not counted as named.
                    case EditionKind::removed: continue;
                }
            }
            if (!line.name.empty()) ++site.named;
            // Escaping comes after the layout, so the columns are counted in visible characters
            // and not in the longer entities.
            append_pre_escaped(page, format_list_line(number, line.name, line.designation, line.date, line.star,
                                                      line.site, line.reference, line.discoverer));
            page.push_back('\n');
        }
        append_page_foot(page);
        write_text(lists / list_page_name(first), page);
    }
    return site;
}

// Returns the objects of edition 1 whatever edition is set: neither planned changes nor new
// numbers appear. Each entry holds the list line before HTML escaping.
std::vector<GeneratedObject> generated_objects(const GeneratorOptions& options) {
    const Catalogue cat = build_catalogue(options.seed, stations_for(options));
    std::vector<GeneratedObject> out;
    // A negative count would turn into a huge size in the cast; here it reserves nothing and the
    // loop does not run.
    out.reserve(static_cast<size_t>(std::max(0LL, options.objects)));
    Line line;
    for (long long number = 1; number <= options.objects; ++number) {
        make_object(cat, options.seed, number, line);
        out.push_back({number, line.name, line.designation, line.date, line.site, line.discoverer,
                       format_list_line(number, line.name, line.designation, line.date, line.star, line.site,
                                        line.reference, line.discoverer)});
    }
    return out;
}

}  // namespace corvane::testsupport
