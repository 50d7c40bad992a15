// Whole-span conversion with a per-call memory of converted colours.
#include "filter/halftone/line_convert.h"

#include <emmintrin.h>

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
  return (dwKey * 0x9E3779B1u) >> (32 - kSpanMemoBits);
}

// Copies one table into the kept set; returns whether it was the same.
template <typename T>
bool KeepTable(const T* pTable, size_t nCount, T* pKept, bool* pbPresent) {
  const bool bPresent = pTable != nullptr;
  bool bSame = bPresent == *pbPresent;
  if (bPresent && (!bSame || std::memcmp(pKept, pTable, nCount * sizeof(T)) != 0)) {
    std::memcpy(pKept, pTable, nCount * sizeof(T));
    bSame = false;
  }
  *pbPresent = bPresent;
  return bSame;
}

// Whether the remembered records still hold for the context; takes the
// context's tables for the next time.
bool SameTables(SpanTables* t, const PrintContext* pCtx, bool bBlackOnly, bool bDither) {
  const int32_t nPlaneMode = pCtx->pHalftone != nullptr ? pCtx->pHalftone->nPlaneMode : -1;
  bool bSame = t->bValid && t->bBlackOnly == bBlackOnly && t->bDither == bDither &&
               t->nColorMode == pCtx->nColorMode && t->nScreenMode == pCtx->nScreenMode &&
               t->nPlaneMode == nPlaneMode && t->nInkLimit == pCtx->nInkLimit;
  t->bValid = true;
  t->bBlackOnly = bBlackOnly;
  t->bDither = bDither;
  t->nColorMode = pCtx->nColorMode;
  t->nScreenMode = pCtx->nScreenMode;
  t->nPlaneMode = nPlaneMode;
  t->nInkLimit = pCtx->nInkLimit;
  bSame = KeepTable(pCtx->pToneTable, kToneTableBytes, t->abTone, &t->abPresent[0]) && bSame;
  bSame = KeepTable(pCtx->pColorLut, kLutValues, t->anLut, &t->abPresent[1]) && bSame;
  bSame = KeepTable<int16_t>(pCtx->pInkCurve, 4 * 1024, t->anCurve, &t->abPresent[2]) && bSame;
  bSame = KeepTable<int16_t>(pCtx->pInkCorrection, 4 * 1024, t->anCorrection, &t->abPresent[3]) &&
          bSame;
  bSame = KeepTable<int16_t>(pCtx->pGrayCurve, 256, t->anGray, &t->abPresent[4]) && bSame;
  return bSame;
}

// A record from ink amounts K, C, M, Y.
inline void MakeRecord(const int16_t* pInk, bool bDither, int16_t* pRecord) {
  const __m128i ink = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pInk));
  if (bDither) {
    _mm_store_si128(reinterpret_cast<__m128i*>(pRecord), ink);  // upper half zero
    return;
  }
  // Ink 0 takes +1 on input and floor: the white rule's step; every input
  // is 1 less, the 1 the sums from above carry.
  const __m128i white = _mm_and_si128(_mm_cmpeq_epi16(ink, _mm_setzero_si128()), _mm_set1_epi16(1));
  const __m128i floorv = _mm_setr_epi16(
      ErrorFloorTable[static_cast<size_t>(pInk[0])], ErrorFloorTable[static_cast<size_t>(pInk[1])],
      ErrorFloorTable[static_cast<size_t>(pInk[2])], ErrorFloorTable[static_cast<size_t>(pInk[3])],
      0, 0, 0, 0);
  _mm_store_si128(reinterpret_cast<__m128i*>(pRecord),
                  _mm_add_epi16(_mm_unpacklo_epi64(ink, floorv),
                                _mm_unpacklo_epi64(_mm_sub_epi16(white, _mm_set1_epi16(1)), white)));
}

template <bool kDither, bool kInRange>
void ConvertInlined(const InkConverter& ink, const uint8_t* pRgb, int16_t* pRecord) {
  alignas(8) int16_t anInk[4];
  int16_t nDarkness;
  ConvertInkPixelAs<kDither, kInRange>(ink, pRgb, anInk, &nDarkness);
  MakeRecord(anInk, kDither, pRecord);
}

[[gnu::noinline]] void Convert(SpanConverter* pConv, const uint8_t* pRgb, int16_t* pRecord) {
  if (pConv->bInlined) {
    const InkConverter& ink = pConv->ink;
    if (ink.bInRange) {
      if (ink.bDither)
        ConvertInlined<true, true>(ink, pRgb, pRecord);
      else
        ConvertInlined<false, true>(ink, pRgb, pRecord);
    } else {
      if (ink.bDither)
        ConvertInlined<true, false>(ink, pRgb, pRecord);
      else
        ConvertInlined<false, false>(ink, pRgb, pRecord);
    }
    return;
  }
  alignas(8) int16_t anInk[4];
  ConvertInk(pConv->pCtx, pRgb, pConv->bBlackOnly, pConv->bDither, anInk);
  MakeRecord(anInk, pConv->bDither, pRecord);
}

