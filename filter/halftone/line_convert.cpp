// Whole-span conversion with a per-call memory of converted colours.
#include "filter/halftone/line_convert.h"

#include <cstring>

#include "filter/halftone/diffusion.h"
#include "filter/halftone/line_common.h"

namespace {

constexpr uint32_t kSpanMemoEmpty = 0xFFFFFFFFu;
constexpr uint32_t kWhiteKey = 0xFFFFFFu;

inline uint32_t PixelKey(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16;
}

inline uint32_t MemoSlot(uint32_t dwKey) {
  return (dwKey * 0x9E3779B1u) >> (32 - 12);
}
static_assert(kSpanMemoEntries == 1 << 12);

[[gnu::noinline]] void Convert(SpanConverter* pConv, const uint8_t* pRgb, int16_t* pRecord) {
  int16_t anInk[4];
  if (pConv->bInlined) {
    int16_t nDarkness;
    ConvertInkPixel(pConv->ink, pRgb, anInk, &nDarkness);
  } else {
    ConvertInk(pConv->pCtx, pRgb, pConv->bBlackOnly, pConv->bDither, anInk);
  }
  for (int p = 0; p < 4; ++p) {
    if (pConv->bDither) {
      pRecord[p] = anInk[p];
      pRecord[4 + p] = 0;
    } else {
      const int16_t nWhite = anInk[p] == 0 ? 1 : 0;
      pRecord[p] = static_cast<int16_t>(anInk[p] + nWhite);
      pRecord[4 + p] =
          static_cast<int16_t>(ErrorFloorTable[static_cast<size_t>(anInk[p])] + nWhite);
    }
  }
}

inline const int16_t* Lookup(SpanConverter* pConv, const uint8_t* pRgb, uint32_t dwKey) {
  SpanMemoEntry& e = pConv->aMemo[MemoSlot(dwKey)];
  if (e.dwKey != dwKey) {
    e.dwKey = dwKey;
    Convert(pConv, pRgb, e.anRecord);
  }
  return e.anRecord;
}

}  // namespace

void BeginSpanConversion(SpanConverter* pConv, PrintContext* pCtx, bool bBlackOnly, bool bDither) {
  for (SpanMemoEntry& e : pConv->aMemo) e.dwKey = kSpanMemoEmpty;
  pConv->pCtx = pCtx;
  pConv->bBlackOnly = bBlackOnly;
  pConv->bDither = bDither;
  pConv->bInlined = !bBlackOnly && SetupInkConverter(&pConv->ink, pCtx, bDither);
  pConv->bSeenInk = false;
  pConv->bWhiteKnown = false;
  pConv->nSavedDarkness = pCtx->nDarkness;
  pConv->pLastPixel = nullptr;
}

void ConvertSpan(SpanConverter* pConv, const uint8_t* pRgb, int32_t nPixels, int16_t* pRecord) {
  uint32_t dwPrev = kSpanMemoEmpty;
  const int16_t* pPrev = nullptr;
  for (int32_t i = 0; i < nPixels; ++i, pRgb += 3, pRecord += 8) {
    const uint32_t dwKey = PixelKey(pRgb);
    if (dwKey != dwPrev) {
      pPrev = Lookup(pConv, pRgb, dwKey);
      dwPrev = dwKey;
    }
    std::memcpy(pRecord, pPrev, 8 * sizeof(int16_t));
  }
}

void RecordInk(const SpanConverter* pConv, const int16_t* pRecord, int16_t* pInk) {
  for (int p = 0; p < 4; ++p) {
    pInk[p] = pConv->bDither || pRecord[4 + p] != kMarkedWhiteFloor
                  ? pRecord[p]
                  : int16_t{0};
  }
}

int32_t StartSpanLine(SpanConverter* pConv, const uint8_t* pRgb, int32_t nPixels, bool bForward) {
  if (nPixels <= 0) return 0;
  const uint8_t* pLast = pRgb + 3 * static_cast<ptrdiff_t>(bForward ? nPixels - 1 : 0);
  if (pConv->bSeenInk) {
    pConv->pLastPixel = pLast;
    return 0;
  }
  // Still before the call's first non-white pixel: find it in this line.
  const ptrdiff_t nStep = bForward ? 3 : -3;
  const uint8_t* p = bForward ? pRgb : pLast + 3 * static_cast<ptrdiff_t>(nPixels - 1);
  int32_t nWhite = 0;
  while (nWhite < nPixels && PixelKey(p) == kWhiteKey) {
    ++nWhite;
    p += nStep;
  }
  if (nWhite < nPixels) {
    pConv->bSeenInk = true;
    pConv->pLastPixel = pLast;
  }
  if (nWhite == 0) return 0;
  if (!pConv->bWhiteKnown) {
    const uint8_t abWhite[3] = {255, 255, 255};
    RecordInk(pConv, Lookup(pConv, abWhite, kWhiteKey), pConv->anWhiteInk);
    pConv->bWhiteKnown = true;
  }
  const int16_t* w = pConv->anWhiteInk;
  return (w[0] | w[1] | w[2] | w[3]) == 0 ? 0 : nWhite;
}

void EndSpanConversion(SpanConverter* pConv) {
  PrintContext* pCtx = pConv->pCtx;
  if (pConv->bSeenInk && pConv->pLastPixel != nullptr) {
    // The plain routines' last conversion was of the last pixel they made.
    CmykValue conv;
    ConvertPixel(pConv->pLastPixel, &conv, pCtx);
  } else {
    pCtx->nDarkness = pConv->nSavedDarkness;
  }
}
