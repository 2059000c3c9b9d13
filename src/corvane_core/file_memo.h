// Values worked out from files, remembered while each file is the same file: the same
// device, inode, size, modification and change time (an absent file stays absent).
// Writers replace these files by a rename, which gives a new inode. A file changed
// within the last 2 s is never remembered, since its time stamps may not yet tell a
// further change in the same tick apart.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {

struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity file_identity(const std::filesystem::path& file);
std::vector<FileIdentity> file_identities(const std::vector<std::filesystem::path>& files);

// Whether what was worked out from `files`, which had the identities `before` when the
// work began, may be remembered at `now`: each is still that file and none changed
// within the last 2 s.
bool may_remember(const std::vector<std::filesystem::path>& files, const std::vector<FileIdentity>& before,
                  std::time_t now = std::time(nullptr));

// At most `capacity` keys; when full, everything is forgotten at once. Thread-safe.
template <class Value>
class FileMemo {
public:
    explicit FileMemo(size_t capacity) : capacity_(capacity) {}

    // The value remembered under `key` for files with the identities `now`, or null.
    std::shared_ptr<const Value> find(const std::string& key, const std::vector<FileIdentity>& now) const {
        std::lock_guard lock(m_);
        auto it = entries_.find(key);
        if (it == entries_.end() || it->second.identities != now) return nullptr;
        return it->second.value;
    }

    // Remembers `value` under `key` when may_remember(files, before).
    void remember(const std::string& key, const std::vector<std::filesystem::path>& files,
                  const std::vector<FileIdentity>& before, Value value, std::time_t now = std::time(nullptr)) {
        if (!may_remember(files, before, now)) return;
        auto shared = std::make_shared<const Value>(std::move(value));
        std::lock_guard lock(m_);
        if (entries_.size() >= capacity_ && !entries_.count(key)) entries_.clear();
        entries_[key] = Entry{before, std::move(shared)};
    }

private:
    struct Entry {
        std::vector<FileIdentity> identities;
        std::shared_ptr<const Value> value;
    };
    mutable std::mutex m_;
    std::map<std::string, Entry> entries_;
    size_t capacity_;
};

}  // namespace corvane
