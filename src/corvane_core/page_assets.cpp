#include "corvane_core/page_assets.h"

#include <system_error>

#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"

namespace corvane {

bool ensure_page_assets(const std::filesystem::path& dir) {
    const fs::path source = paths().base_dir / "assets";
    const fs::path target = dir / "assets";
    std::error_code ec;
    // A development run writes its pages beside the program: nothing to copy.
    if (fs::equivalent(source, target, ec)) return true;
    bool complete = true;
    for (const char* name : PAGE_ASSET_FILES) {
        try {
            const std::string bytes = read_file(source / name);
            const fs::path to = target / name;
            if (fs::is_regular_file(to, ec) && fs::file_size(to, ec) == bytes.size() && read_file(to) == bytes) continue;
            fs::create_directories(target);
            // Renamed into place: a browser showing an earlier page never reads half an icon.
            write_file_atomic(to, bytes, false);
        } catch (const std::exception&) {
            complete = false;
        }
    }
    return complete;
}

}  // namespace corvane
