// The JPEG path of the band driver.
#include "filter/driver/band_jpeg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/driver/callbacks.h"
#include "filter/driver/page_loop.h"
#include "filter/jpeg/jpeg_encoder.h"
#include "filter/output/commands.h"

namespace {

// Compresses a page into one JPEG image across its bands. Band 0 makes the encoder and an input
// buffer sized for one encoder row; each band is then copied into that buffer strip by strip and
// fed, and the encoder's filled buffers go out as data blocks. Encoder and buffer stay in the
// context between bands, so band 0 has to come first, and the last band or an encoder failure
// releases them. When set-up fails, both pointers are null and the bands pass with status 0 and no
// data.
constexpr uint8_t kJfifApp0[18] = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                                   0x01, 0x00, 0x01, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
static_assert(sizeof(kJfifApp0) == sizeof(PrintContext::abJpegApp0));
constexpr int32_t kJpegBlockSize = 4096;
// Results other than "row taken", "buffer ready" and "complete" in a row
// before the encoder is given up (after the last row one such result, 0,
// is expected).
constexpr int kMaxIdleResults = 4;
// Horizontal factors at [0..2], vertical at [4..6] of abJpegSampling.
constexpr int kVSamplingAt = 4;

// Lines handed to the encoder per call: one MCU row, limited to what the
// input buffer holds.
int JpegLinesPerCall(const PrintContext* pCtx, const BandBuffer* pBand) {
  int nMaxV = 1;
  for (int i = 0; i < 3; ++i) {
    const int nV = pCtx->abJpegSampling[kVSamplingAt + i];
    if (nV > nMaxV) nMaxV = nV;
  }
  int nLines = 8 * nMaxV;
  const int32_t nLineBytes = pBand->nWidth * 3;
  const int32_t nRowBytes = pCtx->pJpegEncoder != nullptr ? JpegInputRowBytes(pCtx->pJpegEncoder) : 0;
  if (nLineBytes <= 0) return 0;
  // Rounds down to whole lines: with 300-byte lines and a 2400-byte buffer, 16 lines become 8. A
  // buffer shorter than one line gives 0, which SetUpJpegPage rejects because the strip loop would
  // never advance.
  if (nLines * nLineBytes > nRowBytes) nLines = nRowBytes / nLineBytes;
  return nLines;
}

// Makes the page's encoder and its input buffer; on failure neither exists
// and nothing is sent for the page.
void SetUpJpegPage(PrintContext* pCtx, const BandBuffer* pBand) {
  std::memcpy(pCtx->abJpegApp0, kJfifApp0, sizeof(kJfifApp0));
  // The dpi is stored high byte first, and twice: 600 is 0x0258, so bytes 12 and 14 get 0x02 and
  // bytes 13 and 15 get 0x58.
  const uint8_t nDpiHigh = static_cast<uint8_t>((pCtx->nDpi >> 8) & 0xFF);
  const uint8_t nDpiLow = static_cast<uint8_t>(pCtx->nDpi & 0xFF);
  pCtx->abJpegApp0[12] = nDpiHigh;
  pCtx->abJpegApp0[13] = nDpiLow;
  pCtx->abJpegApp0[14] = nDpiHigh;
  pCtx->abJpegApp0[15] = nDpiLow;

  std::memset(pCtx->abJpegSampling, 0, sizeof(pCtx->abJpegSampling));
  // The high four bits hold the horizontal factor, the low four the vertical one: 0x21 gives 2 and
  // 1.
  pCtx->abJpegSampling[0] = static_cast<uint8_t>((pCtx->nJpegLumaSampling >> 4) & 15);
  pCtx->abJpegSampling[1] = 1;
  pCtx->abJpegSampling[2] = 1;
  pCtx->abJpegSampling[kVSamplingAt] = static_cast<uint8_t>(pCtx->nJpegLumaSampling & 15);
  pCtx->abJpegSampling[kVSamplingAt + 1] = 1;
  pCtx->abJpegSampling[kVSamplingAt + 2] = 1;

  JpegParams params{};
  params.nWidth = static_cast<uint16_t>(pBand->nWidth);
  // Two bands of 128 lines and a last one of 50 give 306. The full bands count rounded down to a
  // multiple of 8, so the height equals the lines fed only when nBandLines is such a multiple.
  params.nHeight = static_cast<uint16_t>(int32_t{pCtx->nLastBandLines} +
                                         (int32_t{pCtx->nBandCount} - 1) * (pCtx->nBandLines / 8) * 8);
  params.nComponents = 3;
  // The pointers lead into the context, not to locals, because the parameters are kept there after
  // this function returns.
  params.pHSampling = &pCtx->abJpegSampling[0];
  params.pVSampling = &pCtx->abJpegSampling[kVSamplingAt];
  params.ppQuantTables = nullptr;
  params.fQuality = pCtx->fJpegQuality;
  params.pHuffTables = nullptr;
  params.bColorTransform = 1;
  params.bOmitAdobe = 1;
  params.nRestartInterval = -1;
  params.bChromaAverage = static_cast<uint8_t>(pCtx->nJpegChromaAverage);
  params.bExtendedFrame = 0;
  params.pAppBlock = pCtx->abJpegApp0;
  params.nAppBlockLength = sizeof(kJfifApp0);
  params.nColorSelector = pCtx->nColorMode;
  pCtx->JpegParams = params;

  pCtx->pJpegEncoder = JpegCreate(&pCtx->JpegParams);
  if (pCtx->pJpegEncoder == nullptr) return;
  const int32_t nRowBytes = JpegInputRowBytes(pCtx->pJpegEncoder);
  if (nRowBytes > 0) pCtx->pJpegLines = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(nRowBytes)));
  if (pCtx->pJpegLines == nullptr || JpegLinesPerCall(pCtx, pBand) <= 0) ReleaseJpegPage(pCtx);
}

