/*
 * Finds fonts for the video frames and returns them ready sized, with or without a display. A
 * request goes through a list of candidates, font files by name or fontconfig families, and ends
 * at Qt's application font when none can be used. The two load functions hold one mutex for the
 * whole search, which protects the shared table of registered files. Each thread keeps its own set
 * of frame fonts and rebuilds it when the switch for font files has changed.
 */
#include "corvane_gui/video/video_fonts.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <QFontDatabase>
#include <QGuiApplication>

#include "corvane_core/text.h"
#include "internal/frame_fonts.h"
#include "internal/text_sprites.h"

namespace corvane {

namespace fs = std::filesystem;

void ensure_video_gui() {
    // An application that already exists, such as that of a running window, is used as it is.
    if (QCoreApplication::instance()) return;
    // Must be set before the application object is made, since Qt chooses its platform there. A
    // value from the environment takes precedence.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // The offscreen platform asks for a runtime folder and warns when there is none.
        std::error_code ec;
        const fs::path runtime = fs::temp_directory_path(ec) / ("runtime-corvane-" + std::to_string(::getuid()));
        fs::create_directories(runtime, ec);
        // Qt expects a runtime folder that only its owner can access. If this step fails, the
        // variable stays unset.
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (!ec) qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
    }
    // Static because QGuiApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "corvane";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends (fonts and images need it to the last frame).
    new QGuiApplication(argc, argv);
}

namespace {

// Atomic because frame_fonts and the setter access it without the mutex.
std::atomic<bool> font_files_enabled{true};
std::mutex font_mutex;

// Lower-case file name -> path, over the system's font folders (walked once).
const std::unordered_map<std::string, fs::path>& font_file_index() {
    // Built on first use and never freed, so the returned reference holds until the process ends.
    // Fonts installed later are not seen.
    static const auto* index = [] {
        auto* out = new std::unordered_map<std::string, fs::path>();
        std::vector<fs::path> dirs{"/usr/share/fonts", "/usr/local/share/fonts"};
        if (const char* home = std::getenv("HOME")) {
            dirs.emplace_back(fs::path(home) / ".fonts");
            dirs.emplace_back(fs::path(home) / ".local/share/fonts");
        }
        if (const char* windir = std::getenv("WINDIR")) dirs.emplace_back(fs::path(windir) / "Fonts");
        dirs.emplace_back("C:/Windows/Fonts");
        for (const auto& dir : dirs) {
            std::error_code ec;
            if (!fs::is_directory(dir, ec)) continue;
            for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
                 it != end; it.increment(ec)) {
                if (ec) break;
                if (!it->is_regular_file(ec)) continue;
                // emplace keeps the first path for a name, so folders earlier in the list win over
                // later ones. "Arial.TTF" is stored as "arial.ttf".
                out->emplace(ascii_lower(it->path().filename().string()), it->path());
            }
        }
        return out;
    }();
    return *index;
}

// The file of a fontconfig family and style when fontconfig knows that family.
std::string fontconfig_file(const std::string& family, bool bold) {
    std::string result;
    if (!FcInit()) return result;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    // Both substitutions have to run before the match: they add the configured aliases and fill in
    // the properties the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &res);
    if (match) {
        FcChar8* found_family = nullptr;
        FcChar8* file = nullptr;
        // FcFontMatch returns the closest font even when the family is not installed, so the
        // family found is compared with the one asked for. The strings belong to match and are
        // copied before it is destroyed.
        if (FcPatternGetString(match, FC_FAMILY, 0, &found_family) == FcResultMatch &&
            FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            ascii_lower(reinterpret_cast<const char*>(found_family)) == ascii_lower(family))
            result = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return result;
}

// Registers a font file once; its family name, or empty when Qt cannot read it.
QString family_of_file(const std::string& file) {
    // Callers must hold font_mutex. Failures are stored as an empty family too, so an unreadable
    // file is not tried again.
    static std::unordered_map<std::string, QString> families;
    if (auto it = families.find(file); it != families.end()) return it->second;
    QString family;
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(file));
    if (id >= 0) {
        const QStringList list = QFontDatabase::applicationFontFamilies(id);
        if (!list.isEmpty()) family = list.front();
    }
    families.emplace(file, family);
    return family;
}

