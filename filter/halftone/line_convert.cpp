// Whole-span conversion with a per-call memory of converted colours.
#include "filter/halftone/line_convert.h"

#include <emmintrin.h>

#include <array>
#include <cstring>

#include "filter/cpu/cpu_features.h"
#include "filter/halftone/diffusion.h"
#include "filter/halftone/line_common.h"

namespace {

constexpr uint32_t kSpanMemoEmpty = 0xFFFFFFFFu;
constexpr uint32_t kWhiteKey = 0xFFFFFFu;

inline uint32_t PixelKey(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16;
}

constexpr uint32_t kMemoHash = 0x9E3779B1u;

// Spans converted whole after one whose colours were mostly not found,
// before the memory is tried again.
constexpr int32_t kDirectSpans = 63;

constexpr uint32_t MemoSlot(uint32_t dwKey) { return (dwKey * kMemoHash) >> (32 - kSpanMemoBits); }

// Four times the slot, made without a shift of its own: it addresses the
// slot's key, and scaled by four its record.
constexpr uint32_t MemoSlotTimesFour(uint32_t dwKey) {
  return (dwKey * kMemoHash) >> (30 - kSpanMemoBits) & ~3u;
}
static_assert(MemoSlotTimesFour(0) == 0 &&
              MemoSlotTimesFour(0xFFFFFFu) == 4 * MemoSlot(0xFFFFFFu) &&
              MemoSlotTimesFour(0x123456u) == 4 * MemoSlot(0x123456u) &&
              MemoSlotTimesFour(0xABCDEFu) == 4 * MemoSlot(0xABCDEFu));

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

// Bits 0, 3, ..., 45: one a pixel of a block, on the first of its bytes.
constexpr uint64_t kPixelBits = 0x249249249249ull;
constexpr uint64_t kNotPair = ~uint64_t{0};  // no mask of 48 bits

// Pixel j's bit (3 j) of a block's byte compares is set when all three of
// its bytes compared equal.
inline uint64_t PixelMask(__m128i e0, __m128i e1, __m128i e2) {
  const uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(e0))) |
                     static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(e1))) << 16 |
                     static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(e2))) << 32;
  return m & (m >> 1) & (m >> 2) & kPixelBits;
}

// A colour's bytes over a block of sixteen pixels, as three vectors.
inline void ColourBytes(uint32_t dwKey, __m128i* pBytes) {
  const uint64_t k = dwKey;
  // Eight bytes starting at byte 0, 1 and 2 of the pixel.
  const uint64_t w0 = k | k << 24 | k << 48;
  const uint64_t w1 = k >> 8 | k << 16 | k << 40;
  const uint64_t w2 = k >> 16 | k << 8 | k << 32 | k << 56;
  pBytes[0] = _mm_set_epi64x(static_cast<int64_t>(w2), static_cast<int64_t>(w0));
  pBytes[1] = _mm_set_epi64x(static_cast<int64_t>(w0), static_cast<int64_t>(w1));
  pBytes[2] = _mm_set_epi64x(static_cast<int64_t>(w1), static_cast<int64_t>(w2));
}

// The pixels of the block at p that are of the colour whose block bytes
// are c.
inline uint64_t ColourMask(const uint8_t* p, const __m128i* c) {
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  return PixelMask(_mm_cmpeq_epi8(_mm_loadu_si128(v), _mm_load_si128(c)),
                   _mm_cmpeq_epi8(_mm_loadu_si128(v + 1), _mm_load_si128(c + 1)),
                   _mm_cmpeq_epi8(_mm_loadu_si128(v + 2), _mm_load_si128(c + 2)));
}

inline const __m128i* PairBytes(const SpanConverter* pConv, int k) {
  return reinterpret_cast<const __m128i*>(pConv->aabPairBytes[k]);
}

// Colour k of the pair becomes dwKey with its record.
void SetPairColour(SpanConverter* pConv, int k, uint32_t dwKey, const int16_t* pRecord) {
  pConv->adwPairKey[k] = dwKey;
  __m128i aBytes[3];
  ColourBytes(dwKey, aBytes);
  std::memcpy(pConv->aabPairBytes[k], aBytes, sizeof aBytes);
  std::memcpy(pConv->aPairRecord[k], pRecord, sizeof pConv->aPairRecord[k]);
  // Four pixels' bits as PixelMask has them (3 j apart) index the table;
  // the pair changes often on some pages (edges between fills), so the
  // table is written as 64 plain stores.
  const __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(pConv->aPairRecord[0]));
  const __m128i r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(pConv->aPairRecord[1]));
