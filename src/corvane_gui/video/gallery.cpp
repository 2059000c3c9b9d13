/*
 * Builds the gallery page of the videos: for each key a final still is drawn from the records, and
 * an existing MP4 also gets a short animated preview. The preview path runs from the probed
 * duration to sample times, from there through ffmpeg to PNG files, past a black-frame test, and
 * into a GIF with one palette per frame. A preview that cannot be made costs only the animation,
 * because the card then shows the still; a cancelled job passes through and ends the whole run.
 * The page is written last, after the images it refers to.
 */
#include "corvane_gui/video/gallery.h"

#include <gif_lib.h>
#include <libimagequant.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "corvane_core/executor.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_assets.h"
#include "corvane_core/html_page.h"
#include "corvane_core/settings.h"
#include "corvane_core/statistics.h"
#include "corvane_gui/video/encoder.h"
#include "corvane_gui/video/frames.h"
#include "corvane_gui/video/map_video.h"
#include "corvane_gui/video/video_checks.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Drops only the last extension, so "a.mp4" gives "a"; the callers append their own endings such
// as "_final.png" to it.
std::string stem_of(const std::string& output) {
    fs::path p(output);
    p.replace_extension();
    return p.string();
}

// Rounds to milliseconds, 1.23456 to 1.235. The sample times are compared for equality and later
// printed with three decimals, so both must see the same value.
double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

// The error code overload keeps a missing file or a failed removal from throwing. This matters in
// the cleanup paths, where a second exception would hide the first failure.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

// Runs ffprobe so that it prints the bare number, then accepts the output only if it is a number
// from end to end. Callers take 0.0 as "no usable duration" and cannot tell a failed probe from an
// empty video.
double ffprobe_duration_seconds(const fs::path& path) {
    try {
        const auto ffprobe = find_program_on_path("ffprobe");
        if (!ffprobe) return 0.0;
        const ProgramOutput out = run_program(*ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of",
                                                         "default=noprint_wrappers=1:nokey=1", path.string()});
        if (out.exit_status != 0) return 0.0;
        std::string text = out.out;
        const auto b = text.find_first_not_of(" \t\r\n");
        const auto e = text.find_last_not_of(" \t\r\n");
        // Blank output becomes "0" and so ends as 0.0; otherwise the line end is cut off, since
        // the check below rejects trailing characters.
        text = b == std::string::npos ? "0" : text.substr(b, e - b + 1);
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // strtod also accepts "inf" and "nan", hence the finite test. Text such as "N/A" leaves
        // `end` at the start and gives 0.0.
        if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) return 0.0;
        return std::max(0.0, value);
    } catch (const Cancelled&) {
        throw;  // a stopped job is not a failed probe
    } catch (...) {
        return 0.0;
    }
}

// Both limits must hold. With 575 of the 576 reduced pixels at 0 and one at 40 the mean is only
// about 0.07, but the bright pixel still makes the frame count as not black.
bool preview_frame_is_black(const fs::path& image) {
    QImage img;
    if (!img.load(QString::fromStdString(image.string())) || img.isNull()) return false;
    // The smooth reduction averages neighbouring pixels, so a speck in the full image fades while
    // a larger bright area survives. It also keeps the loop at 576 pixels whatever the image size.
    const QImage grey =
        img.convertToFormat(QImage::Format_Grayscale8).scaled(32, 18, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0.0;
    int brightest = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            sum += row[x];
            brightest = std::max(brightest, static_cast<int>(row[x]));
        }
    }
    const double mean = sum / (grey.width() * grey.height());
    return mean < 5.0 && brightest < 18;
}

