// The printer's command language as the filter uses it: job and page
// sequences, the page-header parameter commands, feeds and JPEG data blocks.
// Every multi-byte number on the wire is little-endian.
#include "filter/output/commands.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "filter/device/band_buffer.h"
#include "filter/device/job_setup.h"
#include "filter/device/mode_word.h"
#include "filter/output/pass_mode.h"
#include "filter/output/writer.h"

namespace {

// Turns the settings in the print context into short byte commands, mostly a letter followed by
// parameter bytes. Each sender works out its bytes and passes them through Put to WriteOutput, so
// the order of calls is the order of the stream. The two SendPageHeader overloads fix that order
// for a page: one for raster pages, the other for JPEG pages, whose data then goes through
// SendJpegData and ends with SendJpegPageEnd. The context is mostly read here; the fields set
// directly are nLastInkMode and nPageBufFlags.
constexpr std::array<uint8_t, 256> kZeroBlock{};
// Counted in blocks of 256 bytes, so a job starts and ends with 4096 zero bytes.
constexpr int kJobZeroBlocks = 16;
constexpr int kPageZeroBlocks = 3;
constexpr std::array<uint8_t, 5> kRasterMode = {0x1B, 0x7C, 0x01, 0x00, 0x0B};
constexpr std::array<uint8_t, 5> kJpegMode = {0x1B, 0x7C, 0x02, 0x00, 0x0B};
constexpr std::array<uint8_t, 2> kReset = {0x1B, 0x40};
// Largest positive 16-bit value; SendFeed writes it out by hand as 0xFF 0x7F, so the two must
// change together.
constexpr int32_t kMaxFeedStep = 32767;
constexpr int32_t kMaxJpegBlock = 0xFFFF;
constexpr int32_t kDefaultJpegBlock = 4096;

void Put(PrintContext* pCtx, std::initializer_list<uint8_t> bytes) { WriteOutput(pCtx, bytes.begin(), bytes.size()); }

template <size_t N>
void Put(PrintContext* pCtx, const std::array<uint8_t, N>& bytes) {
  WriteOutput(pCtx, bytes.data(), bytes.size());
}

// Lo and Hi split off the low 16 bits and drop the rest without a check, so callers keep values in
// range. A negative number comes out in two's complement: -5 gives 0xFB 0xFF.
uint8_t Lo(int32_t nValue) { return static_cast<uint8_t>(nValue & 0xFF); }
uint8_t Hi(int32_t nValue) { return static_cast<uint8_t>((nValue >> 8) & 0xFF); }

void PutZeroBlocks(PrintContext* pCtx, int nCount) {
  for (int i = 0; i < nCount; ++i) SendZeroBlock(pCtx);
}

void PutYX(PrintContext* pCtx) {
  Put(pCtx, {'Y', 0x00, 0x00});
  Put(pCtx, {'X', 0x00, 0x00});
}

struct PaperByte {
  int16_t nCode;
  uint8_t nByte;
};

// Searched from the top by SendPaperSize, so the order has no meaning while the codes stay unique.
// Several codes may share one printer byte, as 1 and 275 do.
constexpr PaperByte kPaperBytes[] = {
    {1, 0x00},   {275, 0x00}, {9, 0x01},   {274, 0x01}, {5, 0x02},   {7, 0x03},   {13, 0x04},  {34, 0x05},
    {28, 0x06},  {11, 0x07},  {88, 0x08},  {27, 0x0A},  {70, 0x0B},  {276, 0x0B}, {20, 0x0C},  {82, 0x1A},
    {37, 0x0D},  {263, 0x0E}, {267, 0x0E}, {262, 0x0F}, {264, 0x10}, {43, 0x11},  {277, 0x11}, {30, 0x12},
    {266, 0x13}, {281, 0x13}, {265, 0x14}, {280, 0x14}, {91, 0x15},  {73, 0x16},  {272, 0x18}, {278, 0x18},
    {273, 0x19}, {279, 0x19},
};

}  // namespace

void SendZeroBlock(PrintContext* pCtx) { Put(pCtx, kZeroBlock); }

void SendJobHeader(PrintContext* pCtx, bool bJpeg) {
  PutZeroBlocks(pCtx, kJobZeroBlocks);
  Put(pCtx, bJpeg ? kJpegMode : kRasterMode);
  Put(pCtx, kReset);
  FlushOutput(pCtx);
}

