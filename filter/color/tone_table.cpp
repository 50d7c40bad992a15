// Tone tables: brightness offset, per-colour key gain and contrast applied to
// 8-bit samples before colour lookup.
#include "filter/color/tone_table.h"

#include "filter/color/color_match.h"
#include "filter/color/color_types.h"

namespace {

constexpr int kToneSize = 256;

uint8_t Clamp255(int nValue) {
  if (nValue <= 0) {
    return 0;
  }
  return nValue > 255 ? uint8_t{255} : static_cast<uint8_t>(nValue);
}

// Brightened value, scaled by the key's gain of (128 + key) / 128, then
// stretched by the contrast table.
void MakeKeyTable(uint8_t* pOut, const uint8_t* pBright, const uint8_t* pContrast, int nKey) {
  for (int k = 0; k < kToneSize; ++k) {
    const int x = pBright[k];
    pOut[k] = pContrast[Clamp255(x + (x * nKey) / 128)];
  }
}

// Colour-matching variant handed to the set-up: 1 Natural, 2 Vivid.  With
// matching off the variant only picks which file ids are asked for.
int LutVariant(const PrintContext* pCtx) {
  switch (pCtx->nColorMatch) {
    case 1:
      return 2;
    case 2:
      return 1;
    default:
      return pCtx->bNatural != 0 ? 1 : 2;
  }
}

}  // namespace

void MakeToneTable(PrintContext* pCtx) {
  uint8_t* pTone = pCtx->pToneTable;
  if (pTone == nullptr) {
    return;
  }
  uint8_t* pBright = pTone + kToneBrightness * kToneSize;
  uint8_t* pContrast = pTone + kToneContrast * kToneSize;
  const int nBrightOffset = (pCtx->nBrightness * 255) / 128;
  for (int i = 0; i < kToneSize; ++i) {
    pBright[i] = Clamp255(i + nBrightOffset);
    pContrast[i] = Clamp255(i + ((i - 128) * pCtx->nContrast) / 128);
  }
  MakeKeyTable(pTone + kToneRed * kToneSize, pBright, pContrast, pCtx->nRedKey);
  MakeKeyTable(pTone + kToneGreen * kToneSize, pBright, pContrast, pCtx->nGreenKey);
  MakeKeyTable(pTone + kToneBlue * kToneSize, pBright, pContrast, pCtx->nBlueKey);
  MakeKeyTable(pTone + kToneGrey * kToneSize, pBright, pContrast, 0);
}

void UpdateColorTables(PrintContext* pCtx) {
  if (pCtx->pColorLut == nullptr || pCtx->nLutVariantLoaded != pCtx->nLutVariant) {
    pCtx->pColorLut = SetupColorTables(pCtx, LutVariant(pCtx));
    pCtx->nLutVariantLoaded = pCtx->nLutVariant;
  }
  MakeToneTable(pCtx);
}
