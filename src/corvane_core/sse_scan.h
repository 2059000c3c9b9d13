// 16-byte scans shared by the page-text reader and the line scanner. Pages are ~100 MB
// in all, so each byte-by-byte pass costs more than the whole of libxml2's work on what
// is left after the plain-text shortcut.
#pragma once

#include <emmintrin.h>

namespace corvane::sse {

inline unsigned block_mask(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
inline __m128i at_most(__m128i v, char limit) { return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(limit)), v); }
inline __m128i equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

}  // namespace corvane::sse
