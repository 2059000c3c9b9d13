#include "corvane_gui/video/pixel_convert.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include <QImage>
#include <QRect>

namespace corvane {

namespace {

#if defined(__x86_64__) || defined(__i386__)
bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
// Four 0xffRRGGBB pixels (bytes B G R A) -> 12 bytes R G B per step; returns the pixels done.
__attribute__((target("ssse3"))) int rgb32_row_to_rgb888_ssse3(const std::uint32_t* s, std::uint8_t* d, int w) {
    const __m128i shuffle = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    // Each step stores 16 bytes: pixels x .. x + 3, then zeros over pixel x + 4 and the
    // first byte of pixel x + 5, which later steps (or the caller's tail) write again;
    // so both must lie inside the row part being converted.
    for (; x + 6 <= w; x += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x), _mm_shuffle_epi8(px, shuffle));
    }
    return x;
}
#else
bool have_ssse3() { return false; }
int rgb32_row_to_rgb888_ssse3(const std::uint32_t*, std::uint8_t*, int) { return 0; }
#endif

// One row of 0xffRRGGBB pixels to R G B bytes: the SSSE3 steps where the processor has
// them, the rest pixel by pixel.
void rgb32_row_to_rgb888(const std::uint32_t* s, std::uint8_t* d, int w) {
    int x = have_ssse3() ? rgb32_row_to_rgb888_ssse3(s, d, w) : 0;
    for (; x < w; ++x) {
        const std::uint32_t p = s[x];
        d[3 * x] = static_cast<std::uint8_t>(p >> 16);
        d[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
        d[3 * x + 2] = static_cast<std::uint8_t>(p);
    }
}

}  // namespace

void rgb32_rect_to_rgb888(const QImage& src, QImage& dst, const QRect& r) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        rgb32_row_to_rgb888(reinterpret_cast<const std::uint32_t*>(src.constScanLine(y)) + r.left(),
                            dst.scanLine(y) + 3 * r.left(), r.width());
}

void frame_to_rgb888(const QImage& frame, QImage& out) {
    if (frame.format() == QImage::Format_RGB888) {
        out = frame;  // shared, no copy
        return;
    }
    if (out.size() != frame.size() || out.format() != QImage::Format_RGB888 || !out.isDetached())
        out = QImage(frame.size(), QImage::Format_RGB888);
    if (frame.format() != QImage::Format_RGB32 && frame.format() != QImage::Format_ARGB32) {
        out = frame.convertToFormat(QImage::Format_RGB888);
        return;
    }
    rgb32_rect_to_rgb888(frame, out, frame.rect());
}

void rgb888_rows(const QImage& image, std::vector<unsigned char>& out) {
    const size_t row = static_cast<size_t>(image.width()) * 3;
    out.resize(row * static_cast<size_t>(image.height()));
    if (static_cast<size_t>(image.bytesPerLine()) == row) {
        std::memcpy(out.data(), image.constBits(), out.size());
        return;
    }
    for (int y = 0; y < image.height(); ++y) std::memcpy(out.data() + row * y, image.constScanLine(y), row);
}

}  // namespace corvane
