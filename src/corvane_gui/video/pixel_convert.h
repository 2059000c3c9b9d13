// Frames to the encoder's raw RGB: three bytes per pixel (R, G, B), rows top to bottom.
#pragma once

#include <vector>

class QImage;
class QRect;

namespace corvane {

// The frame as raw RGB into `out`, reusing its memory when it already has the size.
void frame_to_rgb888(const QImage& frame, QImage& out);
// The pixels of `rect` of an RGB32 image into the same place of an RGB888 image of the
// same size.
void rgb32_rect_to_rgb888(const QImage& src, QImage& dst, const QRect& rect);
// The rows of an RGB888 image without their padding, as the encoder reads them, into
// `out` (resized to width x height x 3).
void rgb888_rows(const QImage& image, std::vector<unsigned char>& out);

}  // namespace corvane
