// The SSE2 form of the ink scans: the bytes of four blocks ANDed together
// are all 0xFF only when every byte of the step is.
#include <emmintrin.h>

#include "filter/driver/ink_scan.h"
#include "filter/driver/ink_scan_walk.h"

namespace {

struct Sse2Steps {
  [[gnu::always_inline]] static __m128i LoadBlock(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  // Bit i set when byte i of the block is not white.
  [[gnu::always_inline]] static uint32_t InkBits(__m128i v) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1)))) ^ 0xFFFFu;
  }
  [[gnu::always_inline]] static __m128i And64(const uint8_t* p) {
    return _mm_and_si128(_mm_and_si128(LoadBlock(p), LoadBlock(p + 16)),
                         _mm_and_si128(LoadBlock(p + 32), LoadBlock(p + 48)));
  }
  [[gnu::always_inline]] static bool AllWhite64(const uint8_t* p) { return InkBits(And64(p)) == 0; }
  [[gnu::always_inline]] static bool AllWhite128(const uint8_t* p) {
    return InkBits(_mm_and_si128(And64(p), And64(p + 64))) == 0;
  }
  // First and last byte that is not white in a step known to have one.
  static size_t FirstInStep(const uint8_t* p) {
    for (size_t k = 0; k < 48; k += 16) {
      if (const uint32_t n = InkBits(LoadBlock(p + k)); n != 0) return k + static_cast<unsigned>(__builtin_ctz(n));
    }
    return 48 + static_cast<unsigned>(__builtin_ctz(InkBits(LoadBlock(p + 48)) | 0x10000u));
  }
  static size_t LastInStep(const uint8_t* p) {
    for (size_t k = 48; k > 0; k -= 16) {
      if (const uint32_t n = InkBits(LoadBlock(p + k)); n != 0) return k + 31 - static_cast<unsigned>(__builtin_clz(n));
    }
    return 31 - static_cast<unsigned>(__builtin_clz(InkBits(LoadBlock(p)) | 1u));
  }
};

}  // namespace

size_t FirstNonWhiteByteSse2(const uint8_t* pBytes, size_t nBytes) {
  return ink_scan_walk::FirstNonWhiteWalk<Sse2Steps>(pBytes, nBytes);
}

size_t LastNonWhiteByteSse2(const uint8_t* pBytes, size_t nBytes) {
  return ink_scan_walk::LastNonWhiteWalk<Sse2Steps>(pBytes, nBytes);
}