// The wanted time comes first, then times in steps of one second: forwards for the first sample,
// backwards for the last, and alternately before and after for those between. With t 1.25,
// duration 2.5 and index 2 of 5 the result is 1.25, 0.25, 2.25, 0, 2.42.
std::vector<double> preview_time_candidates(double t, double duration, int index, int count) {
    // Stays a little before the end, where a seek may find no frame. The lower bound of 0 keeps
    // the range valid for std::clamp, which needs low <= high, also for videos shorter than 0.08
    // s.
    const double upper = std::max(0.0, duration - 0.08);
    // Between 2 and 16 steps: 0.5 s gives 2, 2.5 s gives 3, 40 s gives 16. The cap limits how many
    // ffmpeg runs a long black stretch can cause.
    const int steps = std::min(16, std::max(2, static_cast<int>(std::ceil(duration))));
    std::vector<int> offsets{0};
    for (int s = 1; s <= steps; ++s) {
        if (index == 0) {
            offsets.push_back(s);
        } else if (index == count - 1) {
            offsets.push_back(-s);
        } else {
            offsets.push_back(-s);
            offsets.push_back(s);
        }
    }
    std::vector<double> out;
    for (int o : offsets) {
        const double c = round3(std::clamp(t + o, 0.0, upper));
        // Clamping maps several offsets onto 0 or the upper end; each time is kept once, at its
        // first place, so no frame is extracted twice and the order of preference stays.
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
}

// The first frame sets the canvas size and later frames are scaled to it without keeping their
// aspect ratio. Each frame is quantized and written before the next one is touched, so only one
// set of pixel buffers exists at a time.
void write_animated_gif(const std::vector<QImage>& frames, const std::vector<int>& delays_ms, const fs::path& gif) {
    if (frames.empty()) throw Error("GIF ohne Bilder: " + gif.string());
    if (!gif.parent_path().empty()) fs::create_directories(gif.parent_path());
    // In the target's own directory, so that the rename stays within one file system and replaces
    // the old GIF in one step. The process id keeps two programs writing the same GIF apart.
    const fs::path temp = gif.parent_path() / ("." + gif.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    const int width = frames.front().width(), height = frames.front().height();
    int error = 0;
    GifFileType* file = EGifOpenFileName(temp.c_str(), false, &error);
    if (!file) throw Error("GIF kann nicht geschrieben werden: " + gif.string() + ": " + GifErrorString(error));
    bool ok = true;
    // For errors while the file is open. Closing frees `file`, so the message has to be built from
    // file->Error before the call, as the callers do, and nothing may use `file` afterwards.
    auto fail = [&](const std::string& why) {
        int e = 0;
        EGifCloseFile(file, &e);
        remove_quietly(temp);
        throw Error("GIF kann nicht geschrieben werden: " + gif.string() + ": " + why);
    };
    // The extension blocks below belong to GIF89a, and the version has to be chosen before the
    // screen descriptor writes the header. The null colour map means no global palette; each frame
    // brings its own.
    EGifSetGifVersion(file, true);
    ok = EGifPutScreenDesc(file, width, height, 8, 0, nullptr) == GIF_OK;
    // The NETSCAPE2.0 block with a loop count of 0: repeat forever.
    static const unsigned char app[] = "NETSCAPE2.0";
    // Sub-block number 1, then the count as two bytes, low byte first. The name block is passed
    // with length 11, leaving out the string's terminating zero.
    static const unsigned char loop[] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(file, 11, app) == GIF_OK && EGifPutExtensionBlock(file, 3, loop) == GIF_OK &&
         EGifPutExtensionTrailer(file) == GIF_OK;
    if (!ok) fail(GifErrorString(file->Error));

    for (size_t i = 0; i < frames.size(); ++i) {
        const QImage rgba = frames[i].convertToFormat(QImage::Format_RGBA8888)
                                .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // libimagequant reads one contiguous block and keeps a pointer to it instead of a copy, so
        // `pixels` must outlive `image`.
        std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y)
            std::memcpy(pixels.data() + static_cast<size_t>(y) * width * 4, rgba.constScanLine(y),
                        static_cast<size_t>(width) * 4);
        liq_attr* attr = liq_attr_create();
        liq_image* image = liq_image_create_rgba(attr, pixels.data(), width, height, 0);
        liq_result* result = nullptr;
        std::vector<unsigned char> indexed(static_cast<size_t>(width) * height);
        GifColorType colours[256] = {};
        // A failure at any step only clears the flag, so that the handles are released in one
        // place below before anything throws.
        bool quantized = image && liq_image_quantize(image, attr, &result) == LIQ_OK;
        if (quantized) {
            liq_set_dithering_level(result, 1.0f);
            quantized = liq_write_remapped_image(result, image, indexed.data(), indexed.size()) == LIQ_OK;
        }
        if (quantized) {
            const liq_palette* palette = liq_get_palette(result);
            // Entries beyond the palette's count stay black; no pixel index refers to them.
            for (unsigned k = 0; k < palette->count && k < 256; ++k)
                colours[k] = {palette->entries[k].r, palette->entries[k].g, palette->entries[k].b};
        }
        // These are plain C handles without destructors, so they go before fail() can throw. The
        // image and the result may be null here after a failure.
        if (result) liq_result_destroy(result);
        if (image) liq_image_destroy(image);
        liq_attr_destroy(attr);
        if (!quantized) fail("Farbpalette konnte nicht berechnet werden");

        GraphicsControlBlock gcb{};
        // Each frame covers the whole canvas with opaque pixels, so the previous one can stay
        // beneath it and need not be cleared.
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.UserInputFlag = false;
        // A list shorter than the frames repeats its last entry. 5000 ms becomes 500; anything
        // under 10 ms becomes 0.
        gcb.DelayTime = (i < delays_ms.size() ? delays_ms[i] : delays_ms.back()) / 10;  // hundredths
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        EGifGCBToExtension(&gcb, extension);
        // giflib takes only a power of two as the map size, hence the full 256 entries even for a
        // frame with few colours.
        ColorMapObject* map = GifMakeMapObject(256, colours);
        ok = map && EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
             EGifPutImageDesc(file, 0, 0, width, height, false, map) == GIF_OK;
        for (int y = 0; ok && y < height; ++y)
            ok = EGifPutLine(file, indexed.data() + static_cast<size_t>(y) * width, width) == GIF_OK;
        // The image descriptor holds its own copy of the map, so this one is released for each
        // frame, and before fail() can throw.
        if (map) GifFreeMapObject(map);
        if (!ok) fail(GifErrorString(file->Error));
    }
    // fail() cannot be used here, since it would close the file a second time. The file counts as
    // written only once the close has succeeded.
    if (EGifCloseFile(file, &error) != GIF_OK) {
        remove_quietly(temp);
        throw Error("GIF kann nicht geschrieben werden: " + gif.string() + ": " + GifErrorString(error));
    }
    std::error_code ec;
    // giflib creates the file readable by its owner only; a web page's image is for everyone.
    fs::permissions(temp,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    ec);
    // A failure to set the permissions is not fatal: the rename sets `ec` anew, and only its
    // result decides.
    fs::rename(temp, gif, ec);
    if (ec) {
        remove_quietly(temp);
        throw Error("GIF kann nicht geschrieben werden: " + gif.string() + ": " + ec.message());
    }
}

// Takes one picture for each of five sample times, moving to nearby times when a picture is black.
// Ends without a GIF when the file, its duration or ffmpeg is missing, when an extraction fails,
// or when fewer than two pictures remain.
std::optional<fs::path> create_video_preview_gif(const fs::path& mp4, const fs::path& gif) {
    std::error_code ec;
    if (!fs::exists(mp4, ec)) return std::nullopt;
    const double duration = ffprobe_duration_seconds(mp4);
    if (duration <= 0.0) return std::nullopt;
    std::vector<fs::path> kept;
    auto cleanup = [&] {
        for (const auto& p : kept) remove_quietly(p);
    };
    try {
        const fs::path frames_dir = video_dir() / "_preview_frames";
        fs::create_directories(frames_dir);
        const auto ffmpeg = find_program_on_path("ffmpeg");
        if (!ffmpeg) return std::nullopt;
        // For 40 s these are 0, 10, 20, 30 and 39.92; the last one uses the same margin before the
        // end as the candidate times.
        const std::vector<double> samples{0.0, duration * 0.25, duration * 0.5, duration * 0.75,
                                          std::max(0.0, duration - 0.08)};
        const std::string stem = mp4.stem().string();
        const int n = static_cast<int>(samples.size());
        for (int i = 0; i < n; ++i) {
            // `fallback` is the first picture extracted, used when every candidate is black;
            // `chosen` is the first one that is not black. At most one of them reaches `kept`.
            std::optional<fs::path> fallback, chosen;
            int attempt = 0;
            for (double time : preview_time_candidates(samples[i], duration, i, n)) {
                const fs::path png = frames_dir / fmt::format("{}_{}_{}.png", stem, i, attempt++);
                // A file left by an earlier run would otherwise pass the existence test below as
                // this attempt's result.
                remove_quietly(png);
                const ProgramOutput out =
                    run_program(*ffmpeg, {"-y", "-loglevel", "error", "-ss", fmt::format("{:.3f}", time), "-i",
                                          mp4.string(), "-frames:v", "1", "-vf", "scale=480:-2", png.string()});
                if (out.exit_status != 0) {
                    remove_quietly(png);
                    // The fallback joins `kept` only after the loop, so it is added here for
                    // cleanup() to remove it too.
                    if (fallback) kept.push_back(*fallback);
                    cleanup();
                    return std::nullopt;
                }
                // ffmpeg can end with status 0 without writing a picture when no frame follows the
                // seek time; the next candidate is tried then.
                if (!fs::exists(png, ec)) continue;
                if (!fallback) fallback = png;
                // An unreadable picture counts as not black and is chosen here; loading it below
                // then fails and ends the preview without a GIF.
                if (!preview_frame_is_black(png)) {
                    chosen = png;
                    if (*fallback != png) remove_quietly(*fallback);
                    break;
                }
                // Black pictures other than the fallback go at once, which leaves one file per
                // sample to track.
                if (*fallback != png) remove_quietly(png);
            }
            if (chosen) kept.push_back(*chosen);
            else if (fallback) kept.push_back(*fallback);
        }
        if (kept.size() < 2) {
            cleanup();
            return std::nullopt;
        }
        std::vector<QImage> images;
        for (const auto& p : kept) {
            QImage img(QString::fromStdString(p.string()));
            if (img.isNull()) throw Error("Vorschaubild unlesbar: " + p.string());
            images.push_back(img);
        }
        // Five seconds each and ten for the last. The page text in create_video_gallery() names
        // these times and has to change with them.
        std::vector<int> delays(images.size(), 5000);
        delays.back() = 10000;
        write_animated_gif(images, delays, gif);
        cleanup();
        return gif;
    } catch (const Cancelled&) {
        cleanup();
        throw;
    } catch (...) {
        cleanup();
        return std::nullopt;
    }
}

// The order of the tests decides: a map gets the map text whatever its kind, and a "year" video
// gets the year text whatever its number scale. What remains is split into logarithmic and direct
// numbering.
std::string video_gallery_explanation(const VideoSpec& spec) {
    const std::string subject = spec.label_key == "station"        ? "discovery station names"
                                : spec.label_key == "station_code" ? "discovery station codes"
                                : spec.label_key == "discoverer"   ? "discoverers"
                                                                   : "labels";
    if (spec.map())
        return "This view places the discovery station codes on the world map and accumulates them by discovery "
               "year. Each circle's area follows the site's discoveries so far, so the growth of observatories and "
               "surveys shows where it happened; the five busiest sites of each year are listed beside the map.";
    if (spec.kind == "year")
        return "This view accumulates " + subject +
               " by discovery year. It is useful for seeing historical phases in which observatories, surveys, or "
               "discoverer groups became dominant. Years without discoveries are skipped, so the motion follows "
               "actual changes in the MPC data rather than empty calendar time.";
    if (spec.number_scale == "log")
        return "This view follows the numbered minor-planet catalog, but the horizontal time progression is "
               "logarithmic. That is better at the beginning because early numbering contained far fewer objects; a "
               "linear scale would rush through the formative decades too quickly. The logarithmic scale gives the "
               "early catalog enough time on screen while still reaching the modern high-numbered objects.";
    return "This view follows the MPC numbering sequence directly. It answers which " + subject +
           " had accumulated the most numbered discoveries by each point in the catalog. It is the clearest view for "
           "the final ranking, while the logarithmic companion is better for inspecting the early numbered objects.";
}

namespace {

// The selectors must match the class names create_video_gallery() writes into the cards. Columns
// follow the window: 1232 px of inner width holds three of at least 380 px with gaps of 20 px.
const char* GALLERY_STYLE = R"(body { margin: 0; background: #07101f; color: #eef4ff; }
header { padding: 28px 34px 12px; display: flex; justify-content: space-between; align-items: flex-start; gap: 24px; }
header h1 { font-size: 30px; margin: 0 0 10px; }
.meta { text-align: right; font-size: 13px; white-space: nowrap; }
main.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(380px, 1fr)); gap: 20px; padding: 20px 34px 40px; }
.card { border: 1px solid #314768; background: #101a2b; padding: 16px; border-radius: 6px; }
.card h2 { font-size: 20px; margin: 0 0 12px; }
.card img { display: block; width: 80%; margin: 0 auto; border: 1px solid #263b59; background: #000; }
p { line-height: 1.45; }
.missing { color: #ffc885; font-weight: 600; text-align: center; }
a { color: #b9d7ff; }
)";

}  // namespace

// Works through the keys in order, and the cards appear in that order. The stills are drawn anew
// on each call, also for videos that do not exist yet. A cancellation leaves before the page is
// written, so an earlier page stays in place.
fs::path create_video_gallery(const std::vector<VideoRecord>& records, const std::vector<std::string>& keys,
                              const ProgressCallback& progress, const VideoLogCallback& log) {
    // Has to come before the first drawing, because Qt needs a GUI application object for fonts
    // and text.
    ensure_video_gui();
    const fs::path dir = video_dir();
    fs::create_directories(dir);
    // Taken once, so that all stills of a run carry the same time.
    const std::string stamp = generated_at_text();
    std::string cards;
    long long k = 0;
    for (const auto& key : keys) {
        ++k;
        const VideoSpec spec = video_spec(key);
        const std::string stem = stem_of(spec.output);
        const fs::path mp4 = dir / spec.output;
        const std::string png_name = stem + "_final.png", gif_name = stem + "_preview.gif";

        if (spec.map()) {
            const MapVideoModel model(records);
            // Without any year there is no last frame, as the index would be -1, so an empty frame
            // is drawn and the card still has its image.
            if (model.year_count() > 0)
                save_png_atomic(render_map_video_frame(model.frame(model.year_count() - 1), spec.title, stamp),
                                dir / png_name);
            else
                save_png_atomic(render_map_video_frame(MapVideoFrame{}, spec.title, stamp), dir / png_name);
        } else {
            auto [counts, footer] = final_counts_for_video(records, spec);
            const FrameItems items = exact_video_histogram_items(counts);
            const VideoLabelDetails details = video_label_details(spec.label_key);
            VideoColorCache colors;
            // The input holds only pointers to the counts, items, colours and details, so these
            // locals must live until the frame has been rendered.
            ChartFrameInput in;
            in.title = spec.title;
            in.counts = &counts;
            in.footer = footer;
            in.label_length = max_label_length(records, spec.label_key);
            in.colors = &colors;
            in.rotation = 1.0;
            in.generated_at = stamp;
            in.items = &items;
            in.details = &details;
            save_png_atomic(render_video_histogram(in), dir / png_name);
        }

        std::error_code ec;
        const bool have_video = fs::exists(mp4, ec);
        bool have_gif = false;
        if (have_video) have_gif = create_video_preview_gif(mp4, dir / gif_name).has_value();
        // An old preview would show another state of the data than the card.
        if (!have_gif) remove_quietly(dir / gif_name);
        if (log) log("gallery: " + png_name);
        report(progress, ProgressStep::video_gallery, k, static_cast<long long>(keys.size()), png_name);

        const std::string title = html_escape(spec.title);
        cards += "<section class=\"card\">\n<h2>" + title + "</h2>\n";
        if (have_video) {
            // Links to the video itself and shows the GIF, or the still when no preview could be
            // made.
            cards += "<a class=\"thumb-link\" href=\"" + html_escape(spec.output) + "\" title=\"Play video\"><img src=\"" +
                     html_escape(have_gif ? gif_name : png_name) + "\" alt=\"" + title + "\"></a>\n";
        } else {
            cards += "<img src=\"" + html_escape(png_name) + "\" alt=\"" + title +
                     "\">\n<p class=\"missing\">Video has not been generated yet.</p>\n";
        }
        cards += "<p>" + html_escape(spec.summary) + "</p>\n<p>" + html_escape(video_gallery_explanation(spec)) +
                 "</p>\n</section>\n";
    }

    std::string html;
    append_page_head(html, PageHead{.title = "Corvane Search - Video Overview", .lang = "en", .assets = "../assets/",
                                    .style = GALLERY_STYLE});
    html += "<header>\n<div>\n";
    html += "<h1>Corvane Search - Video Overview</h1>\n";
    html += "<p>This page presents animated five-frame previews: the first frame, the last frame, and three evenly "
            "spaced frames in between. The intermediate preview frames hold for five seconds; the final frame holds "
            "for ten seconds. Click a preview to play the generated video.</p>\n";
    html += "<p>The videos compare discovery station names, discovery station codes, and discoverers. Numbering "
            "videos follow the MPC numbered-minor-planet catalog; year videos group the same data by discovery year. "
            "Logarithmic numbering videos are especially useful near the beginning, because early numbered objects "
            "were sparse and would otherwise pass too quickly on a linear scale.</p>\n</div>\n";
    append_page_meta(html);
    html += "</header>\n<main class=\"grid\">\n" + cards + "</main>\n";
    append_page_end(html, false);
    ensure_page_assets(dir.parent_path());  // the page refers to "../assets"
    const fs::path page = dir / "video_gallery.html";
    // Comes after the stills, the previews and the shared assets, so a reader of the new page
    // finds what it refers to.
    write_file_atomic(page, html);
    return page;
}

}  // namespace corvane