#pragma GCC unroll 16
  for (int n = 0; n < 16; ++n) {
    const int nEntry = (n & 1) | (n & 2) << 2 | (n & 4) << 4 | (n & 8) << 6;
    __m128i* d = reinterpret_cast<__m128i*>(pConv->aPairQuad[nEntry]);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) _mm_store_si128(d + j, (n >> j) & 1 ? r1 : r0);
  }
  const uint32_t dwDiffer = pConv->adwPairKey[0] ^ pConv->adwPairKey[1];
  pConv->bPairApart =
      (dwDiffer & 0xFFu) != 0 && (dwDiffer & 0xFF00u) != 0 && (dwDiffer & 0xFF0000u) != 0;
}

constexpr std::array<uint8_t, 256> kBitCount = [] {
  std::array<uint8_t, 256> a{};
  for (int n = 0; n < 256; ++n)
    a[static_cast<size_t>(n)] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(n)));
  return a;
}();

// A block that mixes colours and is not all of the pair: its first pixel
// of neither colour takes the place of a colour the block does not have
// (of the second while both are one), when the block is then all of the
// pair.  Returns its pixels of colour 1 if it is, else kNotPair.
template <bool kKeyInRecord>
[[gnu::noinline]] uint64_t TakeIntoPair(SpanConverter* pConv, const uint8_t* p) {
  const uint64_t dwOne = ColourMask(p, PairBytes(pConv, 1));
  const uint64_t dwZero = ColourMask(p, PairBytes(pConv, 0));
  int k;
  uint64_t dwKept;  // pixels of the colour that stays
  if (dwZero == 0 || pConv->adwPairKey[0] == pConv->adwPairKey[1]) {
    k = 0;
    dwKept = dwOne;
  } else if (dwOne == 0) {
    k = 1;
    dwKept = dwZero;
  } else {
    return kNotPair;  // three colours or more
  }
  const uint8_t* q = p + __builtin_ctzll(kPixelBits & ~(dwOne | dwZero));  // bit 3 j: byte 3 j
  const uint32_t dwKey = PixelKey(q);
  __m128i aBytes[3];
  ColourBytes(dwKey, aBytes);
  const uint64_t dwNew = ColourMask(p, aBytes);
  if ((dwNew | dwKept) != kPixelBits) return kNotPair;
  SetPairColour(pConv, k, dwKey, Lookup<kKeyInRecord>(pConv, q, dwKey));
  return k == 1 ? dwNew : dwKept;
}

// The pixels of colour 1 of the block at p, which mixes colours, if it is
// all of the pair, else kNotPair; only blocks with few changes from pixel
// to pixel (nSame: bytes like the ones three on) are taken into the pair.
template <bool kKeyInRecord>
inline uint64_t PairBlock(SpanConverter* pConv, const uint8_t* p, int nSame) {
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  const __m128i* c1 = PairBytes(pConv, 1);
  const __m128i* c0 = PairBytes(pConv, 0);
  const __m128i v0 = _mm_loadu_si128(v), v1 = _mm_loadu_si128(v + 1), v2 = _mm_loadu_si128(v + 2);
  const __m128i e0 = _mm_cmpeq_epi8(v0, _mm_load_si128(c1));
  const __m128i e1 = _mm_cmpeq_epi8(v1, _mm_load_si128(c1 + 1));
  const __m128i e2 = _mm_cmpeq_epi8(v2, _mm_load_si128(c1 + 2));
  if (pConv->bPairApart) {
    // Every byte is of one colour or the other, and each pixel's three
    // bytes agree: all of colour 1, or none, and then all of colour 0 (a
    // pixel of colour 0 passes only when the two differ in every byte).
    const __m128i either =
        _mm_and_si128(_mm_and_si128(_mm_or_si128(e0, _mm_cmpeq_epi8(v0, _mm_load_si128(c0))),
                                    _mm_or_si128(e1, _mm_cmpeq_epi8(v1, _mm_load_si128(c0 + 1)))),
                      _mm_or_si128(e2, _mm_cmpeq_epi8(v2, _mm_load_si128(c0 + 2))));
    if (_mm_movemask_epi8(either) == 0xFFFF) {
      const uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(e0))) |
                         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(e1))) << 16 |
                         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(e2))) << 32;
      if (((m ^ (m >> 1)) & (kPixelBits * 3)) == 0) return m;  // a pixel's bits are as its first
    }
  } else {
    const uint64_t dwOne = PixelMask(e0, e1, e2);
    if ((dwOne | ColourMask(p, c0)) == kPixelBits) return dwOne;
  }
  // Each change of colour clears at most three of the sixteen.
  if (kBitCount[static_cast<size_t>(nSame & 255)] + kBitCount[static_cast<size_t>(nSame >> 8)] < 7)
    return kNotPair;
  return TakeIntoPair<kKeyInRecord>(pConv, p);
}

