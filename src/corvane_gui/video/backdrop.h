// The space backdrop: gradient, Milky Way band, stars, asteroid horizon (cached
// per frame size) and the Earth with drifting clouds (per frame). QtGui images; the
// blurs, Lanczos resizing and bicubic rotations are OpenCV imgproc on the image memory.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QImage>

namespace corvane {

inline constexpr const char* VIDEO_EARTH_ASSET = "video_earth_blue_marble.jpg";
inline constexpr const char* VIDEO_ASTEROID_ASSET = "video_asteroid_bennu.png";

struct VideoStar {
    int x, y, size, brightness;
};

// The folder the backdrop assets are read from: "assets" beside the program unless set.
std::filesystem::path video_asset_dir();
void set_video_asset_dir(const std::filesystem::path& dir);

// Loaded once per path (RGBA, non-premultiplied), or none for a missing, unreadable or
// corrupt file; the result is remembered for the life of the process.
std::optional<QImage> load_video_asset(const std::filesystem::path& path);
// Reads the Earth and the asteroid pictures into the cache on the calling thread. Qt loads
// its image plugins with the first picture it reads; a run does that on its own thread
// before drawing starts on pool threads, because leak-checking builds cannot read the
// thread-local storage of a library first loaded on a pool thread.
void preload_video_pictures();

// Made for the size of the first request and reused for any later size.
const std::vector<VideoStar>& star_cache(int width, int height);

// RGBA (premultiplied) layers.
QImage render_milky_way_overlay(int width, int height);
QImage top_asteroid_foreground(const QImage& asset, int width, int height);
// (2 radius + 8) pixels square.
QImage render_earth(int radius, double rotation);

// The base (everything but the Earth) for a size, made once and kept.
const QImage& space_background_base(int width, int height);
// A copy of the base with the Earth for this rotation pasted on (RGB32).
QImage render_space_background(int width, int height, double rotation);
// The same drawn into `target` (reused when it already has the size).
void render_space_background_into(QImage& target, int width, int height, double rotation);

// Changes whenever the caches are reset (frames drawn over an older base are redrawn).
int backdrop_generation();

// Tests only: forget the asset, star, base and Earth caches.
void reset_backdrop_caches_for_testing();

}  // namespace corvane