// A slot's key.  Under dither the records keep it in their upper half,
// which the dither loop does not read, so a pixel's lookup reads one
// cache line; under diffusion every value of a record is read and the
// keys stand apart.
template <bool kKeyInRecord>
inline uint32_t SlotKey(const SpanConverter* pConv, uint32_t nSlot) {
  if constexpr (!kKeyInRecord) return pConv->adwKey[nSlot];
  uint32_t dwKey;
  std::memcpy(&dwKey, pConv->aRecord[nSlot] + 4, sizeof dwKey);
  return dwKey;
}

template <bool kKeyInRecord>
inline void SetSlotKey(SpanConverter* pConv, uint32_t nSlot, uint32_t dwKey) {
  if constexpr (kKeyInRecord)
    std::memcpy(pConv->aRecord[nSlot] + 4, &dwKey, sizeof dwKey);
  else
    pConv->adwKey[nSlot] = dwKey;
}

template <bool kKeyInRecord>
inline const int16_t* Lookup(SpanConverter* pConv, const uint8_t* pRgb, uint32_t dwKey) {
  const uint32_t nSlot = MemoSlot(dwKey);
  if (SlotKey<kKeyInRecord>(pConv, nSlot) != dwKey) {
    Convert(pConv, pRgb, pConv->aRecord[nSlot]);
    SetSlotKey<kKeyInRecord>(pConv, nSlot, dwKey);
  }
  return pConv->aRecord[nSlot];
}

const int16_t* LookupWhite(SpanConverter* pConv) {
  const uint8_t abWhite[3] = {255, 255, 255};
  return pConv->bDither ? Lookup<true>(pConv, abWhite, kWhiteKey)
                        : Lookup<false>(pConv, abWhite, kWhiteKey);
}

template <bool kKeyInRecord>
void ConvertSpanAs(SpanConverter* pConv, const uint8_t* pRgb, int32_t nPixels, int16_t* pRecord);

}  // namespace

SpanConverter* SharedSpanConverter() {
  static SpanConverter conv;
  return &conv;
}

void BeginSpanConversion(SpanConverter* pConv, PrintContext* pCtx, bool bBlackOnly, bool bDither) {
  if (!SameTables(&pConv->tables, pCtx, bBlackOnly, bDither)) {
    for (uint32_t nSlot = 0; nSlot < kSpanMemoEntries; ++nSlot) {
      SetSlotKey<false>(pConv, nSlot, kSpanMemoEmpty);
      SetSlotKey<true>(pConv, nSlot, kSpanMemoEmpty);
    }
    pConv->bTablesInRange = InkTablesInRange(pCtx);
  }
  pConv->pCtx = pCtx;
  pConv->bBlackOnly = bBlackOnly;
  pConv->bDither = bDither;
  pConv->bInlined = !bBlackOnly && SetupInkConverter(&pConv->ink, pCtx, bDither);
  pConv->ink.bInRange = pConv->bTablesInRange;
  pConv->bSeenInk = false;
  pConv->bWhiteKnown = false;
  pConv->nSavedDarkness = pCtx->nDarkness;
  pConv->pLastPixel = nullptr;
}

void ConvertSpan(SpanConverter* pConv, const uint8_t* pRgb, int32_t nPixels, int16_t* pRecord) {
  while (nPixels > kSpanMaxPixels) {  // the miss list holds one widest line
    ConvertSpan(pConv, pRgb, kSpanMaxPixels, pRecord);
    pRgb += 3 * static_cast<ptrdiff_t>(kSpanMaxPixels);
    pRecord += 8 * static_cast<ptrdiff_t>(kSpanMaxPixels);
    nPixels -= kSpanMaxPixels;
  }
  if (pConv->bDither)
    ConvertSpanAs<true>(pConv, pRgb, nPixels, pRecord);
  else
    ConvertSpanAs<false>(pConv, pRgb, nPixels, pRecord);
}

