// The print-mode word and the job-level decisions derived from it: whether
// the page may go out as JPEG, and the edge mode of band output.
#include "filter/device/print_mode.h"

#include "filter/device/mode_word.h"

namespace {

constexpr int16_t kPaperCodeUnknown = 256;

uint16_t ResolutionClass(const PrintContext* pCtx) { return ModeClass(pCtx->wPrintMode); }

// Plain-paper media states (Plain, and the two the settings never give) print
// envelopes and the thick unknown paper with their own rules.
bool IsPlainState(int nMediaState) { return IsOneOf(nMediaState, {0, 8, 12}); }

bool IsEnvelopeLike(const PrintContext* pCtx) {
  return IsEnvelopePaper(pCtx->nPaperSize) || (pCtx->nPaperSize == kPaperCodeUnknown && pCtx->nPaperThickClass == 4);
}

}  // namespace

bool IsEnvelopePaper(int nPaperSize) { return IsOneOf(nPaperSize, {20, 27, 28, 30, 34, 37, 73, 91}); }

void ComputePrintMode(PrintContext* pCtx) {
  if (pCtx == nullptr) return;
  const int nMedia = pCtx->nMediaState;
  uint16_t wMode = 0;
  switch (pCtx->nResolutionIndex) {
    case 0: wMode = kClass150 | 0x07; break;
    case 1: wMode = kClass300 | 0x05; break;
    case 2: wMode = kClass600; break;
    case 3:
      wMode = (IsOneOf(nMedia, {2, 3, 9, 10, 11, 13}) && pCtx->nPaperSize != 283 && pCtx->nPaperSize != 290)
                  ? uint16_t{kClass1200 | kModeGlossy1200}
                  : kClass1200;
      break;
    case 4: wMode = kClass2400; break;
    case 5: wMode = kClass6000; break;
    default: wMode = 0; break;
  }

  if (pCtx->nColorMode != 2) {
    wMode |= kModeMono;
    if (IsOneOf(nMedia, {1, 3, 4, 5, 8, 9, 10, 11, 13}) || (IsOneOf(nMedia, {0, 12}) && pCtx->bSlowDrying == 1)) {
      wMode |= kModeMonoViaColor;
    }
  }
  // Black only at 150 dpi repeats each pixel three dots across (0x106).
  if (IsKOnlyMode(wMode) && IsClass150(wMode)) wMode = static_cast<uint16_t>(wMode - 1);

  if ((pCtx->nColorMatch == 2 || (pCtx->nColorMatch == 3 && pCtx->nHalfTone == 2)) && !IsClass150(wMode)) {
    wMode |= kModeTwoBits;
  }
  if ((nMedia == 4 || nMedia == 5) && IsOneOf(ModeLow(wMode), {0x300, 0x500, 0x508})) wMode |= kModeTransparency;
  pCtx->wPrintMode = wMode;
}

int IsJpegCapable(const PrintContext* pCtx) {
  if (pCtx == nullptr) return 0;
  int bCapable = 0;
  const int nMedia = pCtx->nMediaState;
  if (IsPlainState(nMedia)) {
    bCapable = (!IsEnvelopeLike(pCtx) && pCtx->nColorMode == 2) ? 1 : 0;
  } else if (IsOneOf(nMedia, {1, 2, 3, 9, 10, 11, 13})) {
    bCapable = 1;
  }
  const uint16_t wClass = ResolutionClass(pCtx);
  if (wClass == kClass150 || wClass == kClass300 || wClass == kClass6000) bCapable = 0;
  if (pCtx->nPageSetMode != 0) bCapable = 0;
  return bCapable;
}

uint8_t EdgeMode(const PrintContext* pCtx) {
  if (pCtx == nullptr) return 0;
  uint8_t nEdge = 0;
  if (pCtx->bBorderless == 1 && !IsClass150(pCtx->wPrintMode)) {
    nEdge = (pCtx->wEdgeOption & 0x10) != 0 ? uint8_t{0x81} : uint8_t{0x80};
  }
  const int nMedia = pCtx->nMediaState;
  if (IsPlainState(nMedia)) {
    if (IsEnvelopeLike(pCtx)) nEdge = 16;
  } else if (nMedia == 4 || nMedia == 5) {
    nEdge = 4;
  }
  return nEdge;
}
