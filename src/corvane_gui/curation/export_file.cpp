/*
 * Writes an output file in two stages: bytes collect in memory, go to a temporary file in blocks,
 * and reach the target's name only through a rename. A caller constructs the object, calls write
 * as often as needed and ends with publish, which runs finish first. After finish or a failed
 * write, further writes throw. The destructor deletes the temporary file unless publish succeeded,
 * so leaving early through an exception leaves the target as it was.
 */
#include "corvane_gui/curation/export_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "corvane_core/common.h"

namespace corvane {

namespace {
constexpr size_t BUFFER_LIMIT = 1 << 20;
// Written data is handed to the disk in steps of this size while the file grows, so the
// final fsync waits only for the tail (and large exports do not pile up dirty pages).
constexpr off_t WRITEBACK_STEP = 16 << 20;
}

StagedFile::StagedFile(std::filesystem::path target, std::filesystem::path temp)
    : target_(std::move(target)), temp_(std::move(temp)) {
    if (temp_.empty()) {
        temp_ = target_;
        temp_ += ".tmp";
    }
    std::error_code ec;
    if (target_.has_parent_path()) {
        std::filesystem::create_directories(target_.parent_path(), ec);
        if (ec)
            throw FileError({FileFailure::Kind::create_folder, target_.parent_path().string(), ec.message()});
    }
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw FileError({FileFailure::Kind::write_file, target_.string(), std::strerror(errno)});
    // A flush comes once the buffer holds 1 MiB, so a piece of up to 4096 bytes appended just
    // below that limit fits without reallocating.
    buffer_.reserve(BUFFER_LIMIT + 4096);
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!published_) ::unlink(temp_.c_str());
}

// The error number is passed in by value because close and unlink may change errno before the
// message is built.
void StagedFile::fail(const std::string& what, int err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    buffer_.clear();
    throw Error(what + ": " + target_.string() + ": " + std::strerror(err));
}

void StagedFile::flush() {
    const char* p = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Datei kann nicht geschrieben werden", errno);
        }
        // write may take fewer bytes than asked; the loop goes on with the rest.
        p += n;
        left -= static_cast<size_t>(n);
        written_ += n;
    }
    buffer_.clear();
#ifdef __linux__
    if (written_ - synced_ >= WRITEBACK_STEP) {
        // A hint only: errors show up in the final fsync.
        ::sync_file_range(fd_, synced_, written_ - synced_, SYNC_FILE_RANGE_WRITE);
        synced_ = written_;
    }
#endif
}

void StagedFile::write(std::string_view bytes) {
    if (fd_ < 0 || finished_) throw Error("Datei ist bereits geschlossen: " + target_.string());
    buffer_.append(bytes);
    if (buffer_.size() >= BUFFER_LIMIT) flush();
}

void StagedFile::finish() {
    if (finished_) return;
    if (fd_ < 0) throw Error("Datei ist bereits geschlossen: " + target_.string());
    flush();
    if (::fsync(fd_) != 0) fail("Datei kann nicht geschrieben werden", errno);
    int fd = fd_;
    // Cleared before the result of close is known, so the destructor cannot close the same
    // descriptor number again after a failure.
    fd_ = -1;
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp_.c_str());
        throw FileError({FileFailure::Kind::write_file, target_.string(), std::strerror(err)});
    }
    finished_ = true;
}

void StagedFile::publish() {
    finish();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        ::unlink(temp_.c_str());
        throw FileError({FileFailure::Kind::replace_file, target_.string(), std::strerror(err)});
    }
    published_ = true;
}

}  // namespace corvane