void SendPageHeader(PrintContext* pCtx) {
  Put(pCtx, kRasterMode);
  SendResolution(pCtx);
  SendInkMode(pCtx);
  SendCompression(pCtx);
  SendPrintDirection(pCtx);
  SendThickness(pCtx);
  SendMediaType(pCtx);
  SendPassMode(pCtx);
  SendPageMode(pCtx);
  SendPaperSize(pCtx);
  SendMargins(pCtx);
  SendPaperFlag(pCtx);
  PutYX(pCtx);
  PutZeroBlocks(pCtx, kPageZeroBlocks);
  FlushOutput(pCtx);
}

// The JPEG form leaves out the ink, compression and pass commands and the closing zero blocks, and
// sends the image's resolution, size, color and options instead.
void SendPageHeader(PrintContext* pCtx, const BandBuffer* pBand) {
  Put(pCtx, kJpegMode);
  SendResolution(pCtx);
  SendJpegResolution(pCtx);
  SendJpegImageSize(pCtx, pBand);
  SendJpegColor(pCtx);
  SendPrintDirection(pCtx);
  SendThickness(pCtx);
  SendMediaType(pCtx);
  SendPageMode(pCtx);
  SendPaperSize(pCtx);
  SendMargins(pCtx);
  SendJpegOptions(pCtx);
  SendPaperFlag(pCtx);
  PutYX(pCtx);
  FlushOutput(pCtx);
}

// A 'G' block of length zero; its last byte is 0xFF, where the data blocks of SendJpegData carry
// 0x00.
void SendJpegPageEnd(PrintContext* pCtx) { Put(pCtx, {'G', 0x00, 0x00, 0xFF}); }

void EndJob(PrintContext* pCtx) {
  if (pCtx == nullptr) return;
  if ((pCtx->nPageBufFlags & kPageBufOn) != 0) {
    // The last page's tail goes out without the another-page marker.
    pCtx->nPageBufFlags |= kPageBufJobEnd;
    FlushPageBuffer(pCtx);
    // Both bits are cleared before the reset and zero blocks go out, so these are written with
    // page buffering off and a second call does not flush the page again.
    pCtx->nPageBufFlags = static_cast<uint8_t>(pCtx->nPageBufFlags & ~(kPageBufOn | kPageBufJobEnd));
  }
  Put(pCtx, kReset);
  PutZeroBlocks(pCtx, kJobZeroBlocks);
}

void SendFeed(PrintContext* pCtx, int32_t nUnits) {
  if (nUnits < 0) nUnits = 0;  // the paper never moves back
  // Whole steps go first, then the rest: 70000 units become two feeds of 32767 and one of 4466,
  // sent as 0x72 0x11. The last feed is sent even when the rest is 0, so a zero feed still writes
  // one command.
  for (int32_t n = nUnits / kMaxFeedStep; n > 0; --n) Put(pCtx, {'F', 0xFF, 0x7F});
  const int32_t nRest = nUnits % kMaxFeedStep;
  Put(pCtx, {'F', Lo(nRest), Hi(nRest)});
}

void SendResolution(PrintContext* pCtx) {
  // These starting values also serve modes missing from the switch, which are then sent like
  // 0x310.
  uint8_t b0 = 0x02;
  uint8_t b1 = 0x02;
  switch (ModeLow(pCtx->wPrintMode)) {
    case 0x100: b0 = 0x00; b1 = 0x00; break;
    case 0x102: case 0x106: case 0x132: case 0x136: b0 = 0x11; b1 = 0x00; break;
    case 0x103: case 0x107: case 0x133: case 0x137: b0 = 0x02; b1 = 0x00; break;
    case 0x201: case 0x205: case 0x211: case 0x215: b0 = 0x02; b1 = 0x01; break;
    case 0x310: b0 = 0x02; b1 = 0x02; break;
    case 0x500: case 0x510: case 0x520: case 0x525: b0 = 0x03; b1 = 0x03; break;
    case 0x505: case 0x515: b0 = 0x04; b1 = 0x03; break;
    case 0x508: case 0x518: b0 = 0x02; b1 = 0x03; break;
    case 0x600: case 0x610: case 0x620: b0 = 0x03; b1 = 0x04; break;
    case 0x700: case 0x710: case 0x720: b0 = 0x03; b1 = 0x06; break;
    default: break;
  }
  Put(pCtx, {'R', b0, b1});
}

void SendInkMode(PrintContext* pCtx) {
  const bool bKOnly = IsKOnlyMode(pCtx->wPrintMode);
  uint8_t nByte = 0;
  if (IsTwoBitsPerDot(pCtx->wPrintMode)) {
    nByte = bKOnly ? 0x30 : 0x31;
  } else {
    nByte = bKOnly ? 0x00 : 0x10;
  }
  // Keeps the byte last sent by this command; SendJpegColor uses the same letter but leaves this
  // field alone.
  pCtx->nLastInkMode = nByte;
  Put(pCtx, {'I', nByte});
}