struct Candidate {
    const char* file_name;   // looked for by name in the font folders
    const char* fc_family;   // or a fontconfig family (Debian's stand-ins)
};

// The first candidate that Qt can read wins, so the order of the list is the order of preference.
VideoFont first_font(const std::vector<Candidate>& candidates, int size, bool bold) {
    VideoFont out;
    if (font_files_enabled) {
        const auto& index = font_file_index();
        for (const auto& c : candidates) {
            std::string file;
            if (c.file_name) {
                // The index has lower-case keys, so file names in the candidate lists must be
                // lower-case as well.
                auto it = index.find(c.file_name);
                if (it != index.end()) file = it->second.string();
            } else if (c.fc_family) {
                file = fontconfig_file(c.fc_family, bold);
            }
            if (file.empty()) continue;
            const QString family = family_of_file(file);
            if (family.isEmpty()) continue;  // unreadable: skipped silently
            out.font = QFont(family);
            out.file = file;
            break;
        }
    }
    // Reached when font files are switched off or no candidate worked. The file stays empty and
    // builtin tells the caller so.
    if (out.file.empty()) {
        out.font = QGuiApplication::font();
        out.builtin = true;
    }
    // Pixels instead of points keep the text size independent of the screen's resolution.
    out.font.setPixelSize(size);
    out.font.setWeight(bold ? QFont::Bold : QFont::Normal);
    out.font.setStyleStrategy(QFont::PreferAntialias);
    out.font.setKerning(true);
    return out;
}

std::vector<Candidate> sans_candidates(bool bold) {
    // Only the file name of the first entry depends on bold; the others get their weight from the
    // fontconfig query or from setWeight in first_font.
    return {{bold ? "arialbd.ttf" : "arial.ttf", nullptr},
            {"segoeui.ttf", nullptr},
            {nullptr, "Liberation Sans"},
            {nullptr, "DejaVu Sans"}};
}

}  // namespace

// Fonts already handed out stay as they are; a thread's frame fonts follow at its next call of
// frame_fonts.
void set_video_font_files_enabled(bool enabled) { font_files_enabled = enabled; }

VideoFont load_font(int size, bool bold) {
    ensure_video_gui();
    std::lock_guard lock(font_mutex);
    return first_font(sans_candidates(bold), size, bold);
}

VideoFont load_mono_font(int size, bool bold) {
    ensure_video_gui();
    std::lock_guard lock(font_mutex);
    std::vector<Candidate> c{{bold ? "consolab.ttf" : "consola.ttf", nullptr},
                             {bold ? "courbd.ttf" : "cour.ttf", nullptr},
                             {nullptr, "Liberation Mono"},
                             {nullptr, "DejaVu Sans Mono"}};
    VideoFont mono = first_font(c, size, bold);
    if (!mono.builtin) return mono;
    // Tries the proportional list before settling for Qt's own font. It calls first_font and not
    // load_font because font_mutex is already held and is not recursive.
    return first_font(sans_candidates(bold), size, bold);
}

namespace video_detail {

// The reference is valid until the same thread calls again after the switch has changed, as the
// old set is then destroyed.
const FrameFonts& frame_fonts() {
    thread_local std::unique_ptr<FrameFonts> fonts;
    thread_local bool enabled_when_made = true;
    if (!fonts || enabled_when_made != font_files_enabled) {
        auto f = std::make_unique<FrameFonts>();
        f->title = load_font(48, true);
        f->maker = load_font(22, false);
        f->stamp = load_font(18, false);
        f->label = load_mono_font(25, false);
        f->code = load_mono_font(21, false);
        f->detail = load_font(15, false);
        f->value = load_font(24, true);
        f->sorting_head = load_font(19, true);
        f->sorting = load_font(19, false);
        f->footer = load_font(32, true);
        f->intro_title = load_font(56, true);
        f->intro_text = load_font(34, false);
        f->intro_small = load_font(24, false);
        enabled_when_made = font_files_enabled;
        // Drops the images drawn with the old fonts, in this thread's current cache only.
        clear_text_sprites();
        // Replaced last, so the previous set stays in place if loading throws.
        fonts = std::move(f);
    }
    return *fonts;
}

}  // namespace video_detail

}  // namespace corvane
