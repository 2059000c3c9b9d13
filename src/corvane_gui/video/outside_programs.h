// The outside programs (ffmpeg, ffprobe): found on PATH, run without a shell within a
// time limit, their error output reported by its tail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// The executable of that name in an absolute folder of PATH (empty and relative entries
// are skipped), or none.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name);

// The time limit of the outside programs (seconds): an encoder that takes no frame data
// for this long, or does not end this long after its last frame while doing nothing, and
// every other call (ffprobe, a frame extraction) that runs longer, is ended and fails.
// CORVANE_FFMPEG_TIMEOUT_SECONDS when set (tests shorten it), else 60.
inline constexpr double DEFAULT_OUTSIDE_PROGRAM_TIMEOUT_SECONDS = 60.0;
double outside_program_timeout_seconds();
void set_outside_program_timeout_seconds(double seconds);  // 0 or less: back to the default

struct ProgramOutput {
    int exit_status = -1;  // -1 when the program could not be started or ended by a signal
    std::string out, err;
};
// Runs the program with the arguments (no shell), standard input from /dev/null, and
// collects both outputs. Throws corvane::Error when it cannot be started or does not end
// within `timeout_seconds` (0: outside_program_timeout_seconds()), Cancelled when the
// calling job is asked to stop; the child is ended in both cases.
//
// Every child of this program runs in a process group of its own and is killed when the
// thread that started it ends (PR_SET_PDEATHSIG); a watcher process kills the whole group
// when the program is gone, also after kill -9, so nothing it started outlives the program.
ProgramOutput run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                          double timeout_seconds = 0);

// The last `chars` characters of the bytes decoded as UTF-8 (invalid bytes replaced).
std::string utf8_tail(const std::string& bytes, size_t chars);
// The tail of an error output as reported: its last `chars` characters, starting after
// a line break when the cut falls inside a line and a later line begins within them.
std::string error_output_tail(const std::string& bytes, size_t chars);

}  // namespace corvane
