#include "filter/jpeg/jpeg_color.h"

#include <cstring>

#include "filter/jpeg/jpeg_simd.h"

namespace {

// Pixels handled per step; a step of white paper is copied as a pattern.
constexpr int32_t kGroup = 16;
constexpr int32_t kGroupBytes = 3 * kGroup;

inline bool AllWhite(const uint8_t* p) {
  uint64_t aqw[kGroupBytes / 8];
  std::memcpy(aqw, p, sizeof(aqw));
  uint64_t qw = ~uint64_t{0};
  for (uint64_t q : aqw) qw &= q;
  return qw == ~uint64_t{0};
}

struct WhitePattern {
  uint8_t ab[kGroupBytes];
};

constexpr WhitePattern MakePattern(uint8_t bCb) {
  WhitePattern w{};
  for (int32_t i = 0; i < kGroupBytes; i += 3) {
    w.ab[i] = 255;
    w.ab[i + 1] = bCb;
    w.ab[i + 2] = bCb;
  }
  return w;
}

// White converts to Y 255 and Cb = Cr = 128 in both conversions.
constexpr WhitePattern kWhite = MakePattern(128);

// Straight-line arithmetic over a run of pixels, written so that the
// compiler can keep several pixels in vector registers.  (Where the AVX2
// kernels run, these take only the last pixels of a line.)

void ConvertYccRun(uint8_t* __restrict pData, int32_t nPixels) {
  for (int32_t i = 0; i < nPixels; ++i) {
    const int32_t r = pData[3 * i], g = pData[3 * i + 1], b = pData[3 * i + 2];
    pData[3 * i] = static_cast<uint8_t>(JpegLumaOf(r, g, b));
    pData[3 * i + 1] = static_cast<uint8_t>(JpegCbOf(r, g, b));
    pData[3 * i + 2] = static_cast<uint8_t>(JpegCrOf(r, g, b));
  }
}

void ConvertLumaRun(uint8_t* __restrict pData, int32_t nPixels) {
  for (int32_t i = 0; i < nPixels; ++i) {
    const int32_t r = pData[3 * i], g = pData[3 * i + 1], b = pData[3 * i + 2];
    pData[3 * i] = static_cast<uint8_t>(JpegLumaOf(r, g, b));
    pData[3 * i + 1] = 128;
    pData[3 * i + 2] = 128;
  }
}

const JpegVectorKernels& kVector = JpegKernels();

using VectorFn = int32_t (*)(const uint8_t*, uint8_t*, int32_t);

// The vector kernel takes whole steps where the processor has it, from the
// source into the destination; the plain arithmetic does the rest in place.
template <void (*pfnRun)(uint8_t*, int32_t)>
void VectorThenRun(VectorFn pfnVector, const uint8_t* pSource, uint8_t* pDest, int32_t nPixels) {
  const int32_t nDone = pfnVector(pSource, pDest, nPixels);
  const size_t nOffset = 3 * static_cast<size_t>(nDone);
  if (pSource != pDest && nDone < nPixels) {
    std::memcpy(pDest + nOffset, pSource + nOffset, 3 * static_cast<size_t>(nPixels - nDone));
  }
  pfnRun(pDest + nOffset, nPixels - nDone);
}

// Runs of coloured pixels go to the arithmetic in one piece, so that it
// works on whole vectors; white groups in between are copied.  Without the
// vector kernels the pixels are copied first and converted in place.
template <void (*pfnRun)(uint8_t*, int32_t)>
inline void Convert(VectorFn pfnVector, const uint8_t* pSource, uint8_t* pData, int32_t nPixels) {
  // The vector kernels look for white paper themselves.
  if (pfnVector != nullptr) return VectorThenRun<pfnRun>(pfnVector, pSource, pData, nPixels);
  if (pSource != pData && nPixels > 0) std::memcpy(pData, pSource, 3 * static_cast<size_t>(nPixels));
  uint8_t* pRun = pData;
  int32_t nRun = 0;
  int32_t i = 0;
  for (; i + kGroup <= nPixels; i += kGroup) {
    uint8_t* p = pData + 3 * i;
    if (AllWhite(p)) {
      if (nRun > 0) pfnRun(pRun, nRun);
      nRun = 0;
      std::memcpy(p, kWhite.ab, kGroupBytes);
    } else {
      if (nRun == 0) pRun = p;
      nRun += kGroup;
    }
  }
  if (nRun == 0) pRun = pData + 3 * i;
  pfnRun(pRun, nRun + nPixels - i);
}

}  // namespace

void JpegConvertYccFrom(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels) {
  Convert<ConvertYccRun>(kVector.pfnConvertYcc, pSource, pDest, nPixels);
}

void JpegConvertLumaFrom(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels) {
  Convert<ConvertLumaRun>(kVector.pfnConvertLuma, pSource, pDest, nPixels);
}