// The records of a block of the pair, four pixels at a time (dwOne: bit
// 3 j set for a pixel of colour 1, as PixelMask gives it; other bits are
// not read).  An entry is 64 bytes: its offset is the index moved by six.
inline void PutPairBlock(const SpanConverter* pConv, uint64_t dwOne, int16_t* r) {
  static_assert(sizeof pConv->aPairQuad[0] == 64);
  const char* pQuad = reinterpret_cast<const char*>(pConv->aPairQuad);
  const uint64_t dwOffsets = dwOne << 6;
  for (int32_t q = 0; q < 4; ++q) {
    const __m128i* s = reinterpret_cast<const __m128i*>(
        pQuad + ((dwOffsets >> (12 * q)) & (uint64_t{kPairQuadIndex} << 6)));
    __m128i* d = reinterpret_cast<__m128i*>(r + 32 * q);
    _mm_store_si128(d, _mm_load_si128(s));
    _mm_store_si128(d + 1, _mm_load_si128(s + 1));
    _mm_store_si128(d + 2, _mm_load_si128(s + 2));
    _mm_store_si128(d + 3, _mm_load_si128(s + 3));
  }
}

template <bool kKeyInRecord>
void ConvertSpanAs(SpanConverter* pConv, const uint8_t* pRgb, int32_t nPixels, int16_t* pRecord);

}  // namespace

namespace {
SpanForm g_form = SpanForm::kVector;

SpanVectorForm VectorForm(bool bDither) {
  static const bool bAvx2 = RoutineFeatures().bAvx2;
  static const SpanVectorForm dither = bAvx2 ? SpanVectorAvx2(true) : SpanVectorForm{};
  static const SpanVectorForm diffusion = bAvx2 ? SpanVectorAvx2(false) : SpanVectorForm{};
  return g_form != SpanForm::kPlain ? (bDither ? dither : diffusion) : SpanVectorForm{};
}
}  // namespace

void UseSpanForm(SpanForm form) { g_form = form; }

bool SpanVectorFormPresent() {
  return RoutineFeatures().bAvx2 && SpanVectorAvx2(false).pfnKeys != nullptr;
}

void MakeSpanWideTables(const InkConverter& c, SpanWideTables* pWide) {
  pWide->bToneIdentity = true;
  for (size_t v = 0; v < 256; ++v) {
    for (size_t k = 0; k < 3; ++k) {
      pWide->anTone[k][v] = c.pTone[(2 + k) * 256 + v];
      pWide->bToneIdentity = pWide->bToneIdentity && pWide->anTone[k][v] == static_cast<int32_t>(v);
    }
  }
  constexpr size_t kNodes = kLutValues / 4;
  constexpr size_t kDiagonal = (convert_line::kNodeRed + convert_line::kNodeGreen + convert_line::kNodeBlue) / 4;
  for (size_t n = 0; n < kNodes; ++n) {
    for (size_t k = 0; k < 4; ++k) {
      // In range: every value is at most 1023.
      pWide->anLutPair[n][k] = static_cast<int16_t>(c.pLut[4 * n + k]);
      pWide->anLutPair[n][4 + k] =
          n + kDiagonal < kNodes ? static_cast<int16_t>(c.pLut[4 * (n + kDiagonal) + k]) : int16_t{0};
    }
  }
  for (size_t i = 0; i < 1024; ++i)
    pWide->anMarkedFloor[i] = ErrorFloorTable[i] + (i == 0 ? 1 : 0);
  for (size_t i = 0; i < 4 * 1024; ++i) {
    // In range: every curve value is an ink 0..1023.
    const int16_t nInk = c.pCurve[i];
    pWide->anCurve[i] = nInk;
    const uint32_t dwFloor =
        static_cast<uint16_t>(pWide->anMarkedFloor[static_cast<size_t>(nInk) & 1023]);
    pWide->anCurveFloor[i] = static_cast<int32_t>(static_cast<uint16_t>(nInk) | dwFloor << 16);
  }
  for (size_t d = 0; d < 1024; ++d)
    for (size_t k = 0; k < 4; ++k)
      pWide->anCorrection4[d][k] = c.pCorrection != nullptr ? c.pCorrection[k * 1024 + d] : int16_t{0};
}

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
    pConv->bPairKnown = false;
    pConv->bWideMade = false;
    pConv->nDirectSpans = 0;
    pConv->bWarmSpan = false;
  }
  pConv->pCtx = pCtx;
  pConv->bBlackOnly = bBlackOnly;
  pConv->bDither = bDither;
  pConv->bInlined = !bBlackOnly && SetupInkConverter(&pConv->ink, pCtx, bDither);
  pConv->ink.bInRange = pConv->bTablesInRange;
  pConv->vector = pConv->bInlined && pConv->bTablesInRange && !pConv->ink.bMono
                      ? VectorForm(bDither)
                      : SpanVectorForm{};
  if (pConv->vector.pfnKeys == nullptr) pConv->nDirectSpans = 0;
  if (pConv->vector.pfnKeys != nullptr && g_form == SpanForm::kVectorWhole)
    pConv->nDirectSpans = INT32_MAX;
  if (pConv->vector.pfnKeys != nullptr && !pConv->bWideMade) {
    MakeSpanWideTables(pConv->ink, &pConv->wide);
    pConv->bWideMade = true;
  }
  pConv->bSeenInk = false;
  pConv->bLeaveWhiteBlocks = false;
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
  if (pConv->nDirectSpans > 0) {
    --pConv->nDirectSpans;
    pConv->bWarmSpan = true;
    pConv->vector.pfnRun(pConv->ink, pConv->wide, pRgb, nPixels, pRecord);
    return;
  }
  if (pConv->bDither)
    ConvertSpanAs<true>(pConv, pRgb, nPixels, pRecord);
  else
    ConvertSpanAs<false>(pConv, pRgb, nPixels, pRecord);
}