// Feeds one strip, read from pSource and converted into the page's input
// buffer, and sends every buffer the encoder hands over; 0, or 1 when the
// encoder cannot go on.
int CompressStrip(PrintContext* pCtx, const uint8_t* pSource, int32_t nLength) {
  int nIdle = 0;
  for (;;) {
    const JpegResult result = JpegCompressFrom(pCtx->pJpegEncoder, pSource, pCtx->pJpegLines, nLength);
    pCtx->JpegResult = result;
    switch (result.nJpegResult) {
      case kJpegComplete:
      case kJpegRowNeeded:
        return 0;
      case kJpegBufferReady:
        if (result.nJpegLength > 0 && result.pJpegData != nullptr) {
          SendJpegData(pCtx, result.pJpegData, result.nJpegLength, kJpegBlockSize);
        }
        JpegFreeBuffer(result.pJpegData);
        nIdle = 0;
        break;
      case kJpegNoMemory:
        std::fprintf(stderr, "%s%s", "ERROR: ", "Insufficient memory!\n");
        return 1;
      default:
        if (++nIdle > kMaxIdleResults) {
          std::fprintf(stderr, "%s%s", "ERROR: ", "JPEG encoder stopped.\n");
          return 1;
        }
        break;
    }
  }
}

// Mirror and reverse printing each flip the line; together they cancel.
bool StripFlipped(const PrintContext* pCtx) {
  return ((pCtx->dwOutputFlags & kOutputMirror) != 0) != ((pCtx->dwOutputFlags & kOutputReverse) != 0);
}

}  // namespace

void CopyJpegStrip(const PrintContext* pCtx, const BandBuffer* pBand, int nRow, int nCount,
                   int nBandLines, uint8_t* pDest) {
  const bool bFlip = StripFlipped(pCtx);
  const size_t nLineBytes = static_cast<size_t>(pBand->nWidth) * 3;
  for (int i = 0; i < nCount; ++i) {
    const int nLine = pCtx->bReverse != 0 ? nBandLines - nRow - 1 - i : nRow + i;
    const uint8_t* pSource = pBand->pData + static_cast<size_t>(nLine) * static_cast<size_t>(pBand->nStride);
    uint8_t* pOut = pDest + static_cast<size_t>(i) * nLineBytes;
    if (!bFlip) {
      std::memcpy(pOut, pSource, nLineBytes);
      continue;
    }
    for (int x = 0; x < pBand->nWidth; ++x) {
      std::memcpy(pOut + static_cast<size_t>(x) * 3,
                  pSource + static_cast<size_t>(pBand->nWidth - 1 - x) * 3, 3);
    }
  }
}

void ReleaseJpegPage(PrintContext* pCtx) {
  if (pCtx->pJpegEncoder != nullptr) JpegRelease(pCtx->pJpegEncoder);
  pCtx->pJpegEncoder = nullptr;
  std::free(pCtx->pJpegLines);
  pCtx->pJpegLines = nullptr;
}

int SendBandJpeg(PrintContext* pCtx, BandBuffer* pBand) {
  if (pCtx->nBandIndex == 0) {
    ReleaseJpegPage(pCtx);
    SetUpJpegPage(pCtx, pBand);
  }
  int nStatus = 0;
  if (pCtx->pJpegEncoder != nullptr && pCtx->pJpegLines != nullptr) {
    const int nPerCall = JpegLinesPerCall(pCtx, pBand);
    const int nLines = pBand->nLines;
    // Lines that follow each other unflipped in the band are read by the
    // encoder where they lie; otherwise a strip is first put in order.
    const bool bInPlace = !StripFlipped(pCtx) && pCtx->bReverse == 0 &&
                          int64_t{pBand->nStride} == int64_t{pBand->nWidth} * 3;
    for (int nRow = 0; nRow < nLines && nStatus == 0; nRow += nPerCall) {
      if (TerminateRequested()) break;
      const int nCount = nPerCall < nLines - nRow ? nPerCall : nLines - nRow;
      const uint8_t* pSource = pCtx->pJpegLines;
      if (bInPlace) {
        pSource = pBand->pData + static_cast<size_t>(nRow) * static_cast<size_t>(pBand->nStride);
      } else {
        CopyJpegStrip(pCtx, pBand, nRow, nCount, nLines, pCtx->pJpegLines);
      }
      nStatus = CompressStrip(pCtx, pSource, nCount * pBand->nWidth * 3);
    }
  }
  if (nStatus != 0) MarkJobFailed();
  // The page's image is complete or abandoned: the encoder goes.
  if (nStatus != 0 || int32_t{pCtx->nBandIndex} == int32_t{pCtx->nBandCount} - 1) ReleaseJpegPage(pCtx);
  pCtx->wBandFlags = 0;
  return nStatus;
}
