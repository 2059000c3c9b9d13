// One input = one list line. The scanner must not crash on any bytes, and on valid
// UTF-8 it must agree with the patterns run through RE2.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corvane_core/parser.h"
#include "support/parser_regex.h"
#include "corvane_core/text.h"

using namespace corvane;

namespace {

// Runs each input through the hand-written line scanner and through the same functions built on
// regular expressions, and aborts at the first difference so that the fuzzer keeps the input. The
// raw bytes go to the scanner alone, where only a crash counts. The comparison then uses a valid
// UTF-8 form of the same input.
[[noreturn]] void mismatch(const char* what, const std::string& line) {
    std::fprintf(stderr, "scanner and RE2 differ in %s for line [%s]\n", what, line.c_str());
    std::abort();
}

// Two missing records are equal and a missing one never equals a present one; only then are the
// fields read, since both sides must hold a value.
bool same_record(const std::optional<CatalogueRecord>& a, const std::optional<CatalogueRecord>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->minor_planet_number == b->minor_planet_number && a->minor_planet_name == b->minor_planet_name &&
           a->prov_designation == b->prov_designation && a->discovery_date == b->discovery_date &&
           a->discovery_year == b->discovery_year && a->station_name == b->station_name &&
           a->discoverer == b->discoverer && a->discovery_reference == b->discovery_reference && a->line == b->line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    // any bytes
    (void)parse_mpc_line(raw, "https://www.minorplanetcenter.net/iau/lists/NumberedMPs000001.html", 1);
    (void)extract_minor_planet(raw);
    (void)clean_name_candidate(raw);

    // Valid input is compared unchanged. Other input is repaired first, so that both sides read
    // the same valid text.
    const std::string line = is_valid_utf8(raw) ? raw : sanitize_utf8(raw);
    if (!same_record(parse_mpc_line(line), regex_parser::parse_mpc_line(line))) mismatch("parse_mpc_line", line);
    if (extract_minor_planet(line) != regex_parser::extract_minor_planet(line)) mismatch("extract_minor_planet", line);
    if (clean_name_candidate(line) != regex_parser::clean_name_candidate(line)) mismatch("clean_name_candidate", line);
    if (!(parse_discovery_rest(line) == regex_parser::parse_discovery_rest(line)))
        mismatch("parse_discovery_rest", line);
    if (split_discoverer_reference(line) != regex_parser::split_discoverer_reference(line))
        mismatch("split_discoverer_reference", line);
    return 0;
}