namespace {

// The listed pixels through the vector form, up to 32 colours at a time;
// a colour an earlier batch left in the memory is taken from there.
template <bool kKeyInRecord>
void ConvertMissesByEight(SpanConverter* pConv, const uint8_t* pRgb, const int32_t* pMiss,
                          int32_t nMisses, int16_t* pRecord) {
  constexpr int kBatch = 8 * kSpanKeyGroups;
  alignas(32) uint32_t adwKey[kBatch];
  alignas(16) int16_t aOut[kBatch][8];
  int32_t anPixel[kBatch];
  int nBatch = 0;
  auto convert = [&]() {
    for (int j = nBatch; j < kBatch; ++j) adwKey[j] = adwKey[0];
    pConv->vector.pfnKeys(pConv->ink, pConv->wide, adwKey, (nBatch + 7) / 8, &aOut[0][0]);
    // Under dither the vector form's records hold their keys already (and
    // the slot is not read back: its key stored apart would not reach the
    // read in time).
    for (int j = 0; j < nBatch; ++j) {
      const uint32_t nSlot = MemoSlot(adwKey[j]);
      const __m128i rec = _mm_load_si128(reinterpret_cast<const __m128i*>(aOut[j]));
      _mm_store_si128(reinterpret_cast<__m128i*>(pConv->aRecord[nSlot]), rec);
      if constexpr (!kKeyInRecord) SetSlotKey<false>(pConv, nSlot, adwKey[j]);
      _mm_store_si128(reinterpret_cast<__m128i*>(pRecord + 8 * anPixel[j]), rec);
    }
    nBatch = 0;
  };
  for (int32_t n = 0; n < nMisses; ++n) {
    const int32_t k = pMiss[n];
    const uint32_t dwKey = PixelKey(pRgb + 3 * static_cast<ptrdiff_t>(k));
    const uint32_t nSlot = MemoSlot(dwKey);
    if (SlotKey<kKeyInRecord>(pConv, nSlot) == dwKey) {
      _mm_store_si128(reinterpret_cast<__m128i*>(pRecord + 8 * k),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(pConv->aRecord[nSlot])));
      continue;
    }
    adwKey[nBatch] = dwKey;
    anPixel[nBatch++] = k;
    if (nBatch == kBatch) convert();
  }
  if (nBatch > 0) convert();
}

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
  const int16_t* pWhite = LookupWhite(pConv);
  __m128i run = _mm_load_si128(reinterpret_cast<const __m128i*>(pWhite));
  // Blocks taken pixel by pixel, by their first flag.
  ptrdiff_t nSlow = 0;
  // Blocks that mix colours but hold only two (type on paper) take the
  // pair's records four pixels at a time; the pair starts as white twice.
  if (!pConv->bPairKnown) {
    SetPairColour(pConv, 0, kWhiteKey, pWhite);
    SetPairColour(pConv, 1, kWhiteKey, pWhite);
    pConv->bPairKnown = true;
  }
  // One pixel: its slot's record, and whether the slot holds its colour.
  // With the keys apart, the slot is taken four times over, which
  // addresses the key and (scaled by four) the record without a shift of
  // its own; with the key in the record, the record's place does both.
  const char* const pRecords = reinterpret_cast<const char*>(aSlot);
  const char* const pKeys = reinterpret_cast<const char*>(pConv->adwKey);
  auto take = [&](uint32_t dwKey, int16_t* r, uint8_t* f) {
    if constexpr (kKeyInRecord) {
      const uint32_t nSlot = MemoSlot(dwKey);
      _mm_store_si128(reinterpret_cast<__m128i*>(r),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(aSlot[nSlot])));
      *f = SlotKey<true>(pConv, nSlot) == dwKey ? 1 : 0;
    } else {
      const uint32_t nSlot4 = MemoSlotTimesFour(dwKey);
      _mm_store_si128(reinterpret_cast<__m128i*>(r),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(
                          pRecords + 4 * static_cast<size_t>(nSlot4))));
      uint32_t dwSlotKey;
      std::memcpy(&dwSlotKey, pKeys + nSlot4, sizeof dwSlotKey);
      *f = dwSlotKey == dwKey ? 1 : 0;
    }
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
    // Blocks where no byte is like the one three on (a photograph's) go
    // straight to the pixels.
    const int nSame = _mm_movemask_epi8(same);
    if (nSame != 0) {
      if (nSame == 0xFFFF) {
        uint32_t dwWord;
        std::memcpy(&dwWord, p, sizeof dwWord);
        const uint32_t dwKey = dwWord & 0xFFFFFFu;
        if (dwKey == kWhiteKey && pConv->bLeaveWhiteBlocks) continue;
        if (dwKey != dwRunKey) {
          dwRunKey = dwKey;
          run = _mm_load_si128(
              reinterpret_cast<const __m128i*>(Lookup<kKeyInRecord>(pConv, p, dwKey)));
        }
        for (int32_t j = 0; j < 16; ++j)
          _mm_store_si128(reinterpret_cast<__m128i*>(r + 8 * j), run);
        continue;
      }
      const uint64_t dwOne = PairBlock<kKeyInRecord>(pConv, p, nSame);
      if (dwOne != kNotPair) {
        PutPairBlock(pConv, dwOne, r);
        continue;
      }
    }
    pConv->apSlowBlock[nSlow++] = f;
    // Inside the block a pixel's key is a four-byte read less the byte of
    // the next pixel, the last pixel's a four-byte read less the byte before.
    for (int32_t j = 0; j < 15; ++j) {
      uint32_t dwWord;
      std::memcpy(&dwWord, p + 3 * j, sizeof dwWord);
      take(dwWord & 0xFFFFFFu, r + 8 * j, f + j);
    }
    uint32_t dwLast;
    std::memcpy(&dwLast, p + 44, sizeof dwLast);
    take(dwLast >> 8, r + 120, f + 15);
  }
  for (; i < nPixels; ++i, p += 3, r += 8, ++f) take(PixelKey(p), r, f);
  // The pixels not found are listed in a second pass, so the slots' loads
  // above do not wait on one another through the count; only the blocks
  // taken pixel by pixel and the pixels after the last block have flags.
  int32_t* pMiss = pConv->anMiss;
  int32_t nMisses = 0;
  for (ptrdiff_t n = 0; n < nSlow; ++n) {
    const uint8_t* pFlags = pConv->apSlowBlock[n];
    const int32_t k = static_cast<int32_t>(pFlags - pFound);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pFlags));
    uint32_t dwMissed =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    while (dwMissed != 0) {
      pMiss[nMisses++] = k + __builtin_ctz(dwMissed);
      dwMissed &= dwMissed - 1;
    }
  }
  for (i = nPixels & ~15; i < nPixels; ++i) {
    pMiss[nMisses] = i;
    nMisses += 1 - pFound[i];
  }
  if (pConv->vector.pfnKeys != nullptr) {
    // Most colours new: the next spans are converted whole.  The first span
    // after them only fills the memory again and says nothing.
    if (pConv->bWarmSpan)
      pConv->bWarmSpan = false;
    else if (2 * nMisses > nPixels)
      pConv->nDirectSpans = kDirectSpans;
    ConvertMissesByEight<kKeyInRecord>(pConv, pRgb, pMiss, nMisses, pRecord);
    return;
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

const int16_t* WhiteRecord(SpanConverter* pConv) { return LookupWhite(pConv); }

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
