// Output files written through a temporary file beside the target and renamed into
// place at the end: a reader never sees half a file, and a failed write (disk full)
// leaves the previous complete file intact.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

class StagedFile {
public:
    // `temp` defaults to the target's name with ".tmp" appended.
    explicit StagedFile(std::filesystem::path target, std::filesystem::path temp = {});
    ~StagedFile();  // removes the temporary file unless published
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Buffered; throws corvane::Error naming the target file when the write fails.
    void write(std::string_view bytes);
    void write(char c) { write(std::string_view(&c, 1)); }
    // Flushes, syncs and closes the temporary file (the part that can run out of space).
    void finish();
    // Renames the finished temporary file over the target (finishes it first if needed).
    void publish();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temp() const { return temp_; }

private:
    void flush();
    [[noreturn]] void fail(const std::string& what, int err);

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    long long written_ = 0;  // bytes written to the temporary file so far
    long long synced_ = 0;   // bytes handed to the disk so far
    bool finished_ = false;
    bool published_ = false;
    std::string buffer_;
};

}  // namespace corvane
