// The icons the written HTML pages refer to. They ship in the "assets" folder beside the
// program, but the pages live in the data directory and refer to "assets/..." beside
// themselves (or "../assets/..." from a sub-folder), so each writer of a page puts copies
// there first.
#pragma once

#include <array>
#include <filesystem>

namespace corvane {

inline constexpr std::array<const char*, 3> PAGE_ASSET_FILES = {"favicon.ico", "corvane_icon.svg",
                                                                "apple-touch-icon.png"};

// Copies each page icon of the program's "assets" folder into `dir`/"assets" when it is
// missing there or differs. Returns false when one could not be put in place (the
// program's own copy is missing or the folder is not writable); a page is still written
// then, with a missing icon.
bool ensure_page_assets(const std::filesystem::path& dir);

}  // namespace corvane
