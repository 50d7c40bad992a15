// Ink curves and the total ink limit: working curves built once per job from
// a curve set, and the two per-pixel ink operations that read them.
#include "filter/color/ink_curves.h"

#include "filter/device/mode_word.h"

namespace {

constexpr int kCurvePoints = 256;
constexpr int kCurveEntries = 1024;
constexpr int kMaxInk = 1023;

// One 256-point curve stretched over 1024 entries by linear interpolation,
// rescaled from 16 to 10 bits.  bSigned reads the points as corrections.
void BuildCurve(int16_t* pOut, const uint16_t* pPoints, bool bSigned) {
  auto point = [&](int n) -> double {
    return bSigned ? static_cast<double>(static_cast<int16_t>(pPoints[n]))
                   : static_cast<double>(pPoints[n]);
  };
  for (int i = 0; i < kCurveEntries; ++i) {
    const double dPos = static_cast<double>(i) / 1023.0 * 255.0;
    const int e = static_cast<int>(dPos);
    const double f = dPos - e;
    double v = point(e);
    if (f != 0.0 && e + 1 < kCurvePoints) {
      v = point(e + 1) * f + point(e) * (1.0 - f);
    }
    pOut[i] = static_cast<int16_t>(v * 1023.0 / 65535.0);
  }
}

// Scales the coloured inks so that the total stays within the limit; black
// is kept, and black alone at or above the limit takes the whole budget.
// nBase is added back to each coloured ink (the composite black of dither).
void LimitInk(uint32_t nC, uint32_t nM, uint32_t nY, uint32_t nK, uint32_t nBase,
              uint32_t nLimit, CmykValue* pOut) {
  const uint32_t nTotal = nC + nM + nY + nK;
  if (nTotal > nLimit) {
    if (nK >= nLimit) {
      nC = nM = nY = nBase = 0;
      nK = nLimit;
    } else {
      // nTotal > nLimit > nK, so the divisor is positive.
      const uint32_t u = ((nLimit - nK) * 256) / (nTotal - nK);
      nC = (nC * u) >> 8;
      nM = (nM * u) >> 8;
      nY = (nY * u) >> 8;
    }
  }
  pOut->nC = static_cast<uint16_t>(nC + nBase);
  pOut->nM = static_cast<uint16_t>(nM + nBase);
  pOut->nY = static_cast<uint16_t>(nY + nBase);
  pOut->nK = static_cast<uint16_t>(nK);
}

int ClampInk(int nValue) {
  return nValue < 0 ? 0 : (nValue > kMaxInk ? kMaxInk : nValue);
}

}  // namespace

void SetDefaultColorTables(PrintContext* pCtx, int nVariant) {
  const int nClass = ModeClassNumber(pCtx->wPrintMode);
  const bool b1200 = Is1200Class(pCtx->wPrintMode);
  // Dither screening never happens at 1200 dpi; the diffusion table serves.
  const bool bDither = pCtx->nScreenMode == 1 && !b1200;
  const uint16_t* pLut = nullptr;
  if (pCtx->bColorMatchOn == 0) {
    pLut = bDither ? LutNoneDither : LutNone;
  } else if (nVariant == 2) {
    pLut = bDither ? LutVividDither : LutVivid;
  } else {
    pLut = bDither ? LutNaturalDither : LutNatural;
  }
  pCtx->pColorLut = pLut;

  if (nClass == 1) {
    pCtx->pCurveSet = CurveSet150;
    pCtx->nInkLimit = 3072;
  } else if (nClass == 2) {
    pCtx->pCurveSet = CurveSet300;
    pCtx->nInkLimit = 2384;
  } else if (b1200) {
    pCtx->pCurveSet = CurveSet1200;
    pCtx->nInkLimit = 864;
  } else {
    pCtx->pCurveSet = CurveSet600;
    pCtx->nInkLimit = 1440;
  }
}

void MakeInkCurves(PrintContext* pCtx) {
  const uint16_t* pSet = pCtx->pCurveSet;
  if (pSet == nullptr || pCtx->pGrayCurve == nullptr) {
    return;
  }
  for (int i = 0; i < kCurvePoints; ++i) {
    pCtx->pGrayCurve[i] = static_cast<int16_t>((static_cast<uint32_t>(pSet[2048 + i]) * 1023) / 65535);
  }
  const bool bColorTables =
      pCtx->nColorMode == 2 || IsMonoViaColor(pCtx->wPrintMode);
  if (!bColorTables || pCtx->pInkCurve == nullptr || pCtx->pInkCorrection == nullptr) {
    return;
  }
  for (int k = 0; k < 4; ++k) {
    BuildCurve(pCtx->pInkCurve + k * kCurveEntries, pSet + k * kCurvePoints, false);
    BuildCurve(pCtx->pInkCorrection + k * kCurveEntries, pSet + 1024 + k * kCurvePoints, true);
  }
}

void ApplyInkCurves(const CmykValue* pIn, CmykValue* pOut, const PrintContext* pCtx) {
  const int16_t* pCurve = pCtx->pInkCurve;
  const int16_t* pCorr = pCtx->pInkCorrection + ClampInk(pCtx->nDarkness);
  auto ink = [&](int nIn, int k) {
    const int v = ClampInk(nIn + pCorr[k * kCurveEntries]);
    return static_cast<uint32_t>(pCurve[k * kCurveEntries + v]);
  };
  LimitInk(ink(pIn->nC, 0), ink(pIn->nM, 1), ink(pIn->nY, 2), ink(pIn->nK, 3), 0,
           static_cast<uint16_t>(pCtx->nInkLimit), pOut);
}

void ApplyInkCurvesDither(const CmykValue* pIn, CmykValue* pOut, const PrintContext* pCtx) {
  const int16_t* pCurve = pCtx->pInkCurve;
  // Table values from a file may exceed the 10-bit scale; keep them on the curve.
  const uint32_t nC = static_cast<uint32_t>(pCurve[ClampInk(pIn->nC)]);
  const uint32_t nM = static_cast<uint32_t>(pCurve[kCurveEntries + ClampInk(pIn->nM)]);
  const uint32_t nY = static_cast<uint32_t>(pCurve[2 * kCurveEntries + ClampInk(pIn->nY)]);
  const uint32_t nK = static_cast<uint32_t>(pCurve[3 * kCurveEntries + ClampInk(pIn->nK)]);
  // Every coloured ink keeps at least the black amount; only the part above
  // black is subject to the limit.
  LimitInk(nC > nK ? nC - nK : 0, nM > nK ? nM - nK : 0, nY > nK ? nY - nK : 0, nK, nK,
           static_cast<uint16_t>(pCtx->nInkLimit), pOut);
}