void SendCompression(PrintContext* pCtx) {
  // Values other than 2 and 3 fall to 0x07.
  const uint8_t nByte = pCtx->nCompression == 2 ? 0x08 : pCtx->nCompression == 3 ? 0x06 : 0x07;
  Put(pCtx, {'M', nByte});
}

void SendPrintDirection(PrintContext* pCtx) {
  const int nState = pCtx->nMediaState;
  // The listed media states take their own two-way setting; 6, 8, 12 and values outside the list
  // use the general one.
  const bool bMediaState = (nState >= 1 && nState <= 5) || nState == 7 || (nState >= 9 && nState <= 11) || nState == 13;
  const int32_t bBiDir = bMediaState ? pCtx->bBiDirMedia : pCtx->bBiDir;
  uint8_t nByte = bBiDir != 0 ? 0x00 : 0xFF;
  // Comes after the setting is read so that it overrides it: from the 2400 class up the byte is
  // 0xFF whatever the job asked for.
  if (ModeClass(pCtx->wPrintMode) >= kClass2400) nByte = 0xFF;
  Put(pCtx, {'D', nByte});
}

void SendThickness(PrintContext* pCtx) {
  uint8_t nByte = 0x00;
  switch (pCtx->nPaperThickClass) {
    case 1: nByte = 0x01; break;
    case 2: nByte = 0x02; break;
    case 3: nByte = 0x03; break;
    // Class 4 shares the byte of class 2; classes outside 1 to 4 send 0x00.
    case 4: nByte = 0x02; break;
    default: break;
  }
  Put(pCtx, {'N', 0x04, nByte});
}

void SendMediaType(PrintContext* pCtx) {
  uint8_t nByte = 0x00;
  switch (pCtx->nMediaState) {
    case 1: nByte = 0x01; break;
    case 2: case 3: nByte = 0x02; break;
    case 4: case 5: nByte = 0x04; break;
    case 7: nByte = 0x03; break;
    case 9: nByte = 0x05; break;
    case 10: nByte = 0x06; break;
    case 11: nByte = 0x07; break;
    case 12: nByte = 0x0C; break;
    case 13: nByte = 0x08; break;
    default: break;
  }
  Put(pCtx, {'N', 0x05, nByte});
}

void SendPassMode(PrintContext* pCtx) {
  // The pass bytes come from the same table row type that band output uses. Without a matching row
  // a fixed pair is sent, so the command is never left out.
  const PassModeRow* pRow = FindPassModeRow(pCtx);
  const uint8_t b0 = pRow != nullptr ? pRow->abPassCommand[0] : uint8_t{0x00};
  const uint8_t b1 = pRow != nullptr ? pRow->abPassCommand[1] : uint8_t{0x5D};
  Put(pCtx, {'P', 0x80, b0, b1});
}

void SendPageMode(PrintContext* pCtx) {
  uint8_t nByte = 0x03;
  switch (pCtx->nPageModeCode) {
    case 1: nByte = 0x01; break;
    case 2: nByte = 0x02; break;
    case 4: nByte = 0xFF; break;
    default: break;
  }
  Put(pCtx, {'T', nByte});
}

void SendPaperSize(PrintContext* pCtx) {
  if (pCtx->nPaperSize == 256) {
    // Custom size: the width follows in units of 1/90 inch.
    const int32_t nWidth = MulDiv(pCtx->nPaperWidthMm10, 90, 254);
    Put(pCtx, {'s', 0xFF, Lo(nWidth), Hi(nWidth)});
    return;
  }
  uint8_t nByte = 0xFF;  // sizes the printer has no code for
  for (const PaperByte& row : kPaperBytes) {
    if (row.nCode == pCtx->nPaperSize) {
      nByte = row.nByte;
      break;
    }
  }
  Put(pCtx, {'s', nByte});
}

