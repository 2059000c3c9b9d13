// Puts the video settings tests change for the whole process back to their defaults when
// it goes: the asset folder, the photograph caches, the font files and the time limit of
// outside programs.
#pragma once

#include "corvane_gui/video/backdrop.h"
#include "corvane_gui/video/outside_programs.h"
#include "corvane_gui/video/video_fonts.h"

namespace corvane::testsupport {

class VideoSettingsGuard {
public:
    VideoSettingsGuard() = default;
    ~VideoSettingsGuard() {
        set_outside_program_timeout_seconds(0);
        set_video_asset_dir({});
        reset_backdrop_caches_for_testing();
        set_video_font_files_enabled(true);
    }
    VideoSettingsGuard(const VideoSettingsGuard&) = delete;
    VideoSettingsGuard& operator=(const VideoSettingsGuard&) = delete;
};

}  // namespace corvane::testsupport
