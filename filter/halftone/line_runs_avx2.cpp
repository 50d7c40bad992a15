// The AVX2 forms of the run finders: wider compares and the BMI bit
// instructions, for processors that have them (builds with AVX2 forms).
#include <immintrin.h>

#include "filter/cpu/cpu_features.h"
#include "filter/halftone/line_runs.h"
#include "filter/halftone/line_runs_walk.h"

#if QV_AVX2_FORMS
#define QV_AVX2_FORM __attribute__((target("avx2,bmi,bmi2")))

using namespace line_runs_walk;

namespace {

// Each byte is first ANDed with the two after it, so that the byte on
// which a pixel starts tells whether all three of its bytes are 255; the
// 192 bytes then give three words of such bits.  Reads two bytes past the
// 64 pixels.
QV_AVX2_FORM inline uint64_t WhiteBits32Avx2(const uint8_t* q) {
  const __m256i v = _mm256_and_si256(
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1))),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(-1))));
}

QV_AVX2_FORM inline uint64_t WhiteWordAvx2(const uint8_t* p) {
  // Pixels 0..21 start on bits 0, 3, .. 63 of the first word, 22..42 on
  // bits 2, 5, .. 62 of the second, 43..63 on bits 1, 4, .. 61 of the third.
  return _pext_u64(WhiteBits32Avx2(p) | WhiteBits32Avx2(p + 32) << 32, 0x9249249249249249u) |
         _pext_u64(WhiteBits32Avx2(p + 64) | WhiteBits32Avx2(p + 96) << 32, 0x4924924924924924u)
             << 22 |
         _pext_u64(WhiteBits32Avx2(p + 128) | WhiteBits32Avx2(p + 160) << 32, 0x2492492492492492u)
             << 43;
}

QV_AVX2_FORM inline uint32_t EqualMask8Avx2(const int16_t* p, const int16_t* pRef) {
  const __m256i r = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(pRef)));
  const __m256i* v = reinterpret_cast<const __m256i*>(p);
  // Lanes of 64 bits compared; a record is equal when both of its are.
  uint32_t m = 0;
  for (int i = 0; i < 4; ++i)
    m |= static_cast<uint32_t>(_mm256_movemask_pd(
             _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_loadu_si256(v + i), r))))
         << (4 * i);
  return static_cast<uint32_t>(_pext_u32(m & (m >> 1), 0x5555u));
}

QV_AVX2_FORM inline bool Block8EqualAvx2(const int16_t* p) {
  const __m256i r = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i* v = reinterpret_cast<const __m256i*>(p);
  const __m256i c =
      _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi16(_mm256_loadu_si256(v), r),
                                        _mm256_cmpeq_epi16(_mm256_loadu_si256(v + 1), r)),
                       _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_loadu_si256(v + 2), r),
                                        _mm256_cmpeq_epi16(_mm256_loadu_si256(v + 3), r)));
  return _mm256_movemask_epi8(c) == -1;
}

constexpr RecordOps kRecordOpsAvx2 = {EqualMask8Avx2, Block8EqualAvx2};

}  // namespace

QV_AVX2_FORM int32_t FindWhiteRunsAvx2(const uint8_t* pRgb, int32_t nPixels, int32_t* pRuns) {
  return FindWhiteRunsWith(pRgb, nPixels, pRuns, WhiteWordAvx2);
}

QV_AVX2_FORM int32_t FindOneRecordRunsAvx2(const int16_t* pRecords, int32_t nPixels,
                                           int32_t nMinPixels, const int32_t* pWhite,
                                           int32_t nWhite, int32_t* pOne) {
  return FindOneRecordRunsWith(pRecords, nPixels, nMinPixels, pWhite, nWhite, pOne,
                               kRecordOpsAvx2);
}

#endif