namespace {

template <bool kKeyInRecord>
void ConvertSpanAs(SpanConverter* pConv, const uint8_t* pRgb, int32_t nPixels, int16_t* pRecord) {
  // First every pixel takes what its slot holds, without a branch, and the
  // pixels whose slot holds another colour are listed; then those are
  // converted (a colour that comes twice is converted once, the second
  // finds the first's record).
  uint8_t* pFound = pConv->abFound;
  const int16_t(*const aSlot)[8] = pConv->aRecord;
  // Sixteen pixels of one colour (white paper, flat fills) take that
  // colour's record whole; the last such colour is kept at hand.
  uint32_t dwRunKey = kWhiteKey;
  __m128i run = _mm_load_si128(reinterpret_cast<const __m128i*>(LookupWhite(pConv)));
  const __m128i found = _mm_set1_epi8(1);
  // One pixel: its slot's record, and whether the slot holds its colour.
  auto take = [&](uint32_t dwKey, int16_t* r, uint8_t* f) {
    const uint32_t nSlot = MemoSlot(dwKey);
    _mm_store_si128(reinterpret_cast<__m128i*>(r),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(aSlot[nSlot])));
    *f = SlotKey<kKeyInRecord>(pConv, nSlot) == dwKey ? 1 : 0;
  };
  const uint8_t* p = pRgb;
  int16_t* r = pRecord;
  uint8_t* f = pFound;
  int32_t i = 0;
  for (; i + 16 <= nPixels; i += 16, p += 48, r += 128, f += 16) {
    // The block is of one colour when every byte equals the one three
    // bytes on (bytes 0..44 against 3..47, all inside the block).
    const __m128i same = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3))),
                      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 19)))),
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 29)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))));
    if (_mm_movemask_epi8(same) == 0xFFFF) {
      const uint32_t dwKey = PixelKey(p);
      if (dwKey != dwRunKey) {
        dwRunKey = dwKey;
        run = _mm_load_si128(
            reinterpret_cast<const __m128i*>(Lookup<kKeyInRecord>(pConv, p, dwKey)));
      }
      for (int32_t j = 0; j < 16; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(r + 8 * j), run);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(f), found);
      continue;
    }
    // Inside the block a pixel's key is a four-byte read less the byte of
    // the next pixel; the block's last pixel is read byte by byte.
    for (int32_t j = 0; j < 15; ++j) {
      uint32_t dwWord;
      std::memcpy(&dwWord, p + 3 * j, sizeof dwWord);
      take(dwWord & 0xFFFFFFu, r + 8 * j, f + j);
    }
    take(PixelKey(p + 45), r + 120, f + 15);
  }
  for (; i < nPixels; ++i, p += 3, r += 8, ++f) take(PixelKey(p), r, f);
  // The pixels not found are listed in a second pass, so the slots' loads
  // above do not wait on one another through the count; blocks where every
  // pixel was found are passed over whole.
  int32_t* pMiss = pConv->anMiss;
  int32_t nMisses = 0;
  i = 0;
  for (; i + 16 <= nPixels; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pFound + i));
    uint32_t dwMissed =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    while (dwMissed != 0) {
      pMiss[nMisses++] = i + __builtin_ctz(dwMissed);
      dwMissed &= dwMissed - 1;
    }
  }
  for (; i < nPixels; ++i) {
    pMiss[nMisses] = i;
    nMisses += 1 - pFound[i];
  }
  for (int32_t n = 0; n < nMisses; ++n) {
    const int32_t k = pMiss[n];
    const uint8_t* q = pRgb + 3 * static_cast<ptrdiff_t>(k);
    _mm_store_si128(reinterpret_cast<__m128i*>(pRecord + 8 * k),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(
                        Lookup<kKeyInRecord>(pConv, q, PixelKey(q)))));
  }
}

}  // namespace

void RecordInk(const SpanConverter* pConv, const int16_t* pRecord, int16_t* pInk) {
  for (int p = 0; p < 4; ++p) {
    if (pConv->bDither)
      pInk[p] = pRecord[p];
    else
      pInk[p] = pRecord[4 + p] != kMarkedWhiteFloor ? static_cast<int16_t>(pRecord[p] + 1)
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
  int32_t nWhite = 0;
  // Sixteen pixels at a time while they are all white, from the end the
  // line starts at.
  const __m128i ones = _mm_set1_epi8(-1);
  while (nWhite + 16 <= nPixels) {
    const uint8_t* q = bForward ? pRgb + 3 * static_cast<ptrdiff_t>(nWhite)
                                : pRgb + 3 * static_cast<ptrdiff_t>(nPixels - nWhite - 16);
    const __m128i* v = reinterpret_cast<const __m128i*>(q);
    const __m128i all = _mm_and_si128(_mm_and_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                      _mm_loadu_si128(v + 2));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(all, ones)) != 0xFFFF) break;
    nWhite += 16;
  }
  const uint8_t* p = pRgb + 3 * static_cast<ptrdiff_t>(bForward ? nWhite : nPixels - 1 - nWhite);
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
    RecordInk(pConv, LookupWhite(pConv), pConv->anWhiteInk);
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