void SendMargins(PrintContext* pCtx) {
  int32_t nTop = -pCtx->nOriginY;
  int32_t nBottom = pCtx->nPaperHeightDots - pCtx->nPrintHeightDots;
  int32_t nLeft = -pCtx->nOriginX;
  int32_t nRight = pCtx->nPaperWidthDots - pCtx->nPrintWidthDots;
  // The top margin alone decides: at 19 or less all four margins become 1, otherwise left and
  // right are evened out. An odd sum gives the extra dot to the right, so 101 splits into 50 and
  // 51.
  if (nTop > 19) {
    const int32_t nSum = nLeft + nRight;
    nLeft = nSum / 2;
    nRight = nSum - nLeft;
  } else {
    nTop = nBottom = nLeft = nRight = 1;  // borderless
  }
  const bool bMirror = (pCtx->dwOutputFlags & kOutputMirror) != 0;
  const bool bReverse = (pCtx->dwOutputFlags & kOutputReverse) != 0;
  // Mirror and reverse together cancel out, so only one of them alone needs the shift. The
  // resolution test also guards the division below.
  if (bMirror != bReverse && pCtx->nDpi > 0) {
    // Mirrored lines start from the right: keep them on a 16-dot boundary.
    const int32_t nRem = MulDiv(pCtx->nPrintWidthDots, pCtx->nDpi, 600) % 16;
    // The missing dots are turned back into 1/600 inch. A width of 4810 at 300 dpi is 2405 dots, 5
    // past a boundary, so 11 dots or 22 units come off the left; the right margin stays as it was.
    if (nRem != 0) nLeft -= MulDiv(16 - nRem, 600, pCtx->nDpi);
  }
  // Swapped last, so the borderless test above looks at the top margin before the swap.
  if (bReverse) std::swap(nTop, nBottom);
  const auto nT = static_cast<int16_t>(nTop);
  const auto nB = static_cast<int16_t>(nBottom);
  const auto nL = static_cast<int16_t>(nLeft);
  const auto nR = static_cast<int16_t>(nRight);
  Put(pCtx, {'S', Lo(nT), Hi(nT), Lo(nB), Hi(nB), Lo(nL), Hi(nL), Lo(nR), Hi(nR)});
}

void SendPaperFlag(PrintContext* pCtx) {
  // Both ends of the range count. None of these sizes is in kPaperBytes, so SendPaperSize sends
  // 0xFF for them.
  const bool bFlag = pCtx->nPaperSize >= 287 && pCtx->nPaperSize <= 292;
  Put(pCtx, {'y', bFlag ? uint8_t{0x01} : uint8_t{0x00}});
}

void SendJpegResolution(PrintContext* pCtx) {
  const uint16_t wClass = ModeClass(pCtx->wPrintMode);
  const uint8_t nByte = wClass == kClass150 ? 0x00 : wClass == kClass300 ? 0x01 : 0x02;
  Put(pCtx, {'q', nByte, nByte});
}

void SendJpegImageSize(PrintContext* pCtx, const BandBuffer* pBand) {
  const int32_t nWidth = pBand != nullptr ? pBand->nWidth : 0;
  // Bands before the last count only whole groups of 8 lines, while the last counts in full: 3
  // bands of 100 lines with 40 in the last give 8 * 12 * 2 + 40 = 232. The cast keeps the
  // subtraction signed.
  const int32_t nHeight = 8 * (pCtx->nBandLines / 8) * (static_cast<int32_t>(pCtx->nBandCount) - 1) + pCtx->nLastBandLines;
  Put(pCtx, {'p', Lo(nWidth), Hi(nWidth), Lo(nHeight), Hi(nHeight)});
}

// Sends the characters '1' and '0', that is 0x31 and 0x30, not the numbers 1 and 0.
void SendJpegColor(PrintContext* pCtx) { Put(pCtx, {'I', pCtx->nColorMode == 2 ? uint8_t{'1'} : uint8_t{'0'}}); }

void SendJpegOptions(PrintContext* pCtx) {
  uint8_t nBits = 0;
  if (pCtx->bSlowDrying == 1) nBits |= 0x01;
  if (pCtx->nColorMatch == 1 || (pCtx->nColorMatch == 3 && pCtx->bNatural == 0)) nBits |= 0x02;
  // This bit works the other way round from the first: it is set when the field is 0.
  if (pCtx->bColorMatchOn == 0) nBits |= 0x04;
  Put(pCtx, {'h', nBits});
}

int SendJpegData(PrintContext* pCtx, const uint8_t* pData, int32_t nLength, int32_t nBlockSize) {
  // Empty input writes nothing and still returns 1, so the result does not tell whether data was
  // sent.
  if (pData == nullptr || nLength <= 0) return 1;
  // The block length travels in 16 bits.
  if (nBlockSize <= 0) nBlockSize = kDefaultJpegBlock;
  nBlockSize = std::min(nBlockSize, kMaxJpegBlock);
  // Each block has its own header, and the last may be shorter: 10000 bytes at the default size go
  // out as 4096, 4096 and 1808. The block size is at least 1 here, so the loop always moves
  // forward.
  for (int32_t nDone = 0; nDone < nLength;) {
    const int32_t nChunk = std::min(nBlockSize, nLength - nDone);
    Put(pCtx, {'G', Lo(nChunk), Hi(nChunk), 0x00});
    WriteOutput(pCtx, pData + nDone, static_cast<size_t>(nChunk));
    nDone += nChunk;
  }
  return 1;
}
