// The window's settings file "app_settings.json" in the cache directory, and the small
// Qt-free helpers of the window shell.
#pragma once

#include <any>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "corvane_core/json_io.h"

namespace corvane::desktop {

inline constexpr const char* DEFAULT_TERM = "Vardek";
// The settings key of the video unlock marker: the fingerprint of the configured video
// password, never the password.
inline constexpr const char* VIDEO_AUTH_SETTING = "video_auth_fingerprint";

std::filesystem::path app_settings_path();
// The settings object; anything unreadable or not an object reads as empty.
json load_app_settings();
// Writes the whole object (atomically: a reader never sees half a file).
void save_app_settings(const json& settings);

// Remaining time: H:MM:SS from one hour on, else MM:SS; negative values give 00:00.
std::string format_eta(double seconds);

// One message of a worker to the window: a kind and a payload whose type the kind fixes.
struct WorkerMessage {
    std::string kind;
    std::any payload;
};

struct ProgressPayload {
    std::string stage;
    long long done = 0;
    long long total = 0;
    std::string message;
};

// The one meeting point of workers and the window thread: a mutex-guarded FIFO.
class WorkerQueue {
public:
    void put(WorkerMessage message) {
        std::lock_guard lock(m_);
        q_.push_back(std::move(message));
    }
    // Everything waiting, in arrival order.
    std::vector<WorkerMessage> take_all() {
        std::lock_guard lock(m_);
        std::vector<WorkerMessage> out(std::make_move_iterator(q_.begin()), std::make_move_iterator(q_.end()));
        q_.clear();
        return out;
    }
    bool empty() const {
        std::lock_guard lock(m_);
        return q_.empty();
    }

private:
    mutable std::mutex m_;
    std::deque<WorkerMessage> q_;
};

}  // namespace corvane::desktop
