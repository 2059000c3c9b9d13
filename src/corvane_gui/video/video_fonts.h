// Fonts of the video pictures: font files looked for by name in the system's font
// folders, fontconfig's stand-ins, then Qt's built-in default. QtGui only.
#pragma once

#include <string>

#include <QFont>

namespace corvane {

// Makes sure a QGuiApplication exists (fonts need one). Without one it creates it on the
// offscreen platform when QT_QPA_PLATFORM is not set. Call from the main thread.
void ensure_video_gui();

struct VideoFont {
    QFont font;
    std::string file;      // the font file used; empty for the built-in default
    bool builtin = false;  // no font file was found
};
// Sans: arialbd.ttf / arial.ttf, segoeui.ttf, then Liberation Sans through fontconfig,
// then the built-in default. Mono: consolab.ttf / consola.ttf, courbd.ttf / cour.ttf,
// Liberation Mono through fontconfig, then the sans lookup.
VideoFont load_font(int size, bool bold);
VideoFont load_mono_font(int size, bool bold);
// Tests: with false no font file is looked for (the built-in default stands in).
void set_video_font_files_enabled(bool enabled);

}  // namespace corvane
