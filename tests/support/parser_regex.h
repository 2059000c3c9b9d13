// The list-line patterns run through RE2, step by step as written, with Python's
// string semantics spelled out (strip, split, code-point slicing). Only the tests and
// the fuzz target use it: the hand-written scanner in parser.cpp is checked against it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane_core/parser.h"
#include "corvane_core/record.h"

namespace corvane::regex_parser {

// RE2 spelling of "\s": the Unicode white-space characters.
extern const char* const WS_CLASS;

std::optional<CatalogueRecord> parse_mpc_line(std::string_view line, long long line_no = 0);
DiscoveryFields parse_discovery_rest(std::string_view rest);
std::pair<std::string, std::string> split_discoverer_reference(std::string_view text);
std::pair<std::string, std::string> extract_minor_planet(std::string_view line);
std::string clean_name_candidate(std::string_view text);

}  // namespace corvane::regex_parser
