#include "internal/curation_db.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "corvane_core/common.h"
#include "corvane_core/executor.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"

namespace corvane::curation_detail {

namespace {

// The grouped passes share the machine with the window and other workers.
constexpr size_t MAX_SCAN_THREADS = 8;

}  // namespace

const std::vector<std::pair<std::string, std::string>>& text_ranges() {
    static const std::vector<std::pair<std::string, std::string>> ranges = [] {
        std::vector<std::string> bounds = {""};
        for (int c = '!'; c <= 0x7f; ++c) {
            bounds.emplace_back(1, static_cast<char>(c));
            // names mostly begin with a capital: split those by their second byte too
            if (c >= 'A' && c <= 'Z')
                for (char second : {'a', 'f', 'l', 'r'}) bounds.push_back(std::string(1, static_cast<char>(c)) + second);
        }
        bounds.emplace_back(1, static_cast<char>(0x80));
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t i = 0; i < bounds.size(); ++i)
            out.emplace_back(bounds[i], i + 1 < bounds.size() ? bounds[i + 1] : std::string(1, static_cast<char>(0xff)));
        return out;
    }();
    return ranges;
}

records::TextRange text_range(size_t unit) {
    const auto& [low, high] = text_ranges()[unit];
    return records::TextRange{low, high};
}

void parallel_units(size_t units, const std::function<void(size_t, sql::Database&)>& work) {
    const size_t threads = std::min<size_t>({MAX_SCAN_THREADS, worker_budget(), units});
    std::atomic<size_t> next{0};
    // One task per connection; each takes units until none are left.
    parallel_for(
        threads,
        [&](size_t) {
            sql::Database db = records::open_reader();
            // one read transaction for all units of this connection instead of one per statement
            db.exec("BEGIN");
            for (size_t u = next++; u < units; u = next++) {
                throw_if_stopped();
                work(u, db);
            }
            db.exec("COMMIT");
        },
        ParallelOptions{threads, threads, false});
}

}  // namespace corvane::curation_detail
